/*
 * Checks that the accessors of UserRecord and NodeConfig read and write fixed places in the raw
 * bytes of a record. Each type keeps its data in one byte array, with numbers stored lowest byte
 * first and texts as a length byte followed by the characters. The tests place bytes directly or
 * with PutText, PutWord and PutByte and read them back through the getters. They also check that a
 * length byte claiming too much is held to the room there is.
 */
#include "session/node_records.h"

#include <gtest/gtest.h>

#include <functional>

namespace tallyon {
namespace {

// Each numeric field read at its offset, little-endian, from a record whose other
// bytes hold a pattern that must not leak into the value.
TEST(NodeRecordsTest, UserFieldsAreReadInPlace) {
  struct Case {
    const char* name;
    std::size_t offset;
    int size;  // bytes
    // Widens each getter's result to 64 bits, so unsigned words and signed 32-bit values can be
    // compared in one type without loss.
    std::function<std::int64_t(const UserRecord&)> read;
    bool is_signed;
  };
  // The offsets are plain numbers and not the record's own constants, so a constant changed by
  // mistake fails here instead of moving the test along with it.
  const Case cases[] = {
      {"MessagesPosted", 1139, 2, [](const UserRecord& u) { return u.MessagesPosted(); }, false},
      {"MessagesReceived", 1141, 2, [](const UserRecord& u) { return u.MessagesReceived(); }, false},
      {"SecurityLevel", 1143, 2, [](const UserRecord& u) { return u.SecurityLevel(); }, false},
      {"LastConference", 1145, 2, [](const UserRecord& u) { return u.LastConference(); }, false},
      {"TimesOn", 1147, 2, [](const UserRecord& u) { return u.TimesOn(); }, false},
      {"FilesUploaded", 1149, 2, [](const UserRecord& u) { return u.FilesUploaded(); }, false},
      {"FilesDownloaded", 1151, 2, [](const UserRecord& u) { return u.FilesDownloaded(); }, false},
      {"Ratio", 1153, 2, [](const UserRecord& u) { return u.Ratio(); }, false},
      {"RatioType", 1155, 2, [](const UserRecord& u) { return u.RatioType(); }, false},
      {"PageLength", 1157, 2, [](const UserRecord& u) { return u.PageLength(); }, false},
      {"ComputerType", 1159, 2, [](const UserRecord& u) { return u.ComputerType(); }, false},
      {"TimePerDay", 1161, 2, [](const UserRecord& u) { return u.TimePerDay(); }, false},
      {"DailyByteLimit", 1165, 4, [](const UserRecord& u) { return u.DailyByteLimit(); }, true},
      {"BytesToday", 1169, 4, [](const UserRecord& u) { return u.BytesToday(); }, true},
      {"BytesUploaded", 1173, 4, [](const UserRecord& u) { return u.BytesUploaded(); }, true},
      {"BytesDownloaded", 1177, 4, [](const UserRecord& u) { return u.BytesDownloaded(); }, true},
      {"KillFlag", 1184, 1, [](const UserRecord& u) { return u.KillFlag(); }, false},
      {"ClearScreen", 1187, 1, [](const UserRecord& u) { return u.ClearScreen(); }, false},
      {"VipFlag", 1193, 1, [](const UserRecord& u) { return u.VipFlag(); }, false},
      {"UploadWeek", 1251, 4, [](const UserRecord& u) { return u.UploadWeek(); }, true},
      {"DownloadWeek", 1255, 4, [](const UserRecord& u) { return u.DownloadWeek(); }, true},
      {"TopUploadCps", 1260, 2, [](const UserRecord& u) { return u.TopUploadCps(); }, false},
      {"TopDownloadCps", 1262, 2, [](const UserRecord& u) { return u.TopDownloadCps(); }, false},
      {"ByteCredit", 1264, 4, [](const UserRecord& u) { return u.ByteCredit(); }, true},
      {"FileCredit", 1268, 2, [](const UserRecord& u) { return u.FileCredit(); }, true},
      {"UploadMonth", 1272, 4, [](const UserRecord& u) { return u.UploadMonth(); }, true},
      {"DownloadMonth", 1276, 4, [](const UserRecord& u) { return u.DownloadMonth(); }, true},
      {"Protocol", 1280, 1, [](const UserRecord& u) { return u.Protocol(); }, false},
      {"ChatFlag", 1285, 1, [](const UserRecord& u) { return u.ChatFlag(); }, false},
      {"ComPort", 1306, 1, [](const UserRecord& u) { return u.ComPort(); }, false},
      {"BaudRate", 1307, 4, [](const UserRecord& u) { return u.BaudRate(); }, true},
      {"LockedRate", 1311, 4, [](const UserRecord& u) { return u.LockedRate(); }, true},
      {"Conference", 1315, 1, [](const UserRecord& u) { return u.Conference(); }, false},
      {"NodeNumber", 1316, 1, [](const UserRecord& u) { return u.NodeNumber(); }, false},
      {"MinutesLeft", 1317, 2, [](const UserRecord& u) { return u.MinutesLeft(); }, true},
      {"AnsiFlag", 1319, 1, [](const UserRecord& u) { return u.AnsiFlag(); }, false},
      {"UserNumber", 1320, 2, [](const UserRecord& u) { return u.UserNumber(); }, false},
      {"LocalLogin", 1383, 1, [](const UserRecord& u) { return u.LocalLogin(); }, false},
      {"PortDriver", 1384, 1, [](const UserRecord& u) { return u.PortDriver(); }, false},
      {"HackAttempts", 1388, 1, [](const UserRecord& u) { return u.HackAttempts(); }, false},
  };
  for (const Case& c : cases) {
    UserRecord user;
    // With 0x11 all around, a getter that starts one byte off or reads one too many gives a
    // different value.
    for (std::size_t i = 0; i < user.bytes.size(); ++i) user.bytes[i] = 0x11;
    // Bytes 0x81, 0x92, 0xA3, 0xF4 from the lowest: high bits set, so signedness shows.
    const std::uint8_t value[4] = {0x81, 0x92, 0xA3, 0xF4};
    for (int i = 0; i < c.size; ++i) user.bytes[c.offset + static_cast<std::size_t>(i)] = value[i];
    std::int64_t expected = 0;
    // Goes from the highest byte down. For two bytes this gives 0x92 * 256 + 0x81 = 0x9281, or
    // 37505.
    for (int i = c.size - 1; i >= 0; --i) expected = expected * 256 + value[i];
    // 37505 read as a signed word is 37505 - 65536 = -28031.
    if (c.is_signed && c.size == 2) expected = static_cast<std::int16_t>(expected);
    // The four bytes make 0xF4A39281, which is -190606719 as a signed 32-bit value.
    if (c.is_signed && c.size == 4) expected = static_cast<std::int32_t>(expected);
    EXPECT_EQ(c.read(user), expected) << c.name;
  }
}

TEST(NodeRecordsTest, TextsFollowTheirLengthByteUpToTheRecordEnd) {
  UserRecord user;
  // The room of 31 includes the length byte, which leaves 30 characters for the name; the
  // comment's 46 leaves 45.
  PutText(user.bytes.data(), user.bytes.size(), UserRecord::kUserName, 31, "JANE ROE");
  PutText(user.bytes.data(), user.bytes.size(), UserRecord::kComment, 46, "likes chess");
  EXPECT_EQ(user.UserName(), "JANE ROE");
  EXPECT_EQ(user.Comment(), "likes chess");
  // A length byte that claims more than the record holds stops at the record's end.
  user.bytes[kUserRecordSize - 3] = 200;
  // Only these two bytes follow the length byte before the record ends, so a claim of 200 yields
  // just ab.
  user.bytes[kUserRecordSize - 2] = 'a';
  user.bytes[kUserRecordSize - 1] = 'b';
  EXPECT_EQ(GetText(user.bytes.data(), user.bytes.size(), kUserRecordSize - 3), "ab");
  // This offset is one past the last byte, so there is not even a length byte to read, and the
  // text is empty.
  EXPECT_EQ(GetText(user.bytes.data(), user.bytes.size(), kUserRecordSize), "");
}

TEST(NodeRecordsTest, WritersChangeOnlyTheirFields) {
  UserRecord user;
  // i * 7 repeats only after 256 bytes, so neighbouring bytes differ and a write that strays is
  // likely to show.
  for (std::size_t i = 0; i < user.bytes.size(); ++i) user.bytes[i] = static_cast<std::uint8_t>(i * 7);
  UserRecord before = user;
  user.SetSecurityLevel(255);
  user.SetVipFlag(1);
  user.SetKillFlag(0);
  user.SetMinutesLeft(-5);
  EXPECT_EQ(user.SecurityLevel(), 255);
  EXPECT_EQ(user.MinutesLeft(), -5);
  // -5 as a 16-bit word is 0xFFFB, stored with the low byte first.
  EXPECT_EQ(user.bytes[1317], 0xFB);
  EXPECT_EQ(user.bytes[1318], 0xFF);
  for (std::size_t i = 0; i < user.bytes.size(); ++i) {
    // The four setters own six bytes: words at 1143 and 1317 and single bytes at 1184 and 1193. A
    // further setter called above needs its bytes added here.
    bool field = i == 1143 || i == 1144 || i == 1193 || i == 1184 || i == 1317 || i == 1318;
    if (!field) {
      EXPECT_EQ(user.bytes[i], before.bytes[i]) << "byte " << i;
    }
  }
}

TEST(NodeRecordsTest, ConfigFieldsAndColourStrings) {
  NodeConfig config;
  std::uint8_t* b = config.bytes.data();
  PutText(b, config.bytes.size(), NodeConfig::kBoardName, 31, "Demo BBS");
  // The names lie in slots of 16 bytes, length byte included, so type 2 begins 32 bytes after type
  // 0.
  PutText(b, config.bytes.size(), NodeConfig::kComputerTypeNames + 16 * 2, 16, "AMIGA");
  PutText(b, config.bytes.size(), NodeConfig::kDisplayFileDir, 122, "/srv/bbs/text/");
  PutByte(b, NodeConfig::kPortIrq, 5);
  // 0x2E8 is 744, more than one byte holds, so the getter must read both bytes of the word.
  PutWord(b, NodeConfig::kPortBase, 0x2E8);
  config.SetColourText(NodeConfig::kHostColour3, "\x1b[0;1;37m");
  EXPECT_EQ(config.BoardName(), "Demo BBS");
  EXPECT_EQ(config.ComputerTypeName(2), "AMIGA");
  EXPECT_EQ(config.ComputerTypeName(100000), "");  // past the record: nothing
  EXPECT_EQ(config.DisplayFileDir(), "/srv/bbs/text/");
  EXPECT_EQ(config.PortIrq(), 5);
  EXPECT_EQ(config.PortBase(), 0x2E8);
  EXPECT_EQ(config.HostColour(3), "\x1b[0;1;37m");
  // Colours count from 1, so 0 lies below the range and 5 above it; both give an empty text
  // instead of reading other bytes.
  EXPECT_EQ(config.HostColour(0), "");
  EXPECT_EQ(config.HostColour(5), "");
  // A colour string whose length byte claims more than its room keeps its 10 characters.
  b[NodeConfig::kHostColour1] = 40;
  // The x bytes run well past the field's own room, so a getter that believed the length byte
  // would return 40 of them.
  for (std::size_t i = 1; i <= 40; ++i) b[NodeConfig::kHostColour1 + i] = 'x';
  EXPECT_EQ(config.HostColour(1), std::string(10, 'x'));
  b[NodeConfig::kCallerChatColour] = 255;
  // Whatever characters the field holds, a length byte of 255 must give no more than 10.
  EXPECT_EQ(config.CallerChatColour().size(), 10u);
}

}  // namespace
}  // namespace tallyon

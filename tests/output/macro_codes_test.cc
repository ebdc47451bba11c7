/*
 * Checks how @NAME@ macros in door text are expanded, first directly and then through the output
 * engine. The fixture fills a fake door's user record and node configuration, sets the fake clock,
 * and writes BBS.DAT and CONFER.CFG into a temporary host directory, so expected values can be
 * traced back to those settings. Most tests change one of these sources and call Expand, which
 * returns the expanded copy. The last three go through DoorWrite and compare what the fake line
 * and the local screen received, because there the order of the macro and colour passes matters.
 */
#include "output/macro_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "output/output_engine.h"
#include "session/bbs_counters.h"
#include "session/session_watch.h"
#include "support/fakes.h"
#include "support/host_dir.h"

namespace tallyon {
namespace {

using testing::FakeDoor;
using testing::TempDir;

// A caller, a board and a host directory whose every macro value differs.
class MacroCodesTest : public ::testing::Test {
 protected:
  MacroCodesTest() {
    std::uint8_t* u = door().user.bytes.data();
    const std::size_t us = door().user.bytes.size();
    // The size given to PutText counts the length byte, so a 26-byte field holds 25 characters and
    // a 16-byte one holds 15.
    PutText(u, us, UserRecord::kUserName, 26, "Jane Caller");
    PutText(u, us, UserRecord::kLocation, 26, "Springfield");
    PutText(u, us, UserRecord::kPhoneNumber, 16, "555-0100");
    PutText(u, us, UserRecord::kLastTime, 9, "21:07");
    PutText(u, us, UserRecord::kLastDate, 9, "03-06-95");
    PutWord(u, UserRecord::kSecurityLevel, 110);
    PutWord(u, UserRecord::kLastConference, 4);
    PutWord(u, UserRecord::kMessagesPosted, 12);
    // The highest 16-bit value: it must come out as 65535, not -1, so this count is read as
    // unsigned.
    PutWord(u, UserRecord::kMessagesReceived, 65535);
    PutWord(u, UserRecord::kFilesUploaded, 7);
    PutWord(u, UserRecord::kFilesDownloaded, 8);
    PutWord(u, UserRecord::kRatio, 3);
    PutWord(u, UserRecord::kRatioType, 2);
    PutWord(u, UserRecord::kComputerType, 1);
    PutWord(u, UserRecord::kTimePerDay, 90);
    PutWord(u, UserRecord::kTopUploadCps, 1650);
    PutWord(u, UserRecord::kTopDownloadCps, 3300);
    // This limit is a signed 32-bit field and must come out as -1.
    PutLong(u, UserRecord::kDailyByteLimit, -1);
    PutLong(u, UserRecord::kBytesUploaded, 123456);
    PutLong(u, UserRecord::kBytesDownloaded, 654321);
    PutByte(u, UserRecord::kConference, 2);
    PutWord(u, UserRecord::kTimesOn, 42);
    PutWord(u, UserRecord::kMinutesLeft, 60);
    PutByte(u, UserRecord::kNodeNumber, 3);
    PutLong(u, UserRecord::kBaudRate, 38400);
    std::uint8_t* c = door().config.bytes.data();
    const std::size_t cs = door().config.bytes.size();
    PutText(c, cs, NodeConfig::kBoardName, 31, "Demo BBS");
    PutText(c, cs, NodeConfig::kSysopName, 26, "Sam Sysop");
    PutText(c, cs, NodeConfig::kBoardLocation, 26, "Shelbyville");
    // Name slots are 16 bytes each and counted from 0, so computer type 1, set above, reads the
    // slot at offset 16.
    PutText(c, cs, NodeConfig::kComputerTypeNames + 16, 16, "AMIGA");
    door().session.HostDir = host.path();
    WriteCounters(1234567, 17);
    // The records lie back to back without a header. Conference 2, set above, expands to "Files",
    // so conference numbers count from 1.
    host.WriteFile("CONFER.CFG", Conference("Main") + Conference("Files"));
    SetShareMode(door(), true, false);
    fake.clock.time = {9, 5, 7, 0};
    // Year, month, day and weekday, where 2 is Tuesday because Sunday is 0.
    fake.clock.date = {1995, 3, 7, 2};
  }

  // Gives the raw bytes of one record, so that several can be joined into the contents of a file.
  static std::string Conference(const std::string& name) {
    ConferenceRecord record;
    PutText(record.bytes.data(), record.bytes.size(), ConferenceRecord::kConferenceName, 17, name);
    return std::string(record.bytes.begin(), record.bytes.end());
  }
  // Replaces the whole of BBS.DAT, which lets a test change the counters between two expansions.
  void WriteCounters(std::int32_t total, std::uint16_t today) {
    BbsCounters counters;
    PutLong(counters.bytes.data(), BbsCounters::kTotalCalls, total);
    PutWord(counters.bytes.data(), BbsCounters::kCallsToday, today);
    host.WriteFile("BBS.DAT", std::string(counters.bytes.begin(), counters.bytes.end()));
  }
  void SetUserName(std::string_view name) {
    PutText(door().user.bytes.data(), door().user.bytes.size(), UserRecord::kUserName, 26, name);
  }
  // ExpandMacros changes its argument in place, so the text is first copied into a PString.
  PString Expand(std::string_view text) {
    PString out(text);
    ExpandMacros(door(), out);
    return out;
  }
  Door& door() { return fake.door; }

  TempDir host;
  FakeDoor fake;
};

TEST_F(MacroCodesTest, EveryMacroGivesItsValue) {
  struct Case {
    const char* text;
    const char* value;
  };
  // Ratio type 2 gives "bytes only". The door is still in local mode, so @BAUD@ gives "Local"
  // although the record holds 38400.
  const Case cases[] = {
      {"@USERNAME@", "Jane Caller"},   {"@LOCATION@", "Springfield"},
      {"@BOARDNAME@", "Demo BBS"},     {"@SYSOP@", "Sam Sysop"},
      {"@BBSLOCATION@", "Shelbyville"}, {"@KITVERSION@", "2.66"},
      {"@SECLEVELS@", "110"},          {"@PHONENR@", "555-0100"},
      {"@LASTTIME@", "21:07"},         {"@LASTDATE@", "03-06-95"},
      {"@LASTCONF@", "4"},             {"@MPOSTED@", "12"},
      {"@MRECIVED@", "65535"},         {"@UPS@", "7"},
      {"@DOWNS@", "8"},                {"@RATIO@", "3"},
      {"@RATIOTYPE@", "bytes only"},   {"@COMPUTERTYPE@", "AMIGA"},
      {"@TIMEDAY@", "90"},             {"@TOPUPCPS@", "1650"},
      {"@TOPDOWNCPS@", "3300"},        {"@DOWNBDAY@", "-1"},
      {"@UPK@", "123456"},             {"@DOWNK@", "654321"},
      {"@CONFNAME@", "Files"},         {"@CALLS@", "42"},
      {"@TIMELEFT@", "60"},            {"@DATE@", "Tue 1995-03-07"},
      {"@TIME@", "9:05:07"},           {"@NODENR@", "3"},
      {"@TOTALSCALLS@", "1234567"},    {"@TODAYCALLS@", "17"},
      {"@BAUD@", "Local"},             {"@MOREOFF@", ""},
      {"@MOREON@", ""},
  };
  // The angle brackets make an empty value visible and show that the text on both sides of the
  // macro is kept.
  for (const Case& c : cases) {
    EXPECT_EQ(Expand(std::string("<") + c.text + ">"), std::string("<") + c.value + ">")
        << c.text;
  }
}

TEST_F(MacroCodesTest, ScanRules) {
  SetUserName("Jo");
  struct Case {
    const char* text;
    const char* expanded;
  };
  // In "@USERNAME@@X0F" the macro is replaced first; the scan then meets "@X0F", which begins no
  // macro, and leaves the rest alone. In "@@USERNAME@" the first "@" already fails, so the real
  // macro behind it is never reached.
  const Case cases[] = {
      // Names in any case.
      {"@username@ @UserName@ @USERNAME@", "Jo Jo Jo"},
      // The pass ends at the first "@" that begins no macro.
      {"mail jo@example.com", "mail jo@example.com"},
      {"@USERNAME@ at jo@example.com @USERNAME@", "Jo at jo@example.com @USERNAME@"},
      {"@X0F@USERNAME@", "@X0F@USERNAME@"},
      {"@USERNAME@@X0F", "Jo@X0F"},
      {"@USERNAME", "@USERNAME"},
      {"trailing @", "trailing @"},
      // A candidate is at most 21 characters, its closing "@" included.
      {"@ABCDEFGHIJKLMNOPQRSTU@ @USERNAME@", "@ABCDEFGHIJKLMNOPQRSTU@ @USERNAME@"},
      {"@@USERNAME@", "@@USERNAME@"},
      // Each macro is consumed whole, so two in a row both expand.
      {"@USERNAME@@USERNAME@", "JoJo"},
      {"@MOREON@a@MOREOFF@b", "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.text), c.expanded) << c.text;
}

// The scan goes on behind an inserted value. If it went back to the value's start, a user named
// "@USERNAME@" would be replaced by itself again and again.
TEST_F(MacroCodesTest, ValuesAreNeverScannedAgain) {
  SetUserName("@USERNAME@");
  EXPECT_EQ(Expand("@USERNAME@ and @NODENR@"), "@USERNAME@ and 3");
  // A value that holds "@" that begins no macro does not stop the pass either.
  SetUserName("me@home");
  EXPECT_EQ(Expand("@USERNAME@ @NODENR@"), "me@home 3");
}

TEST_F(MacroCodesTest, TextIsCutTo255AfterEachReplacement) {
  const std::string name(25, 'N');
  SetUserName(name);
  // A long name at the start keeps the rest whole while there is room.
  const std::string rest(200, 'r');
  // The 10 characters of the macro become 25, so the result has 225 characters and nothing is cut.
  EXPECT_EQ(Expand("@USERNAME@" + rest), name + rest);
  // Past 255 the end is cut; a macro pushed past the cut is gone with it.
  const std::string filler(240, 'f');
  // 240 + 25 makes 265, so only 15 characters of the name stay. The second macro, now wholly past
  // the cut, is not expanded.
  EXPECT_EQ(Expand(filler + "@USERNAME@@USERNAME@"), (filler + name).substr(0, 255));
  EXPECT_EQ(Expand(filler + "@USERNAME@@USERNAME@").size(), 255u);
}

TEST_F(MacroCodesTest, LeftOpenCasesGiveEmptyOrZero) {
  // Ratio type 4 has no text, so the macro disappears and leaves nothing in its place.
  PutWord(door().user.bytes.data(), UserRecord::kRatioType, 4);
  EXPECT_EQ(Expand("[@RATIOTYPE@]"), "[]");
  // The last slot of the computer type table, and the first one past it.
  std::uint8_t* c = door().config.bytes.data();
  PutText(c, door().config.bytes.size(), NodeConfig::kComputerTypeNames + 16 * 34, 16, "LAST");
  PutWord(door().user.bytes.data(), UserRecord::kComputerType, 34);
  EXPECT_EQ(Expand("[@COMPUTERTYPE@]"), "[LAST]");
  // 65535 would be -1 if the type were read as signed, and it too must not reach outside the
  // table.
  for (int type : {35, 65535}) {
    PutWord(door().user.bytes.data(), UserRecord::kComputerType, static_cast<std::uint16_t>(type));
    EXPECT_EQ(Expand("[@COMPUTERTYPE@]"), "[]") << type;
  }
  // A name whose length byte claims more than its slot shows the slot's 15 characters.
  PutWord(door().user.bytes.data(), UserRecord::kComputerType, 1);
  // The first byte of a slot is its length, so this changes the length of "AMIGA" and leaves its
  // letters alone.
  PutByte(c, NodeConfig::kComputerTypeNames + 16, 200);
  // Only the size is compared, two brackets and 15 characters, because what follows the five
  // letters of "AMIGA" is just the slot's remaining bytes.
  EXPECT_EQ(Expand("[@COMPUTERTYPE@]").size(), 2u + 15u);
}

TEST_F(MacroCodesTest, CallCountersAreReadAnewAndZeroWhenUnreadable) {
  EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), "1234567/17");
  // The total is signed and today's count unsigned, so -3 and 65535 both come out as written.
  WriteCounters(-3, 65535);
  EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), "-3/65535");
  // The bytes are not zero, so a value taken from the short file would show up as something other
  // than 0.
  host.WriteFile("BBS.DAT", std::string(130, '\x01'));  // one byte short of a record
  EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), "0/0");
  std::remove((host.path() + "BBS.DAT").c_str());
  EXPECT_EQ(Expand("@TOTALSCALLS@"), "0");
}

TEST_F(MacroCodesTest, TimeLeftIsTheRecordsFieldAndMayBeNegative) {
  // Stored as 65531 and read back as signed, unlike the message and file counts.
  PutWord(door().user.bytes.data(), UserRecord::kMinutesLeft, static_cast<std::uint16_t>(-5));
  door().session.TimeLimit = 30;  // the running count plays no part
  EXPECT_EQ(Expand("@TIMELEFT@"), "-5");
}

TEST_F(MacroCodesTest, BaudIsLocalInLocalModeElseTheRecordsSpeed) {
  EXPECT_EQ(Expand("@BAUD@"), "Local");
  // UseLine takes the door out of local mode, and from then on the speed in the record is shown.
  fake.UseLine();
  EXPECT_EQ(Expand("@BAUD@"), "38400");
}

// Through the output engine: what the caller and the local screen get.
TEST_F(MacroCodesTest, ClearScreenRunsWhileTheTextIsPrepared) {
  testing::FakeSerialPort& line = fake.UseLine();
  DoorWrite(door(), "Hello @CLS@world");
  // The clear sequence goes out while the macro is being expanded, before any of the prepared text
  // is sent. It therefore comes ahead of "Hello " although the macro stands behind that word.
  EXPECT_EQ(line.sent, std::string(kClearScreenSeq) + "Hello world");
  EXPECT_EQ(fake.screen.stream, line.sent);
}

TEST_F(MacroCodesTest, MoreOnAndMoreOffLeaveNoTraceLocalOrRemote) {
  DoorWrite(door(), "a@MOREON@b@MOREOFF@c");
  EXPECT_EQ(fake.screen.stream, "abc");
  // The first write ran in local mode, so the line holds the second write only.
  testing::FakeSerialPort& line = fake.UseLine();
  DoorWrite(door(), "a@MOREON@b@MOREOFF@c");
  EXPECT_EQ(line.sent, "abc");
}

TEST_F(MacroCodesTest, ColourCodesBeforeAMacroLeaveItForTheCaller) {
  testing::FakeSerialPort& line = fake.UseLine();
  door().session.Ansi = true;
  SetUserName("Jo@X0E");
  // The macro scan stops at "@X0F", which is no macro, and leaves "@USERNAME@" as text. The colour
  // pass runs afterwards and translates only the colour code.
  DoorWrite(door(), "@X0F@USERNAME@");
  EXPECT_EQ(line.sent, "\x1b[0m\x1b[1;37m@USERNAME@");
  line.sent.clear();
  // After the macro the colour code works, and so does one inside the value; pipe
  // codes in a value are not translated.
  DoorWrite(door(), "@USERNAME@@X0F");
  // "Jo", then reset and bright yellow for the @X0E inside the name, then reset and bright white
  // for the @X0F behind the macro.
  EXPECT_EQ(line.sent, "Jo\x1b[0m\x1b[1;33m\x1b[0m\x1b[1;37m");
  line.sent.clear();
  // The pipe pass is over before macro values are inserted, while the @X pass comes after them.
  // That is why "|07" in a name stays as text but "@X0E" does not.
  SetUserName("|07Jo");
  DoorWrite(door(), "@USERNAME@");
  EXPECT_EQ(line.sent, "|07Jo");
}

}  // namespace
}  // namespace tallyon

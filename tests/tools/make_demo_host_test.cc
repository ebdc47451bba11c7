// The demo host maker: every field lands at its record offset, bad descriptions are
// refused with their line, and the committed demo host is what the tool makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "session/conference.h"
#include "session/node_records.h"
#include "stats/statistics_screen.h"
#include "support/command_run.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

// Runs the built make_demo_host on small descriptions and judges it by its exit status, its
// messages and the bytes of the files it leaves. RunTool joins standard error to standard output,
// so that a refusal can be searched for in the run's output. Image and TextAt let a file that was
// read as a string be handed to the record getters. Each test works in a TempDir of its own, and
// the last one compares a fresh run with the files in examples/demo-host.
CommandRun RunTool(const std::string& description, const std::string& out_dir) {
  return RunCommand(std::string("'") + TALLYON_BUILD_DIR + "/make_demo_host' '" + description +
                    "' '" + out_dir + "' 2>&1");
}

// The getters take unsigned bytes. The pointer looks into the string's own buffer, so the string
// must outlive its use.
const std::uint8_t* Image(const std::string& bytes) {
  return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

PString TextAt(const std::string& bytes, std::size_t offset) {
  return GetText(Image(bytes), bytes.size(), offset);
}

TEST(MakeDemoHostTest, EveryFieldLandsAtItsOffset) {
  TempDir dir;
  // Conference 3 comes before conference 1 here, so the record order checked below can come only
  // from the numbers.
  dir.WriteFile("host.txt",
                "# a comment\n"
                "[caller 4]\n"
                "UserName = ANN\n"
                "LastDate = 01-02-95\n"
                "SecurityLevel = 0x6E\n"
                "MinutesLeft = -5\n"
                "BytesToday = -100000\n"
                "Conference = 200\n"
                "PortDriver = 3\n"
                "HackAttempts = 255\n"
                "Comment = \\x01\\\\\n"
                "[config 4]\n"
                "  BoardName   =   Spaced Out BBS  \n"
                "HostColour4 = \\e[0;34m\n"
                "PortBase = 0x2E8\n"
                "ComputerTypeName2 = Amiga\n"
                "[bbs]\n"
                "TotalCalls = 2147483647\n"
                "CallsToday = 65535\n"
                "[protocols]\n"
                "3 = Zmodem\n"
                "18 = Last\n"
                "[conference 3]\n"
                "ConferenceName = Third\n"
                "ConferenceDir = /bbs/third/\n"
                "HasMessageBase = 1\n"
                "[conference 1]\n"
                "ConferenceName = First\n"
                "[text Box.ANS]\n"
                "> ┌─┐ \\e[0m\n"
                ">\n"
                ">   indented\n");
  CommandRun run = RunTool(dir.path() + "host.txt", dir.path() + "out");
  ASSERT_EQ(run.status, 0) << run.output;

  std::string user = dir.ReadFile("out/PCEDOOR.DA4");
  ASSERT_EQ(user.size(), kUserRecordSize);
  EXPECT_EQ(TextAt(user, 0), "ANN");
  EXPECT_EQ(TextAt(user, 103), "01-02-95");
  EXPECT_EQ(GetWord(Image(user), 1143), 110);
  // -5 is stored in two's complement: 65536 - 5 = 65531 = 0xFFFB.
  EXPECT_EQ(GetWord(Image(user), 1317), 0xFFFB);
  EXPECT_EQ(GetLong(Image(user), 1169), -100000);
  EXPECT_EQ(GetByte(Image(user), 1315), 200);
  EXPECT_EQ(GetByte(Image(user), 1384), 3);
  EXPECT_EQ(GetByte(Image(user), 1388), 255);
  // The description holds \x01\\, which the tool turns into two bytes, the byte 1 and one
  // backslash.
  EXPECT_EQ(TextAt(user, 1205), "\x01\\");

  std::string config = dir.ReadFile("out/EXPRESS.CF4");
  ASSERT_EQ(config.size(), kNodeConfigSize);
  EXPECT_EQ(TextAt(config, 501), "Spaced Out BBS");
  EXPECT_EQ(TextAt(config, 1953), "\x1b[0;34m");
  EXPECT_EQ(GetWord(Image(config), 5054), 0x2E8);
  // Entry 2 of a table of 16-byte entries lies 2 * 16 = 32 bytes after its start.
  EXPECT_EQ(TextAt(config, 1232 + 32), "Amiga");

  std::string bbs = dir.ReadFile("out/BBS.DAT");
  ASSERT_EQ(bbs.size(), kBbsCountersSize);
  EXPECT_EQ(GetLong(Image(bbs), 0), 2147483647);
  EXPECT_EQ(GetWord(Image(bbs), 17), 65535);

  std::string protocols = dir.ReadFile("out/PROTOCOL.CFG");
  ASSERT_EQ(protocols.size(), kProtocolTableSize);
  // Slots are 21 bytes and count from 1: slot 3 starts at 2 * 21 = 42, slot 18 at 17 * 21 = 357.
  EXPECT_EQ(TextAt(protocols, 42), "Zmodem");
  EXPECT_EQ(TextAt(protocols, 357), "Last");
  EXPECT_EQ(TextAt(protocols, 0), "");

  // Conference n is record n - 1; records between are zero.
  std::string confer = dir.ReadFile("out/CONFER.CFG");
  // The highest number sets the size: two conferences are described, yet the file has three
  // records.
  ASSERT_EQ(confer.size(), 3 * kConferenceRecordSize);
  EXPECT_EQ(TextAt(confer, 0), "First");
  EXPECT_EQ(confer.substr(718, 718), std::string(718, '\0'));
  EXPECT_EQ(TextAt(confer, 2 * 718), "Third");
  EXPECT_EQ(TextAt(confer, 2 * 718 + 17), "/bbs/third/");
  EXPECT_EQ(GetByte(Image(confer), 2 * 718 + 691), 1);

  // Box characters become their code page 437 bytes; lines end CR LF.
  EXPECT_EQ(dir.ReadFile("out/Box.ANS"), "\xDA\xC4\xBF \x1b[0m\r\n\r\n  indented\r\n");
  // A node without a section gets no file.
  EXPECT_FALSE(dir.Exists("out/PCEDOOR.DA1"));
}

// Numbers are decimal even with leading zeros (as dates and page lengths are often
// written); only 0x makes them hexadecimal.
TEST(MakeDemoHostTest, LeadingZerosStayDecimal) {
  TempDir dir;
  // Read as octal, 024 would be 20 and 010 would be 8, and 08 would not be a number at all.
  dir.WriteFile("host.txt",
                "[caller 07]\n"
                "PageLength = 024\n"
                "Conference = 08\n"
                "Protocol = 010\n"
                "MinutesLeft = -010\n"
                "UserNumber = +0X1f\n"
                "[protocols]\n"
                "03 = Zmodem\n");
  CommandRun run = RunTool(dir.path() + "host.txt", dir.path() + "out");
  ASSERT_EQ(run.status, 0) << run.output;
  std::string user = dir.ReadFile("out/PCEDOOR.DA7");
  ASSERT_EQ(user.size(), kUserRecordSize);
  EXPECT_EQ(GetWord(Image(user), UserRecord::kPageLength), 24);
  EXPECT_EQ(GetByte(Image(user), UserRecord::kConference), 8);
  EXPECT_EQ(GetByte(Image(user), UserRecord::kProtocol), 10);
  // -010 is -10, stored as 65536 - 10 = 65526 = 0xFFF6.
  EXPECT_EQ(GetWord(Image(user), UserRecord::kMinutesLeft), 0xFFF6);
  EXPECT_EQ(GetWord(Image(user), UserRecord::kUserNumber), 0x1F);
  EXPECT_EQ(TextAt(dir.ReadFile("out/PROTOCOL.CFG"), 42), "Zmodem");
}

TEST(MakeDemoHostTest, BadDescriptionsAreRefusedWithTheirLine) {
  // The message is a fragment that starts at the colon before the line number, so it matches
  // whatever path the tool prints in front.
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"[caller 1]\nNoSuchField = 1\n", ":2: unknown field \"NoSuchField\""},
      {"[caller 1]\nSecurityLevel = 65536\n", ":2: SecurityLevel is 0 to 65535"},
      {"[caller 1]\nConference = -1\n", ":2: Conference is 0 to 255"},
      {"[caller 1]\nMinutesLeft = 40000\n", ":2: MinutesLeft is -32768 to 32767"},
      {"[caller 1]\nBaudRate = 12x\n", ":2: BaudRate is a signed 32-bit number"},
      {"[caller 1]\nBaudRate = 0x\n", ":2: BaudRate is a signed 32-bit number"},
      {"[caller 1]\nBaudRate = - 5\n", ":2: BaudRate is a signed 32-bit number"},
      {"[caller 1]\nTimesOn = +-5\n", ":2: TimesOn is 0 to 65535"},
      {"[caller 1]\nUserName = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n", ":2: UserName holds at most 30"},
      {"[caller 10]\n", ":1: a node is 0 to 9"},
      {"[conference 0]\n", ":1: a conference is 1 to 200"},
      {"[protocols]\n19 = X\n", ":2: protocol slots are 1 to 18"},
      {"[text ../escape]\n", ":1: a text file needs a plain file name"},
      {"[text TALLYON.INI]\nTitle=@X0E\n", ":2: lines of a text file start with \">\""},
      {"UserName = X\n", ":1: a field outside any section"},
      {"[caller 1]\nComment = \\q\n", ":2: unknown escape"},
      {"[caller 1]\nComment = \xE2\x82\xAC\n", ":2: a character that code page 437 does not have"},
      {"[config 1]\nHostColour1 = 12345678901\n", ":2: HostColour1 holds at most 10 characters"},
      {"[nothing]\n", ":1: unknown section [nothing]"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so that output left by one cannot be taken for that of
    // another.
    TempDir dir;
    dir.WriteFile("bad.txt", c.text);
    CommandRun run = RunTool(dir.path() + "bad.txt", dir.path() + "out");
    // 1 is the status for a refused description; a wrong number of arguments gives 2.
    EXPECT_EQ(run.status, 1) << c.text;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.text << "\n" << run.output;
    EXPECT_FALSE(dir.Exists("out")) << c.text;  // nothing is written from a bad description
  }
}

void MaskDoorWrites(std::string& user) {
  // Any other size is left alone: the offsets might lie outside the string, and the file is then
  // compared whole.
  if (user.size() != kUserRecordSize) return;
  // Words are two bytes, so both are cleared; the two flags are single bytes.
  for (std::size_t offset : {UserRecord::kMinutesLeft, UserRecord::kMinutesLeft + 1,
                             UserRecord::kSecurityLevel, UserRecord::kSecurityLevel + 1,
                             UserRecord::kKillFlag, UserRecord::kVipFlag}) {
    user[offset] = '\0';
  }
}

TEST(MakeDemoHostTest, TheCommittedDemoHostIsWhatTheToolMakes) {
  const std::string demo = std::string(TALLYON_SOURCE_DIR) + "/examples/demo-host/";
  TempDir dir;
  CommandRun run = RunTool(demo + "demo-host.txt", dir.path());
  ASSERT_EQ(run.status, 0) << run.output;
  int files = 0;
  // The loop walks the files just made, so a file that stands only in the demo directory, such as
  // the description itself, is not compared.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    std::string committed;
    {
      // Binary mode and an appended count keep zero bytes and CR LF as they are.
      std::FILE* f = std::fopen((demo + name).c_str(), "rb");
      ASSERT_NE(f, nullptr) << name << " is made but not in examples/demo-host";
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) committed.append(buffer, n);
      std::fclose(f);
    }
    std::string made = dir.ReadFile(name);
    if (name.rfind("PCEDOOR.DA", 0) == 0) {
      // A demo run writes the caller back with the fields the door changes.
      MaskDoorWrites(made);
      // Both sides are masked, so these fields compare equal whatever a run of the door has left
      // in them.
      MaskDoorWrites(committed);
    }
    EXPECT_EQ(made, committed) << name << " differs: run make_demo_host again";
    ++files;
  }
  // Both callers, their configurations, the host files, the colour file, display files.
  for (const char* name : {"PCEDOOR.DA1", "PCEDOOR.DA2", "EXPRESS.CF1", "EXPRESS.CF2", "BBS.DAT",
                           "PROTOCOL.CFG", "CONFER.CFG", "TALLYON.INI", "TIMEOUT.ASC",
                           "TIMEOUT.ANS", "CHATSTART.ANS"}) {
    EXPECT_TRUE(dir.Exists(name)) << name;
  }
  // The list above has 11 names; more files are allowed, and the loop has compared them too.
  EXPECT_GE(files, 11);
}

}  // namespace
}  // namespace tallyon::testing

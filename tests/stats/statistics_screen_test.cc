#include "stats/statistics_screen.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "session/run_end.h"
#include "session/session_watch.h"
#include "platform/port_test_helpers.h"
#include "platform/signals.h"
#include "support/fakes.h"
#include "support/host_dir.h"

namespace tallyon {
namespace {

using testing::FakeDoor;
using testing::TempDir;

// Twelve lines of TALLYON.INI with the given colour lines and pause line.
std::vector<PString> Ini(std::vector<PString> colours, PString pause) {
  std::vector<PString> lines = {"[Tallyon]"};
  for (PString& c : colours) lines.push_back(c);
  while (lines.size() < 11) lines.push_back("");
  lines.push_back(pause);
  return lines;
}

TEST(ColorSchemeTest, ColourLinesTakeExactlyTheUpperCaseCodes) {
  struct Case {
    const char* line;
    int colour;
  };
  const Case cases[] = {
      {"Title=@X0E", 14},     {"@X0B", 11},        {"Label=@X00", 0},    {"Label=@x0e", 0},
      {"Label=@X0e", 0},      {"Label=@X10", 0},   {"Label=@X0F", 15},   {"Label=@X09", 9},
      {"Label= @X0E", 0},     {"Label=@X0", 0},    {"", 0},              {"Label=@X0E trailing", 14},
      {"A=B=@X0E", 0},        {"=@X0C", 12},       {"@X0Bxyz", 11},      {"Label=@X0G", 0},
  };
  for (const Case& c : cases) {
    ColorScheme scheme = ParseColorScheme(Ini({"x", c.line}, ""), true);
    EXPECT_EQ(scheme.colour[1], c.colour) << c.line;
    EXPECT_EQ(scheme.colour[0], 0) << c.line;
  }
}

TEST(ColorSchemeTest, EachLineFeedsItsOwnColour) {
  ColorScheme scheme = ParseColorScheme(
      Ini({"a=@X01", "b=@X02", "c=@X03", "d=@X04", "e=@X05", "f=@X06", "g=@X07", "h=@X08"}, ""),
      true);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(scheme.colour[static_cast<std::size_t>(k)], k + 1);
  EXPECT_FALSE(scheme.PauseOn());
}

TEST(ColorSchemeTest, OnlyAnUpperCaseYTurnsThePauseOn) {
  struct Case {
    const char* line;
    bool on;
  };
  const Case cases[] = {{"Pause=Yes", true}, {"Pause=Y", true},  {"Yes", true},
                        {"Pause=yes", false}, {"Pause=N", false}, {"Pause=", false},
                        {"Pause= Y", false},  {"", false},        {"X=Y=N", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParseColorScheme(Ini({}, c.line), true).PauseOn(), c.on) << c.line;
  }
}

TEST(ColorSchemeTest, AShortFileHasNoPauseAndZeroColours) {
  std::vector<PString> lines = {"[x]", "Title=@X0E", "", "", "", "", "", "", "", "", "Y"};
  ASSERT_EQ(lines.size(), 11u);
  ColorScheme scheme = ParseColorScheme(lines, true);
  EXPECT_EQ(scheme.colour[0], 14);
  EXPECT_FALSE(scheme.PauseOn());
  EXPECT_EQ(ParseColorScheme({}, true).colour, ColorScheme{}.colour);
}

TEST(ColorSchemeTest, WithoutAnsiEveryColourIsNone) {
  ColorScheme scheme = ParseColorScheme(Ini({"Title=@X0E", "@X00"}, "Pause=Y"), false);
  for (std::uint8_t c : scheme.colour) EXPECT_EQ(c, kNoColour);
  EXPECT_TRUE(scheme.TitleShown());
  EXPECT_TRUE(scheme.PauseOn());
  for (std::uint8_t c : ParseColorScheme({}, false).colour) EXPECT_EQ(c, kNoColour);
}

TEST(ColorSchemeTest, TheFileIsReadAsDosOrUnixTextUpToTwelveLines) {
  TempDir dir;
  std::string long_line = "Title=@X0E" + std::string(300, 'z');
  dir.WriteFile("a.ini", "[x]\r\n" + long_line + "\r\n@X0B\n\r\n\n\n\n\n\n\n\nPause=Y\r\nline 13\n");
  std::vector<PString> lines;
  ASSERT_TRUE(ReadIniLines(dir.path() + "a.ini", lines));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[1], long_line.substr(0, 255));
  EXPECT_EQ(lines[2], "@X0B");
  EXPECT_EQ(lines[11], "Pause=Y");
  ColorScheme scheme = ParseColorScheme(lines, true);
  EXPECT_EQ(scheme.colour[0], 14);
  EXPECT_EQ(scheme.colour[1], 11);
  EXPECT_TRUE(scheme.PauseOn());

  // A DOS end-of-file mark ends the text; a last line without a line end counts.
  dir.WriteFile("b.ini", "[x]\r\n@X0C\x1A@X0D\r\n");
  ASSERT_TRUE(ReadIniLines(dir.path() + "b.ini", lines));
  EXPECT_EQ(lines, (std::vector<PString>{"[x]", "@X0C"}));

  EXPECT_FALSE(ReadIniLines(dir.path() + "missing.ini", lines));
  EXPECT_FALSE(ReadIniLines(dir.path(), lines));  // a directory is not the file
}

// True when the process holds `path` open.
bool HasOpen(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  for (int fd = 0; fd < 64; ++fd) {
    char target[4096];
    const ssize_t n = ::readlink((fds + std::to_string(fd)).c_str(), target, sizeof target);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) return true;
  }
  return false;
}

// A TALLYON.INI that is a huge file without line ends (a terabyte, sparse) is read
// until a signal that ends the run comes, not to its end. A child takes the signal,
// which a grandchild sends once the reading is under way.
TEST(ColorSchemeTest, ASignalEndsTheReadingOfAHugeFile) {
  TempDir dir;
  const std::string path = dir.path() + "TALLYON.INI";
  dir.WriteFile("TALLYON.INI", "");
  ASSERT_EQ(::truncate(path.c_str(), 1LL << 40), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallSignalHandlers();
    const pid_t reader = ::getpid();
    if (::fork() == 0) {
      // Once the reader has the file open: a signal that came before would not count.
      while (!HasOpen(reader, path)) ::usleep(1000);
      ::kill(reader, SIGTERM);
      _exit(0);
    }
    std::vector<PString> lines;
    FileProblem problem;
    const bool read = ReadIniLines(path, lines, &problem);
    _exit(!read && problem.kind == FileProblem::Kind::kSignalled ? 0 : 1);
  }
  int status = -1;
  if (!testing::WaitForExit(child, &status)) FAIL() << "the reading went on after the signal";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ColorSchemeTest, TheFileNameIgnoresLetterCase) {
  TempDir dir;
  dir.WriteFile("tallyon.ini", "[x]\n@X0A\n");
  std::vector<PString> lines;
  ASSERT_TRUE(ReadIniLines(dir.path() + "TALLYON.INI", lines));
  EXPECT_EQ(lines.size(), 2u);
}

TEST(SchemeSequencesTest, FollowThePcToAnsiColourRule) {
  const std::string digits = "04261537";
  for (int n = 0; n < 16; ++n) {
    std::string expected = std::string("\x1b[") + (n < 8 ? "0;" : "1;") + "3" +
                           digits[static_cast<std::size_t>(n % 8)] + "m";
    EXPECT_EQ(SchemeSequences(static_cast<std::uint8_t>(n)), expected) << n;
  }
  EXPECT_EQ(SchemeSequences(14), "\x1b[1;33m");
  EXPECT_EQ(SchemeSequences(16), "");
  EXPECT_EQ(SchemeSequences(200), "");
}

TEST(ProtocolTableTest, SlotsAreTwentyOneBytesApartAndCountFromOne) {
  ProtocolTable table;
  PutText(table.bytes.data(), table.bytes.size(), 0, 21, "Xmodem");
  PutText(table.bytes.data(), table.bytes.size(), 42, 21, "Zmodem");
  PutText(table.bytes.data(), table.bytes.size(), 357, 21, "Last");
  EXPECT_EQ(table.Name(1), "Xmodem");
  EXPECT_EQ(table.Name(3), "Zmodem");
  EXPECT_EQ(table.Name(18), "Last");
  EXPECT_EQ(table.Name(0), "");
  EXPECT_EQ(table.Name(19), "");
  EXPECT_EQ(table.Name(255), "");
  table.bytes[21] = 200;  // a length byte past the slot's room
  EXPECT_EQ(table.Name(2).size(), 20u);
}

class HostRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.door.session.HostDir = host.path();
    SetShareMode(fake.door, true, false);
  }
  TempDir host;
  FakeDoor fake;
};

TEST_F(HostRecordTest, AMissingFileLeavesTheRecordZero) {
  BbsCounters counters;
  EXPECT_FALSE(ReadHostRecord(fake.door, "BBS.DAT", counters.bytes));
  EXPECT_EQ(counters.TotalCalls(), 0);
}

TEST_F(HostRecordTest, TheFirstRecordIsRead) {
  BbsCounters written;
  PutLong(written.bytes.data(), BbsCounters::kTotalCalls, 41);
  PutWord(written.bytes.data(), BbsCounters::kCallsToday, 9);
  host.WriteFile("bbs.dat", std::string(written.bytes.begin(), written.bytes.end()) + "second");
  BbsCounters counters;
  ASSERT_TRUE(ReadHostRecord(fake.door, "BBS.DAT", counters.bytes));
  EXPECT_EQ(counters.TotalCalls(), 41);
  EXPECT_EQ(counters.CallsToday(), 9);
}

TEST_F(HostRecordTest, AFileShorterThanARecordIsARunTimeError) {
  for (std::size_t size : {std::size_t{0}, std::size_t{379}}) {
    host.WriteFile("PROTOCOL.CFG", std::string(size, '\x05'));
    ProtocolTable table;
    try {
      ReadHostRecord(fake.door, "PROTOCOL.CFG", table.bytes);
      ADD_FAILURE() << "no error for " << size << " bytes";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.code, 100);
      EXPECT_EQ(error.detail, "PROTOCOL.CFG: read past the end");
    }
    EXPECT_EQ(table.bytes[0], 0) << size;
  }
}

// The banner on the local grid: the title goes into the frame's middle line from
// column 3, the subtitle from column 46, wherever the banner started.
class BannerTest : public ::testing::TestWithParam<int> {};

std::string RowText(const LocalConsole& console, int row, int from, int length) {
  std::string text;
  for (int c = from; c < from + length; ++c) text.push_back(static_cast<char>(console.At(c, row).ch));
  return text;
}

TEST_P(BannerTest, TitlesLandInsideTheFrame) {
  FakeDoor fake;
  LocalConsole& console = fake.door.console;
  console.MoveCursor(1, GetParam());
  ShowBanner(fake.door, "A title longer than thirty-three characters", "Sub");
  // The last line end of the banner leaves the cursor under the bottom frame line.
  int bottom = console.CursorY() - 1;
  ASSERT_EQ(console.At(1, bottom).ch, 0xC0) << "start row " << GetParam();
  int middle = bottom - 1;
  EXPECT_EQ(console.At(1, middle).ch, 0xB3);
  EXPECT_EQ(RowText(console, middle, 3, 34), "A title longer than thirty-three  ");
  EXPECT_EQ(RowText(console, middle, 46, 4), "Sub ");
  EXPECT_EQ(console.At(79, middle).ch, 0xB3);
  EXPECT_EQ(console.At(1, middle - 1).ch, 0xDA);
  EXPECT_TRUE(fake.screen.stream.find("\x1b[0;1mSub\r\n\r\n") != std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(StartRows, BannerTest, ::testing::Values(1, 10, 20, 21, 22, 23, 24, 25));

TEST(BannerStreamTest, NothingOfTheBannerGoesToTheCaller) {
  FakeDoor fake;
  auto& line = fake.UseLine();
  ShowBanner(fake.door, "T", "S");
  EXPECT_EQ(line.sent, "");
  EXPECT_FALSE(fake.screen.stream.empty());
}

}  // namespace
}  // namespace tallyon

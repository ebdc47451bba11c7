#include "sysop/hot_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console_test_util.h"
#include "sysop/key_input.h"
#include "sysop/status_bar.h"
#include "support/end_level.h"
#include "support/fakes.h"
#include "support/host_dir.h"

namespace tallyon {
namespace {

using testing::EndLevel;
using testing::FakeDoor;
using testing::FakeSerialPort;
using testing::RowText;

bool Press(FakeDoor& f, std::uint8_t code, bool shift = false) {
  std::uint8_t key = code;
  return HandleSysopKey(f.door, key, shift);
}

const std::pair<int, int> kClick{200, 5};

TEST(HotKeysTest, SecurityLevelStaysWithinABytesRange) {
  struct {
    int start;
    std::uint8_t key;
    int result;
  } cases[] = {
      {253, kKeyPgUp, 255}, {255, kKeyPgUp, 255}, {100, kKeyPgUp, 105}, {3, kKeyPgDn, 0},
      {5, kKeyPgDn, 0},     {100, kKeyPgDn, 95},  {300, kKeyPgUp, 255}, {300, kKeyPgDn, 0},
  };
  for (const auto& c : cases) {
    FakeDoor f;
    f.door.user.SetSecurityLevel(static_cast<std::uint16_t>(c.start));
    EXPECT_TRUE(Press(f, c.key, true));
    EXPECT_EQ(f.door.user.SecurityLevel(), c.result) << c.start;
    EXPECT_EQ(f.screen.tones, (std::vector<std::pair<int, int>>{kClick}));
  }
}

TEST(HotKeysTest, TimeLimitStaysWithinItsRange) {
  struct {
    int start;
    std::uint8_t key;
    int result;
  } cases[] = {
      {1440, kKeyUp, 999},  {1440, kKeyRight, 999}, {1440, kKeyDown, 1439}, {1440, kKeyLeft, 1435},
      {0, kKeyDown, 0},     {3, kKeyLeft, 0},        {10, kKeyUp, 11},       {10, kKeyRight, 15},
      {998, kKeyRight, 999}, {-4, kKeyUp, -3},        {32767, kKeyRight, 999},
  };
  for (const auto& c : cases) {
    FakeDoor f;
    f.door.session.TimeLimit = static_cast<std::int16_t>(c.start);
    EXPECT_TRUE(Press(f, c.key, true));
    EXPECT_EQ(f.door.session.TimeLimit, c.result) << c.start << " key " << int{c.key};
  }
}

TEST(HotKeysTest, UnshiftedKeysPassOnUnchanged) {
  const std::uint8_t keys[] = {kKeyIns, kKeyDel, kKeyHome, kKeyEnd,  kKeyPgUp,
                               kKeyPgDn, kKeyUp, kKeyDown, kKeyRight, kKeyLeft,
                               'a', 0xAC};
  for (std::uint8_t code : keys) {
    FakeDoor f;
    FakeSerialPort& line = f.UseLine();
    f.door.user.SetSecurityLevel(50);
    f.door.session.TimeLimit = 30;
    std::uint8_t key = code;
    EXPECT_FALSE(HandleSysopKey(f.door, key, false)) << int{code};
    EXPECT_EQ(key, code);
    EXPECT_EQ(f.door.user.SecurityLevel(), 50);
    EXPECT_EQ(f.door.session.TimeLimit, 30);
    EXPECT_EQ(f.door.user.VipFlag(), 0);
    EXPECT_EQ(f.door.user.KillFlag(), 0);
    EXPECT_EQ(f.door.console.Rows(), 25);
    EXPECT_EQ(line.sent, "");
    EXPECT_TRUE(f.screen.tones.empty());
  }
  // Alt-Z is left for the file send window, with Shift too.
  FakeDoor f;
  std::uint8_t key = 0xAC;
  EXPECT_FALSE(HandleSysopKey(f.door, key, true));
  EXPECT_EQ(key, 0xAC);
}

TEST(HotKeysTest, ShiftEndSwitchesTheLineModeUnderTheBar) {
  for (bool bar : {false, true}) {
    FakeDoor f;
    if (bar) ShowStatusPage(f.door, 5);
    EXPECT_TRUE(Press(f, kKeyEnd, true));
    const LocalConsole& c = f.door.console;
    ASSERT_EQ(c.Rows(), 50);
    EXPECT_TRUE(f.door.session.ExtendedLines);
    EXPECT_EQ(c.Window(), (TextWindow{1, bar ? 3 : 1, 80, 50}));
    // The bar is drawn again on the taller screen, on the same page.
    EXPECT_EQ(RowText(c, 1).rfind(bar ? " Alt: [C]hat" : "   ", 0), 0u);
    EXPECT_TRUE(Press(f, kKeyEnd, true));
    EXPECT_EQ(c.Rows(), 25);
    EXPECT_FALSE(f.door.session.ExtendedLines);
    EXPECT_EQ(c.Window(), (TextWindow{1, bar ? 3 : 1, 80, 25}));
    EXPECT_EQ(RowText(c, 1).rfind(bar ? " Alt: [C]hat" : "   ", 0), 0u);
  }
}

TEST(HotKeysTest, FunctionKeysChooseBarPages) {
  FakeDoor f;
  for (int n = 1; n <= 9; ++n) {
    EXPECT_TRUE(Press(f, static_cast<std::uint8_t>(0xBA + n)));
    EXPECT_EQ(f.door.bar.BarPage, n);
    EXPECT_TRUE(f.door.bar.BarShown);
  }
  EXPECT_TRUE(Press(f, 0xC4));
  EXPECT_FALSE(f.door.bar.BarShown);
  EXPECT_EQ(f.door.bar.BarPage, 9);
}

TEST(HotKeysTest, ChangedNumbersAreRedrawnOnPageTwoOnly) {
  FakeDoor f;
  f.door.user.SetSecurityLevel(100);
  f.door.session.StartTime = f.clock.time;
  f.door.session.TimeLimit = 30;
  Press(f, 0xBC);  // F2
  Press(f, kKeyPgUp, true);
  Press(f, kKeyUp, true);
  EXPECT_EQ(RowText(f.door.console, 1, 1, 10), " LvL [105]");
  EXPECT_EQ(RowText(f.door.console, 2, 1, 10), " Min [ 31]");
  EXPECT_EQ(f.door.console.At(7, 1).attr, 0x74);
  EXPECT_EQ(f.door.console.At(9, 2).attr, 0x74);
  Press(f, 0xBB);  // F1
  const std::string row1 = RowText(f.door.console, 1);
  Press(f, kKeyPgUp, true);
  Press(f, kKeyLeft, true);
  EXPECT_EQ(RowText(f.door.console, 1), row1);
  Press(f, 0xBC);
  EXPECT_EQ(RowText(f.door.console, 1, 1, 10), " LvL [110]");
  EXPECT_EQ(RowText(f.door.console, 2, 1, 10), " Min [ 26]");
}

// A value from the host wider than its field leaves no stale digit when a key brings
// it into range, and a time left that grows wider keeps its "]": the row reads as the
// page freshly drawn.
TEST(HotKeysTest, ChangedNumbersOfAnotherWidthLeaveAWholeRow) {
  struct {
    int level, limit;
    std::uint8_t key;
    int row;
    std::string start, result;
  } cases[] = {
      {1000, 30, kKeyPgUp, 1, " LvL [1000] UL", " LvL [255] UL"},
      {1000, 30, kKeyPgDn, 1, " LvL [1000] UL", " LvL [  0] UL"},
      {100, 1440, kKeyUp, 2, " Min [1440] DL", " Min [999] DL"},
      {100, 1440, kKeyDown, 2, " Min [1440] DL", " Min [1439] DL"},
      {100, -100, kKeyUp, 2, " Min [-100] DL", " Min [-99] DL"},
      {100, 1, kKeyDown, 2, " Min [-99] DL", " Min [-100] DL"},  // 100 minutes on
  };
  for (const auto& c : cases) {
    FakeDoor f;
    f.door.user.SetSecurityLevel(static_cast<std::uint16_t>(c.level));
    f.door.session.StartTime = f.clock.time;
    f.door.session.TimeLimit = static_cast<std::int16_t>(c.limit);
    if (c.limit == 1) f.clock.time = ClockTime{13, 40, 0, 0};
    Press(f, 0xBC);  // F2
    ASSERT_EQ(RowText(f.door.console, c.row, 1, static_cast<int>(c.start.size())), c.start);
    Press(f, c.key, true);
    EXPECT_EQ(RowText(f.door.console, c.row, 1, static_cast<int>(c.result.size())), c.result)
        << c.level << " " << c.limit << " key " << int{c.key};
    const std::string shown = RowText(f.door.console, c.row);
    Press(f, 0xBC);
    EXPECT_EQ(RowText(f.door.console, c.row), shown);
  }
}

TEST(HotKeysTest, VipToggleDrawsItsMarkerOnPageOne) {
  FakeDoor f;
  Press(f, 0xBB);
  EXPECT_TRUE(Press(f, kKeyIns, true));
  EXPECT_EQ(f.door.user.VipFlag(), 1);
  EXPECT_EQ(f.door.console.At(78, 1), (Cell{kBarMarker, 0xFA}));
  EXPECT_EQ(f.screen.tones, (std::vector<std::pair<int, int>>{kClick}));
  Press(f, kKeyIns, true);
  EXPECT_EQ(f.door.user.VipFlag(), 0);
  EXPECT_EQ(f.door.console.At(78, 1), (Cell{' ', 0x70}));
  // With page 2 shown the flag changes but nothing is drawn; F1 shows it.
  Press(f, 0xBC);
  const std::string row1 = RowText(f.door.console, 1);
  Press(f, kKeyIns, true);
  EXPECT_EQ(RowText(f.door.console, 1), row1);
  Press(f, 0xBB);
  EXPECT_EQ(f.door.console.At(78, 1).ch, kBarMarker);
}

TEST(HotKeysTest, KillToggleSweepsAndDrawsOnPageTwo) {
  FakeDoor f;
  Press(f, 0xBC);
  EXPECT_TRUE(Press(f, kKeyDel, true));
  EXPECT_EQ(f.door.user.KillFlag(), 1);
  EXPECT_EQ(f.door.console.At(62, 2), (Cell{kBarMarker, 0xFC}));
  ASSERT_EQ(f.screen.tones.size(), 2001u);
  EXPECT_EQ(f.screen.tones.front(), (std::pair<int, int>{4000, 1}));
  EXPECT_EQ(f.screen.tones.back(), (std::pair<int, int>{2000, 1}));
  f.screen.tones.clear();
  Press(f, kKeyDel, true);
  EXPECT_EQ(f.door.user.KillFlag(), 0);
  EXPECT_EQ(f.door.console.At(62, 2), (Cell{' ', 0x70}));
  ASSERT_EQ(f.screen.tones.size(), 2001u);
  EXPECT_EQ(f.screen.tones.front(), (std::pair<int, int>{2000, 1}));
  EXPECT_EQ(f.screen.tones.back(), (std::pair<int, int>{4000, 1}));
}

// The sysop's Ctrl-C during the two-second sweep ends the run before the sweep is
// through; the record keeps the flag as toggled.
TEST(HotKeysTest, CtrlCDuringTheKillSweepEndsTheRunAtOnce) {
  FakeDoor f;
  f.keyboard.Type("\x03");
  EXPECT_EQ(EndLevel([&] { Press(f, kKeyDel, true); }), 255);
  EXPECT_EQ(f.door.user.KillFlag(), 1);
  EXPECT_LT(f.screen.tones.size(), 10u);
}

TEST(HotKeysTest, HomeRingsTheCallersBellAndAltSClearsTheScreen) {
  FakeDoor f;
  FakeSerialPort& line = f.UseLine();
  EXPECT_TRUE(Press(f, kKeyHome, true));
  EXPECT_EQ(line.sent, "\a");
  EXPECT_TRUE(Press(f, 0x9F));
  EXPECT_EQ(line.sent, "\a\x1b[2J");
}

TEST(HotKeysTest, GarbageIsEightToTwentyTwoPrintableBytes) {
  for (int run = 0; run < 20; ++run) {
    FakeDoor f;
    FakeSerialPort& line = f.UseLine();
    EXPECT_TRUE(Press(f, 0xA2));
    EXPECT_GE(line.sent.size(), 8u);
    EXPECT_LE(line.sent.size(), 22u);
    for (char ch : line.sent) {
      const auto b = static_cast<std::uint8_t>(ch);
      EXPECT_GE(b, 33);
      EXPECT_LE(b, 254);
    }
  }
}

TEST(HotKeysTest, ThrowOutCountsDownAndEndsWithOne) {
  for (bool ansi : {true, false}) {
    FakeDoor f;
    FakeSerialPort& line = f.UseLine();
    f.door.config = testing::PlainConfig();
    f.door.session.Ansi = ansi;
    EXPECT_EQ(EndLevel([&] { Press(f, 0x90); }), 1);
    const std::string colour = ansi ? "\x1b[0;1;37;40m" : "";
    EXPECT_EQ(line.sent, colour + "\x1b[2J\a\r\nThe Sysop is throwing you uut of the door!\r\n"
                                  "Standby as control returns to Demo BBS\r\n5 4 3 2 1 Poff!");
    EXPECT_EQ(f.clock.delayed_ms, 1000);
    EXPECT_EQ(line.hangups, 0);
  }
}

TEST(HotKeysTest, HangUpAndLockoutEndWithZero) {
  testing::TempDir dir;
  dir.WriteFile("LOCKOUT", "Locked out.\r\n");
  struct {
    std::uint8_t key;
    bool local;
    int hangups;
    int security;
    bool lockout_shown;
  } cases[] = {
      {0xA3, false, 1, 40, false},
      {0xA3, true, 0, 40, false},
      {0xA6, false, 1, 0, true},
      {0xA6, true, 0, 0, true},
  };
  for (const auto& c : cases) {
    FakeDoor f;
    FakeSerialPort& line = f.UseLine();
    f.door.session.Local = c.local;
    f.door.user.SetSecurityLevel(40);
    PutText(f.door.config.bytes.data(), f.door.config.bytes.size(), NodeConfig::kDisplayFileDir,
            80, dir.path());
    EXPECT_EQ(EndLevel([&] { Press(f, c.key); }), 0);
    EXPECT_EQ(line.hangups, c.hangups);
    EXPECT_EQ(f.door.user.SecurityLevel(), c.security);
    const bool on_line = line.sent.find("Locked out.") != std::string::npos;
    EXPECT_EQ(on_line, c.lockout_shown && !c.local);
    EXPECT_EQ(testing::RowTrimmed(f.door.console, 1) == "Locked out.", c.lockout_shown);
  }
}

}  // namespace
}  // namespace tallyon

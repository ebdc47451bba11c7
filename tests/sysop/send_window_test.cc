#include "sysop/send_window.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_test_util.h"
#include "platform/zmodem/progress.h"
#include "support/fakes.h"
#include "support/host_dir.h"
#include "sysop/door.h"
#include "sysop/key_input.h"
#include "sysop/status_bar.h"

namespace tallyon {
namespace {

using testing::FakeDoor;
using testing::FillLetters;
using testing::RowText;
using testing::RowTrimmed;

// A sender whose answers the test sets.
struct FakeProgress final : FileSendProgress {
  std::int32_t size = 0, transferred = 0, ticks = 0, start = 0;
  std::uint16_t errors = 0;
  std::string name = "A.ZIP";
  std::int32_t estimate_for_size = 0, estimate_for_rest = 0;

  std::int32_t FileSize() const override { return size; }
  std::int32_t BytesTransferred() const override { return transferred; }
  std::int32_t BytesRemaining() const override { return std::max(size - transferred, 0); }
  std::int32_t ElapsedTicks() const override { return ticks; }
  std::int32_t StartPosition() const override { return start; }
  std::uint16_t ErrorCount() const override { return errors; }
  std::string FileName() const override { return name; }
  std::int32_t EstimateSeconds(std::int32_t bytes) const override {
    if (bytes == 0) return 0;
    return bytes == size ? estimate_for_size : estimate_for_rest;
  }
};

const std::string kShades(74, '\xb1');

// A door with the status bar shown (the window's first row is screen row 3).
struct WindowDoor {
  WindowDoor() {
    f.UseLine();
    FillLetters(f.door.console);
    ShowBarLines(f.door, "bar one", "bar two");
    f.door.send_window.TransferTitle = "DownLoading";
  }
  // The text of window row `row`, columns from..to.
  std::string Row(int row, int from = 1, int to = 80) {
    return RowText(f.door.console, row + 2, from, to);
  }
  FakeDoor f;
  FakeProgress p;
};

struct WindowTest : ::testing::Test, WindowDoor {};

TEST_F(WindowTest, DrawnAsTheTenRows) {
  TransferStatus(f.door, p, true, false);
  const std::string line(78, '\xc4');
  const std::vector<std::string> rows = {
      " " + std::string(64, '\xc4') + "[DownLoading]-",
      " FileName-:",
      " " + line,
      " Estimated-Time\xc4:       FileSize\xc4\xc4--:         Bytes   TroughPut\xc4\xc4--:      CPS",
      " Elapsed-Time\xc4--:       Transferred-:         Bytes   Efficiency\xc4--:      %",
      " Remaining-Time-:       Remaining\xc4--:         Bytes   Total-Errors-:      #",
      " \xda" + std::string(76, '\xc4') + "\xbf",
      " \xb3 " + kShades + " \xb3",
      " \xc0" + std::string(76, '\xc4') + "\xd9",
  };
  for (int row = 1; row <= 9; ++row) EXPECT_EQ(RowTrimmed(f.door.console, row + 2), rows[row - 1]) << row;
  // Row 10 was cleared after row 9's line end and is written without one.
  EXPECT_EQ(Row(10), " \xc4\xc4\xc4\xc4\xc4\xc4\xc4[QORVEX v2.66 INTERNAL Z-MODEM TRANSFER WINDOW]"
                     "\xc4\xc4\xc4\xc4\xc4\xc4\xc4 " + std::string(17, ' '));
  EXPECT_EQ(Row(11), std::string(80, 'M'));
  // Colours: text on the bar background, QORVEX highlighted, values highlighted after.
  const LocalConsole& c = f.door.console;
  const DoorSession& s = f.door.session;
  const std::uint8_t text = static_cast<std::uint8_t>(s.BarBackColour % 8 << 4 | s.BarTextColour);
  const std::uint8_t high = static_cast<std::uint8_t>(s.BarBackColour % 8 << 4 | s.BarHighlightColour);
  EXPECT_EQ(c.At(2, 3).attr, text);
  EXPECT_EQ(c.At(80, 5).attr, text);
  EXPECT_EQ(c.At(10, 12).attr, high);  // the Q of QORVEX
  EXPECT_EQ(c.At(16, 12).attr, text);  // the blank after it
  EXPECT_EQ(c.TextAttribute(), high);
  EXPECT_FALSE(c.CursorVisible());
}

TEST_F(WindowTest, ValuesAtTheirPlaces) {
  struct Case {
    const char* what;
    std::int32_t size, transferred, ticks, start, estimate_size, estimate_rest;
    std::uint32_t speed;
    std::uint16_t errors;
    std::string estimated, elapsed, remaining_time, file_size, bytes, rest, cps, efficiency,
        errors_text;
  };
  const Case cases[] = {
      {"minutes right-aligned", 100000, 1, 0, 0, 4462, 59, 2400, 0,
       " 74:22", "  0:00", "  0:59", "  100000", "       1", "   99999", "    0", "    0", "    0"},
      {"235 CPS and 98 % on 2400 bit/s", 10000, 2350, 182, 0, 42, 32, 2400, 3,
       "  0:42", "  0:10", "  0:32", "   10000", "    2350", "    7650", "  235", "   98", "    3"},
      // No line speed (a socket): no efficiency at all.
      {"a resumed send counts from its start", 10000, 5350, 182, 3000, 42, 20, 0, 65535,
       "  0:42", "  0:10", "  0:20", "   10000", "    5350", "    4650", "  235", "     ", "65535"},
      // Too wide for their places: in K and M; no efficiency above the line's speed;
      // 1000 minutes and more as hours.
      {"today's speeds", 2000000000, 1900000000, 18200, 0, 60000, 3599999, 38400, 7,
       " 16h40", " 16:40", "999h59", "1953125K", "1855468K", "  97656K", "1855K", "  100",
       "    7"},
  };
  for (const Case& c : cases) {
    WindowDoor t;
    t.f.line().speed = c.speed;
    t.p.size = c.size;
    t.p.transferred = c.transferred;
    t.p.ticks = c.ticks;
    t.p.start = c.start;
    t.p.errors = c.errors;
    t.p.estimate_for_size = c.estimate_size;
    t.p.estimate_for_rest = c.estimate_rest;
    TransferStatus(t.f.door, t.p, true, false);
    TransferStatus(t.f.door, t.p, false, false);
    EXPECT_EQ(t.Row(4, 18, 17 + static_cast<int>(c.estimated.size())), c.estimated) << c.what;
    EXPECT_EQ(t.Row(5, 18, 17 + static_cast<int>(c.elapsed.size())), c.elapsed) << c.what;
    EXPECT_EQ(t.Row(6, 18, 17 + static_cast<int>(c.remaining_time.size())), c.remaining_time)
        << c.what;
    EXPECT_EQ(t.Row(4, 24, 37), " FileSize\xc4\xc4--:") << c.what;
    EXPECT_EQ(t.Row(4, 38, 45), c.file_size) << c.what;
    EXPECT_EQ(t.Row(5, 38, 45), c.bytes) << c.what;
    EXPECT_EQ(t.Row(6, 38, 45), c.rest) << c.what;
    EXPECT_EQ(t.Row(4, 69, 73), c.cps) << c.what;
    EXPECT_EQ(t.Row(5, 69, 73), c.efficiency) << c.what;
    EXPECT_EQ(t.Row(6, 69, 73), c.errors_text) << c.what;
    EXPECT_EQ(t.Row(4, 74, 80), " CPS   ") << c.what;  // the labels stay
  }
}

TEST_F(WindowTest, ShortNameFillsTheFieldAndLeavesTheNextRow) {
  TransferStatus(f.door, p, true, false);
  const std::string line3 = Row(3);
  TransferStatus(f.door, p, false, false);
  EXPECT_EQ(Row(2, 1, 79), " FileName-:A.ZIP" + std::string(63, ' '));
  EXPECT_EQ(Row(3), line3);
  p.name = std::string(90, 'N');
  TransferStatus(f.door, p, false, false);
  EXPECT_EQ(Row(2, 12, 79), std::string(68, 'N'));
  EXPECT_EQ(Row(3), line3);
}

TEST_F(WindowTest, AUtf8NameIsShownInCodePage437) {
  // é has a CP437 form (82h); the em dash has none and is left out.
  p.name = "Caf\xc3\xa9 \xe2\x80\x94.ZIP";
  TransferStatus(f.door, p, true, false);
  TransferStatus(f.door, p, false, false);
  EXPECT_EQ(Row(2, 12, 21), "Caf\x82 .ZIP ");
}

TEST_F(WindowTest, ProgressBar) {
  struct Step {
    std::int32_t size, transferred;
    std::string bar;  // window row 8, columns 4..77
  };
  // One file of 1000 bytes, then an empty one, then a second file that starts below
  // where the first ended: its bar starts empty again.
  const Step steps[] = {
      {1000, 0, kShades},
      {1000, 500, std::string(37, '\xdb') + std::string(37, '\xb1')},
      {1000, 1000, std::string(74, '\xdb')},
      {0, 0, kShades},
      {0, 0, kShades},
  };
  TransferStatus(f.door, p, true, false);
  for (const Step& s : steps) {
    p.size = s.size;
    p.transferred = s.transferred;
    TransferStatus(f.door, p, false, false);
    EXPECT_EQ(Row(8, 4, 77), s.bar) << s.size << " " << s.transferred;
  }
  TransferStatus(f.door, p, false, true);

  // The next send in the same run: LastTransferred is carried over.
  p.size = 1000;
  p.transferred = 1000;
  TransferStatus(f.door, p, true, false);
  TransferStatus(f.door, p, false, false);
  TransferStatus(f.door, p, false, true);
  EXPECT_EQ(f.door.send_window.LastTransferred, 1000);
  p.size = 5000;
  p.transferred = 10;
  TransferStatus(f.door, p, true, false);
  // A bar left full by the last file would show 74 blocks; it is redrawn empty first.
  f.door.console.PlaceCursor(4, 10);
  for (int i = 0; i < 74; ++i) f.door.console.PutChar(0xdb);
  TransferStatus(f.door, p, false, false);
  EXPECT_EQ(Row(8, 4, 77), kShades);
}

std::vector<Cell> Cells(const LocalConsole& c) {
  std::vector<Cell> cells;
  for (int row = 1; row <= c.Rows(); ++row) {
    for (int col = 1; col <= 80; ++col) cells.push_back(c.At(col, row));
  }
  return cells;
}

TEST_F(WindowTest, ScreenCursorAndColourExactlyAsBefore) {
  LocalConsole& c = f.door.console;
  c.MoveCursor(7, 9);
  c.SetTextAttribute(0x1E);
  const std::vector<Cell> before = Cells(c);
  p.size = 300;
  p.transferred = 100;
  for (bool status_page_meanwhile : {false, true}) {
    TransferStatus(f.door, p, true, false);
    TransferStatus(f.door, p, false, false);
    // A status page drawn meanwhile (F2) draws into the bar rows and saves the cursor.
    if (status_page_meanwhile) ShowStatusPage(f.door, 2);
    TransferStatus(f.door, p, false, false);
    TransferStatus(f.door, p, false, true);
    const std::vector<Cell> after = Cells(c);
    if (status_page_meanwhile) {
      // The bar rows show page 2 now; everything below is as before.
      EXPECT_TRUE(std::equal(before.begin() + 160, before.end(), after.begin() + 160));
    } else {
      EXPECT_TRUE(before == after);
    }
    EXPECT_EQ(c.CursorX(), 7);
    EXPECT_EQ(c.CursorY(), 9);
    EXPECT_EQ(c.TextAttribute(), 0x1E);
    EXPECT_TRUE(c.CursorVisible());
  }
}

TEST(SendFileTest, NothingIsSentWithoutALineOrAName) {
  testing::TempDir dir;
  dir.WriteFile("A.ZIP", "data");
  {
    FakeDoor f;  // local mode
    EXPECT_FALSE(SendFile(f.door, dir.path() + "A.ZIP"));
  }
  struct Case {
    const char* what;
    std::string keys;
  };
  const Case cases[] = {
      {"ESC after a name", dir.path() + "A.ZIP\x1b"},
      {"no such file", dir.path() + "B.ZIP\r"},
      {"empty name", "\r"},
  };
  for (const Case& c : cases) {
    FakeDoor f;
    f.UseLine();
    f.keyboard.Type(c.keys);
    SendFilePrompt(f.door);
    EXPECT_EQ(f.line().sent, "") << c.what;
    EXPECT_TRUE(f.door.bar.BarShown) << c.what;
  }
}

TEST(SendFileTest, AFileThatCannotBeSentIsNamedOnTheBar) {
  testing::TempDir dir;
  dir.WriteFile("HUGE.BIN", "");
  // 2 GiB, sparse: ZMODEM's counts of the window cannot carry it.
  ASSERT_EQ(::truncate((dir.path() + "HUGE.BIN").c_str(), 1LL << 31), 0);
  FakeDoor f;
  f.UseLine();
  EXPECT_FALSE(SendFile(f.door, dir.path() + "HUGE.BIN"));
  EXPECT_EQ(f.line().sent, "");
  EXPECT_NE(RowText(f.door.console, 1, 1, 80).find("File not sent"), std::string::npos);
  EXPECT_EQ(RowTrimmed(f.door.console, 2), " HUGE.BIN: too big to send (2 GiB or more)");
}

TEST(SendAbortTest, DuringASendOnlyTheLocalKeyboardIsReadAndNothingWaits) {
  struct Case {
    const char* what;
    LocalKey key;
    bool aborts;
  };
  const Case cases[] = {
      {"ESC", {27, 0, false}, true},
      {"a letter", {'x', 0, false}, false},
      {"F1 shows page 1", {0, 0x3B, false}, false},
      {"Alt-G sends no garbage", {0, 0x22, false}, false},
      {"Alt-S clears no screen", {0, 0x1F, false}, false},
      {"Shift-Home rings no bell", {0, 0x47, true}, false},
      {"a second Alt-Z", {0, 0x2C, false}, false},
  };
  for (const Case& c : cases) {
    FakeDoor f;
    f.UseLine();
    f.line().Receive("\x18\x18");  // the receiver's bytes stay for the transfer
    f.door.send_window.Sending = true;
    f.keyboard.keys.push_back(c.key);
    EXPECT_EQ(EscapePressed(f.door), c.aborts) << c.what;
    EXPECT_TRUE(f.keyboard.keys.empty()) << c.what;
    EXPECT_EQ(f.line().input.size(), 2u) << c.what;
    EXPECT_EQ(f.line().sent, "") << c.what;
    EXPECT_EQ(f.door.bar.BarShown, c.key.scan == 0x3B) << c.what;
    // Nothing waiting: false at once.
    EXPECT_FALSE(EscapePressed(f.door)) << c.what;
  }
  // The Shift keys for time, level and flags act.
  FakeDoor f;
  f.UseLine();
  f.door.send_window.Sending = true;
  const int level = f.door.user.SecurityLevel();
  f.keyboard.Press(0x49, true);  // Shift-PgUp: level + 5
  EXPECT_FALSE(EscapePressed(f.door));
  EXPECT_EQ(f.door.user.SecurityLevel(), level + 5);
}

TEST(SendAbortTest, TheEndsOfTheRunAbortTheSendAndWaitForIt) {
  // Ctrl-C, Alt-H and Alt-L end the send first; what they do comes after it.
  struct Case {
    const char* what;
    LocalKey key;
    SendEnd end;
  };
  const Case cases[] = {
      {"Ctrl-C", {3, 0, false}, SendEnd::kBreak},
      {"Alt-H", {0, 0x23, false}, SendEnd::kHangUp},
      {"Alt-L", {0, 0x26, false}, SendEnd::kLockOut},
  };
  for (const Case& c : cases) {
    FakeDoor f;
    f.UseLine();
    f.door.send_window.Sending = true;
    f.keyboard.keys.push_back(c.key);
    EXPECT_TRUE(EscapePressed(f.door)) << c.what;
    EXPECT_EQ(f.door.send_window.EndAfter, c.end) << c.what;
    EXPECT_EQ(f.line().sent, "") << c.what;
    EXPECT_EQ(f.line().hangups, 0) << c.what;
  }
}

}  // namespace
}  // namespace tallyon

#include "sysop/status_bar.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text_helpers.h"
#include "console/console_test_util.h"
#include "console/local_ansi.h"
#include "support/fakes.h"

namespace tallyon {
namespace {

using testing::FakeDoor;
using testing::RowText;
using testing::RowTrimmed;

constexpr std::uint8_t kText = 0x70;       // black on light grey
constexpr std::uint8_t kHighlight = 0x74;  // red on light grey

void Put(UserRecord& u, std::size_t offset, std::string_view text) {
  PutText(u.bytes.data(), u.bytes.size(), offset, 200, text);
}

// A caller with a value in every field the pages show.
void FillCaller(Door& door) {
  UserRecord& u = door.user;
  Put(u, UserRecord::kUserName, "JOHN DOE");
  Put(u, UserRecord::kLocation, "SPRINGFIELD");
  Put(u, UserRecord::kComment, "Likes ANSI");
  Put(u, UserRecord::kLastDate, "03-05-95");
  Put(u, UserRecord::kFirstDate, "01-01-94");
  Put(u, UserRecord::kLastTime, "21:07");
  Put(u, UserRecord::kBirthDate, "07-04-70");
  u.SetSecurityLevel(110);
  PutWord(u.bytes.data(), UserRecord::kFilesUploaded, 12);
  PutLong(u.bytes.data(), UserRecord::kBytesUploaded, 3'500'000);
  PutWord(u.bytes.data(), UserRecord::kMessagesPosted, 7);
  PutWord(u.bytes.data(), UserRecord::kTimesOn, 42);
  PutWord(u.bytes.data(), UserRecord::kFilesDownloaded, 5);
  PutLong(u.bytes.data(), UserRecord::kBytesDownloaded, 12'999'999);
  PutWord(u.bytes.data(), UserRecord::kMessagesReceived, 9);
  PutLong(u.bytes.data(), UserRecord::kUploadWeek, 1234);
  PutLong(u.bytes.data(), UserRecord::kUploadMonth, 56789);
  PutLong(u.bytes.data(), UserRecord::kByteCredit, -20);
  PutLong(u.bytes.data(), UserRecord::kDownloadWeek, 4321);
  PutLong(u.bytes.data(), UserRecord::kDownloadMonth, 98765);
  PutWord(u.bytes.data(), UserRecord::kFileCredit, 0xFFFE);  // -2
  PutLong(u.bytes.data(), UserRecord::kBaudRate, 28800);
  PutWord(u.bytes.data(), UserRecord::kTopUploadCps, 3100);
  PutWord(u.bytes.data(), UserRecord::kTopDownloadCps, 3300);
  PutLong(u.bytes.data(), UserRecord::kLockedRate, 115200);
  door.session.StartTime = door.platform.clock.Time();
  door.session.TimeLimit = 45;
}

struct PageCase {
  int page;
  std::string row1, row2;
};

TEST(StatusBarTest, EveryPageShowsItsTwoRows) {
  const PageCase cases[] = {
      {1,
       " User [JOHN DOE                      ][SPRINGFIELD                   ]  Vip [ ]",
       " Comment [Likes ANSI                                   ]  Help F5-F8   Chat [ ]"},
      {2, " LvL [110] UL(#/Mb) [   12/    3] Posted  [    7] Calls [   42]",
       " Min [ 45] DL(#/Mb) [    5/   12] Recived [    9] Kill User [ ]"},
      {3, " UL Week [       1234]      UL Month [      56789]      Byte Cred [        -20]",
       " DL Week [       4321]      DL Month [      98765]      File Cred [         -2]"},
      {4, " Baud rate  [28800] Top UL CPS [3100] Lastdate [03-05-95] First date [01-01-94]",
       " Lock rate [115200] Top DL CPS [3300] Lasttime [21:07] Birthdate  [07-04-70]"},
      {5, " Alt: [C]hat    Send [G]arbage    [H]ang Up    [Q]uit Door    Clean [S]creen",
       "      [T]ype File    [Z]end File  [J]ump 2 Dos [L]ockout"},
      {6, " Shift: [\x18] Inc Time 1 Min    [\x1a] Inc Time 5 Min    To Inc Acx 5 [Page Up]",
       "        [\x19] Dec Time 1 Min    [\x1b] Dec Time 5 Min    To Dec Acx 5 [Page Down]"},
      {7, " Shift: [Insert] Toggle Vip  User    [Home] Will Send Bell To Wpke User Up ;)",
       "        [Delete] Toggle Kill User    [End]  Toggle 25/43/50 Screen Lines Mode"},
      {8, " [F1]..[F4] Information  [F5] Help: Alt Keys  [F6] Help: Arrow/PgUp/PgDn Keys",
       " [F7] Help: Ins/Home/Del/End Keys  [F9] About Door  [F10] Removes The Bar"},
      {9, "", " \xc4\xc4[ Using QORVEX Version 2.66 ]\xc4\xc4"},
  };
  for (const PageCase& c : cases) {
    FakeDoor f;
    FillCaller(f.door);
    ShowStatusPage(f.door, c.page);
    EXPECT_EQ(RowTrimmed(f.door.console, 1), c.row1) << "page " << c.page;
    EXPECT_EQ(RowTrimmed(f.door.console, 2), c.row2) << "page " << c.page;
    // The whole of both rows takes the bar's background, the row ends included.
    EXPECT_EQ(f.door.console.At(80, 1).attr, kText) << "page " << c.page;
    EXPECT_EQ(f.door.console.At(80, 2).attr, kText) << "page " << c.page;
    EXPECT_EQ(f.door.bar.BarPage, c.page);
    EXPECT_TRUE(f.door.bar.BarShown);
    EXPECT_FALSE(f.door.bar.BarHighlightOn);
    EXPECT_EQ(f.door.console.Window(), (TextWindow{1, 3, 80, 25}));
    EXPECT_TRUE(f.screen.stream.empty()) << "page " << c.page;  // nothing for a pipe
  }
}

// The attribute of each column of a row as a string: 't' text colour, 'h' highlight.
std::string AttributeMap(const LocalConsole& c, int row, int to) {
  std::string map;
  for (int col = 1; col <= to; ++col) {
    std::uint8_t a = c.At(col, row).attr;
    map.push_back(a == kText ? 't' : a == kHighlight ? 'h' : '?');
  }
  return map;
}

TEST(StatusBarTest, FieldsBetweenCaretsAreHighlighted) {
  FakeDoor f;
  FillCaller(f.door);
  ShowStatusPage(f.door, 2);
  // " LvL [110] UL(#/Mb) [   12/    3]"
  EXPECT_EQ(AttributeMap(f.door.console, 1, 33), "tttttthhhtttttttttttthhhhhthhhhht");
  ShowStatusPage(f.door, 9);
  // " ──[ Using QORVEX Version 2.66 ]──"
  EXPECT_EQ(AttributeMap(f.door.console, 2, 37), "ttth" + std::string(7, 't') + "hhhhhh" +
                                                     std::string(14, 't') + "h" + "ttttt");
  EXPECT_EQ(RowText(f.door.console, 1), std::string(80, ' '));
}

TEST(StatusBarTest, MarkersShowTheCallersFlags) {
  struct {
    int page;
    std::size_t flag;
    int column, row;
    std::uint8_t attr;
  } cases[] = {
      {1, UserRecord::kVipFlag, 78, 1, 0xFA},
      {1, UserRecord::kChatFlag, 78, 2, 0xFC},
      {2, UserRecord::kKillFlag, 62, 2, 0xFC},
  };
  for (const auto& c : cases) {
    FakeDoor f;
    FillCaller(f.door);
    ShowStatusPage(f.door, c.page);
    EXPECT_EQ(f.door.console.At(c.column, c.row).ch, ' ');
    PutByte(f.door.user.bytes.data(), c.flag, 1);
    ShowStatusPage(f.door, c.page);
    EXPECT_EQ(f.door.console.At(c.column, c.row), (Cell{kBarMarker, c.attr}));
    // Only that marker: the other row's brackets stay empty.
    const int other = c.row == 1 ? 2 : 1;
    EXPECT_NE(f.door.console.At(c.column, other).ch, kBarMarker);
  }
}

TEST(StatusBarTest, NegativeTimeAndWideLevelAreWrittenWhole) {
  FakeDoor f;
  FillCaller(f.door);
  f.door.session.TimeLimit = -5;
  f.door.user.SetSecurityLevel(1000);
  ShowStatusPage(f.door, 2);
  EXPECT_EQ(RowText(f.door.console, 2, 1, 10), " Min [ -5]");
  EXPECT_EQ(RowText(f.door.console, 1, 1, 12), " LvL [1000] ");
  EXPECT_EQ(RowTrimmed(f.door.console, 1),
            " LvL [1000] UL(#/Mb) [   12/    3] Posted  [    7] Calls [   42]");
}

TEST(StatusBarTest, MonoAdjustsTheColoursOfBarTexts) {
  struct {
    std::uint8_t fg, bg, attr;
  } cases[] = {
      {0x8A, 15, 0x8F}, {0x8C, 15, 0x8F}, {4, 15, 0x07},  {0, 2, 0x07},   {9, 1, 0x0F},
      {15, 4, 0x0F},    {0x83, 3, 0x87},  {0x87, 3, 0x87}, {0x8F, 0, 0x8F}, {0x85, 7, 0xF0},
      {0x80, 7, 0x70},  {3, 7, 0x70},
  };
  for (const auto& c : cases) {
    FakeDoor f;
    f.door.session.Mono = true;
    PutBarText(f.door, c.fg, c.bg, 5, 1, "x");
    EXPECT_EQ(f.door.console.At(5, 1).attr, c.attr) << int{c.fg} << " on " << int{c.bg};
  }
  FakeDoor colour;
  PutBarText(colour.door, 0x8A, 15, 5, 1, "x");
  EXPECT_EQ(colour.door.console.At(5, 1).attr, 0xFA);
}

TEST(StatusBarTest, PutBarTextStaysOnTheBarRows) {
  const struct {
    int column, row;
  } outside[] = {{0, 1}, {81, 1}, {5, 0}, {5, 3}};
  for (const auto& p : outside) {
    FakeDoor f;
    PutBarText(f.door, 4, 15, p.column, p.row, "x");
    for (int row = 1; row <= 4; ++row) {
      EXPECT_EQ(testing::RowTrimmed(f.door.console, row), "") << p.column << "," << p.row;
    }
  }
  FakeDoor f;
  f.door.console.MoveCursor(12, 9);
  f.door.console.SetTextAttribute(0x1E);
  PutBarText(f.door, 4, 15, 79, 2, "ab");
  EXPECT_EQ(RowText(f.door.console, 2, 79, 80), "ab");
  EXPECT_EQ(f.door.console.CursorX(), 12);
  EXPECT_EQ(f.door.console.CursorY(), 9);
  EXPECT_EQ(f.door.console.TextAttribute(), 0x1E);
}

// Whatever the host's record holds, a page draws rows 1 and 2 only: control bytes
// are glyphs in their cells, too long a text is cut at column 80.
TEST(StatusBarTest, ControlBytesAndLongTextsStayOnTheBarRows) {
  const std::string long_date(40, '9');
  const struct {
    int page;
    std::string row1, row2;
  } cases[] = {
      {1, " User [JOHN DOE                      ][SPRINGFIELD                   ]  Vip [ ]",
       " Comment [Two\r\nlines\a\b\x1b[2J" + testing::Blanks(45 - 16) +
           "]  Help F5-F8   Chat [ ]"},
      {4, " Baud rate  [28800] Top UL CPS [3100] Lastdate [",
       " Lock rate [115200] Top DL CPS [3300] Lasttime [21:07] Birthdate  [07-04-70]"},
  };
  for (const auto& c : cases) {
    for (bool bar_shown_before : {false, true}) {
      FakeDoor f;
      FillCaller(f.door);
      Put(f.door.user, UserRecord::kComment, "Two\r\nlines\a\b\x1b[2J");
      Put(f.door.user, UserRecord::kLastDate, long_date);  // runs over the dates after it
      Put(f.door.user, UserRecord::kBirthDate, "07-04-70");
      ASSERT_EQ(f.door.user.LastDate().size(), 40u);
      if (bar_shown_before) ShowStatusPage(f.door, 5);
      testing::FillLetters(f.door.console);
      f.door.console.MoveCursor(6, 9);
      f.door.console.SetTextAttribute(0x1E);
      const int screen_row = f.door.console.ScreenRow();
      ShowStatusPage(f.door, c.page);
      const std::string row1 =
          c.page == 4 ? (c.row1 + f.door.user.LastDate()).substr(0, 80) : c.row1;
      EXPECT_EQ(RowTrimmed(f.door.console, 1), row1) << "page " << c.page;
      EXPECT_EQ(RowTrimmed(f.door.console, 2), c.row2) << "page " << c.page;
      for (int row = 3; row <= 25; ++row) {
        EXPECT_EQ(RowText(f.door.console, row), std::string(80, static_cast<char>('A' + row - 1)))
            << "page " << c.page << " row " << row;
      }
      EXPECT_EQ(f.door.console.ScreenRow(), screen_row);
      EXPECT_EQ(f.door.console.ScreenColumn(), 6);
      EXPECT_EQ(f.door.console.TextAttribute(), 0x1E);
      EXPECT_EQ(f.door.console.Window(), (TextWindow{1, 3, 80, 25}));
      EXPECT_TRUE(f.screen.tones.empty()) << "page " << c.page;  // a BEL is a glyph here
    }
  }
  // A field text too long for its place is cut at column 80 too.
  FakeDoor f;
  testing::FillLetters(f.door.console);
  PutBarText(f.door, 4, 15, 78, 2, "abc\r\n");
  EXPECT_EQ(RowText(f.door.console, 2, 77, 80), "Bab" "c");
  EXPECT_EQ(RowText(f.door.console, 3), std::string(80, 'C'));
}

TEST(StatusBarTest, CursorKeepsItsScreenRow) {
  struct {
    int row_before, screen_row_after;
  } cases[] = {{10, 10}, {25, 25}, {3, 3}, {2, 3}, {1, 3}};
  for (const auto& c : cases) {
    FakeDoor f;
    f.door.console.MoveCursor(7, c.row_before);
    f.door.console.SetTextAttribute(0x1E);
    ShowStatusPage(f.door, 5);
    const int expected_column = c.row_before <= 2 ? 1 : 7;
    EXPECT_EQ(f.door.console.ScreenRow(), c.screen_row_after) << c.row_before;
    EXPECT_EQ(f.door.console.ScreenColumn(), expected_column) << c.row_before;
    EXPECT_EQ(f.door.console.TextAttribute(), 0x1E);
    EXPECT_TRUE(f.door.console.CursorVisible());
  }
}

TEST(StatusBarTest, SecondPageKeepsTheWindowAndF10WidensIt) {
  FakeDoor f;
  FillCaller(f.door);
  f.door.console.MoveCursor(4, 10);
  ShowStatusPage(f.door, 2);
  ShowStatusPage(f.door, 2);
  EXPECT_EQ(f.door.console.Window(), (TextWindow{1, 3, 80, 25}));
  EXPECT_EQ(f.door.console.ScreenRow(), 10);
  f.door.console.SetTextAttribute(0x1E);
  ShowStatusPage(f.door, 10);
  EXPECT_FALSE(f.door.bar.BarShown);
  EXPECT_EQ(f.door.bar.BarPage, 2);
  EXPECT_EQ(f.door.console.Window(), (TextWindow{1, 1, 80, 25}));
  EXPECT_EQ(f.door.console.ScreenRow(), 10);
  EXPECT_EQ(f.door.console.ScreenColumn(), 4);
  // The rows are cleared in the attribute in use, not the bar's.
  EXPECT_EQ(RowText(f.door.console, 1), std::string(80, ' '));
  EXPECT_EQ(f.door.console.At(40, 2).attr, 0x1E);
  // F10 again does nothing; F2 narrows the window once more.
  ShowStatusPage(f.door, 10);
  EXPECT_EQ(f.door.console.ScreenRow(), 10);
  ShowStatusPage(f.door, 2);
  EXPECT_EQ(f.door.console.Window(), (TextWindow{1, 3, 80, 25}));
  EXPECT_EQ(f.door.console.ScreenRow(), 10);
  // Numbers outside 1..10 do nothing.
  ShowStatusPage(f.door, 0);
  ShowStatusPage(f.door, 11);
  EXPECT_EQ(f.door.bar.BarPage, 2);
}

TEST(StatusBarTest, ClearScreenStaysInsideTheWindow) {
  FakeDoor f;
  FillCaller(f.door);
  ShowStatusPage(f.door, 1);
  const std::string bar1 = RowText(f.door.console, 1);
  for (char ch : std::string("hello\r\n\x1b[2J")) f.door.ansi.ShowLocalChar(static_cast<std::uint8_t>(ch));
  EXPECT_EQ(RowText(f.door.console, 1), bar1);
  EXPECT_EQ(RowTrimmed(f.door.console, 3), "");
  EXPECT_EQ(f.door.console.ScreenRow(), 3);
  // Scrolling stays below the bar too.
  for (int i = 0; i < 30; ++i) f.door.console.PutChar('\n');
  EXPECT_EQ(RowText(f.door.console, 1), bar1);
}

}  // namespace
}  // namespace tallyon

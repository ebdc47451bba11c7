#include "console/local_console.h"

#include <gtest/gtest.h>

#include "console_test_util.h"

namespace tallyon::testing {
namespace {

class LocalConsoleTest : public ::testing::Test {
 protected:
  void Put(std::string_view bytes) {
    for (char b : bytes) console.PutChar(static_cast<std::uint8_t>(b));
  }
  LocalConsole console;
  RecordingSpeaker speaker;
};

TEST_F(LocalConsoleTest, DrawsEveryOtherByteAsGlyphWithTextAttribute) {
  console.SetTextAttribute(0x1E);
  Put(std::string("a\t\0\x1b\xc4", 5));
  EXPECT_EQ(RowText(console, 1, 1, 5), std::string("a\t\0\x1b\xc4", 5));
  for (int col = 1; col <= 5; ++col) EXPECT_EQ(console.At(col, 1).attr, 0x1E) << col;
  EXPECT_EQ(console.CursorX(), 6);
  EXPECT_EQ(console.CursorY(), 1);
}

TEST_F(LocalConsoleTest, ControlBytesMoveTheCursorWithinTheWindow) {
  struct Case {
    const char* name;
    std::string bytes;
    int x, y;
  };
  const Case cases[] = {
      {"backspace stops at the left edge", "ab\b\b\b\b", 1, 1},
      {"backspace erases nothing", "ab\b", 2, 1},
      {"carriage return", "abc\r", 1, 1},
      {"line feed keeps the column", "abc\n", 4, 2},
      {"wrap past the right edge", std::string(80, 'x') + "y", 2, 2},
      {"exactly 80 leaves the cursor on the next row", std::string(80, 'x'), 1, 2},
  };
  for (const Case& c : cases) {
    LocalConsole fresh;
    for (char b : c.bytes) fresh.PutChar(static_cast<std::uint8_t>(b));
    EXPECT_EQ(fresh.CursorX(), c.x) << c.name;
    EXPECT_EQ(fresh.CursorY(), c.y) << c.name;
  }
  Put("ab\b");
  EXPECT_EQ(RowText(console, 1, 1, 2), "ab");
}

TEST_F(LocalConsoleTest, LineFeedOnLastRowScrollsOnlyTheWindowWithBlankRowInTextAttribute) {
  FillLetters(console);
  console.SetWindow(1, 3, 80, 25);
  console.MoveCursor(5, 23);  // screen row 25
  console.SetTextAttribute(0x1F);
  Put("\n");
  EXPECT_EQ(RowText(console, 1, 1, 3), "AAA");  // status rows untouched
  EXPECT_EQ(RowText(console, 2, 1, 3), "BBB");
  EXPECT_EQ(RowText(console, 3, 1, 3), "DDD");  // row 3 now holds old row 4
  EXPECT_EQ(RowText(console, 24, 1, 3), "YYY");
  EXPECT_EQ(RowText(console, 25), Blanks(80));
  EXPECT_EQ(console.At(1, 25).attr, 0x1F);
  EXPECT_EQ(console.CursorX(), 5);
  EXPECT_EQ(console.CursorY(), 23);
}

TEST_F(LocalConsoleTest, WrapOnLastRowScrollsAndFollowsANarrowWindow) {
  console.SetWindow(11, 5, 20, 6);
  Put("0123456789abcdefghijXY");
  // "0123456789" went to row 5, scrolled away; row 5 has the second run, row 6 the rest.
  EXPECT_EQ(RowText(console, 5, 11, 20), "abcdefghij");
  EXPECT_EQ(RowText(console, 6, 11, 20), "XY        ");
  EXPECT_EQ(RowText(console, 5, 1, 10), Blanks(10));
  EXPECT_EQ(console.CursorX(), 3);
  EXPECT_EQ(console.CursorY(), 2);
}

TEST_F(LocalConsoleTest, BellSoundsTheTwoToneBeepAndDrawsNothing) {
  console.SetSpeaker(&speaker);
  Put("\a");
  EXPECT_EQ(speaker.tones, (std::vector<std::pair<int, int>>{{400, 150}, {300, 100}}));
  EXPECT_EQ(speaker.offs, 1);
  EXPECT_EQ(console.CursorX(), 1);
  EXPECT_EQ(console.At(1, 1).ch, ' ');
  LocalConsole silent;
  silent.LocalBeep();  // no speaker: nothing happens
}

TEST_F(LocalConsoleTest, ClearWindowAndClearLineEndStayInsideTheWindow) {
  FillLetters(console);
  console.SetWindow(3, 3, 78, 10);
  console.SetTextAttribute(0x40);
  console.MoveCursor(10, 2);
  console.ClearLineEnd();
  EXPECT_EQ(RowText(console, 4), std::string(11, 'D') + Blanks(67) + "DD");
  EXPECT_EQ(console.At(11, 4).attr, 0x07);
  EXPECT_EQ(console.At(12, 4).attr, 0x40);
  EXPECT_EQ(console.CursorX(), 10);
  EXPECT_EQ(console.CursorY(), 2);

  console.ClearWindow();
  EXPECT_EQ(RowText(console, 2), std::string(80, 'B'));
  EXPECT_EQ(RowText(console, 3), "CC" + Blanks(76) + "CC");
  EXPECT_EQ(RowText(console, 10), "JJ" + Blanks(76) + "JJ");
  EXPECT_EQ(RowText(console, 11), std::string(80, 'K'));
  EXPECT_EQ(console.At(40, 7).attr, 0x40);
  EXPECT_EQ(console.ScreenColumn(), 3);
  EXPECT_EQ(console.ScreenRow(), 3);
}

TEST_F(LocalConsoleTest, MoveCursorIsWindowRelativeAndIgnoresPlacesOutside) {
  console.SetWindow(1, 3, 80, 25);
  console.MoveCursor(5, 10);
  EXPECT_EQ(console.ScreenColumn(), 5);
  EXPECT_EQ(console.ScreenRow(), 12);
  const std::pair<int, int> outside[] = {{0, 1}, {1, 0}, {81, 1}, {1, 24}, {-5, 3}};
  for (auto [x, y] : outside) {
    console.MoveCursor(x, y);
    EXPECT_EQ(console.CursorX(), 5) << x << "," << y;
    EXPECT_EQ(console.CursorY(), 10) << x << "," << y;
  }
  console.MoveCursor(80, 23);
  EXPECT_EQ(console.ScreenRow(), 25);
}

TEST_F(LocalConsoleTest, SetWindowIgnoresBadWindows) {
  struct Case {
    int l, t, r, b;
    bool taken;
  };
  const Case cases[] = {
      {1, 3, 80, 25, true}, {10, 5, 9, 6, false}, {1, 6, 80, 5, false},
      {0, 1, 80, 25, false}, {1, 1, 81, 25, false}, {1, 1, 80, 26, false},
      {5, 5, 5, 5, true},
  };
  for (const Case& c : cases) {
    LocalConsole fresh;
    fresh.MoveCursor(7, 7);
    fresh.SetWindow(c.l, c.t, c.r, c.b);
    if (c.taken) {
      EXPECT_EQ(fresh.Window(), (TextWindow{c.l, c.t, c.r, c.b}));
      EXPECT_EQ(fresh.ScreenColumn(), c.l);
      EXPECT_EQ(fresh.ScreenRow(), c.t);
    } else {
      EXPECT_EQ(fresh.Window(), (TextWindow{1, 1, 80, 25})) << c.l << c.t << c.r << c.b;
      EXPECT_EQ(fresh.CursorX(), 7);
    }
  }
  LocalConsole tall(50);
  tall.SetWindow(1, 3, 80, 50);
  EXPECT_EQ(tall.Window().bottom, 50);
}

TEST_F(LocalConsoleTest, PlacedCursorDrawsOutsideTheWindowButWrapsByTheWindow) {
  console.SetWindow(1, 3, 80, 25);
  console.PlaceCursor(79, 1);
  Put("ab");
  EXPECT_EQ(RowText(console, 1, 79, 80), "ab");
  // Past the window's right edge: the left edge of the next row.
  EXPECT_EQ(console.ScreenColumn(), 1);
  EXPECT_EQ(console.ScreenRow(), 2);
  Put("\r");
  EXPECT_EQ(console.ScreenColumn(), 1);
  console.PlaceCursor(81, 1);  // off the screen: drawing there changes nothing
  const auto revision = console.Revision();
  Put("z");
  EXPECT_EQ(console.Revision(), revision);
  EXPECT_EQ(console.ScreenColumn(), 1);
  EXPECT_EQ(console.ScreenRow(), 2);
}

// PutText draws runs in one pass; the grid, cursor, revisions and scrolls it leaves
// are those of PutChar byte by byte, up to the first byte that stops it. The cases
// cross window edges, start from cursors placed left of, past and off the screen,
// and redraw what is already there (no revision for an unchanged row).
TEST_F(LocalConsoleTest, PutTextLeavesWhatPutCharLeaves) {
  struct Case {
    const char* name;
    TextWindow window;
    int column, row;  // placed, screen coordinates
    std::string text;
    bool letters = false;  // start from rows of letters (A, B, ...) in 07h
    std::uint8_t attr = 0x1E;
  };
  const std::string long_run(200, '\xdb');
  const std::vector<Case> cases = {
      {"a run along a row", {1, 1, 80, 25}, 1, 1, "plain text"},
      {"a run over the right edge", {1, 1, 80, 25}, 75, 1, "0123456789"},
      {"runs that wrap and scroll", {1, 3, 80, 25}, 1, 24, long_run},
      {"a narrow window", {20, 8, 30, 10}, 20, 8, long_run},
      {"a single cell", {80, 25, 80, 25}, 80, 25, "abc"},
      {"controls inside runs", {1, 1, 80, 25}, 70, 2, "ab\rcd\x08\x08" "ef\ngh\x07ij\x0b" "k"},
      {"stops at the stop byte", {1, 1, 80, 25}, 1, 1, std::string("ab\x1b[0mcd")},
      {"left of the window", {20, 8, 60, 12}, 5, 8, "0123456789012345678901234567890123456789"},
      {"past the window's right edge", {20, 8, 60, 12}, 70, 9, "xyz"},
      {"partly past the screen's right edge", {1, 1, 80, 25}, 79, 5, "0123456789"},
      {"left of the screen", {1, 1, 80, 25}, -3, 5, "0123456789"},
      {"below the screen", {1, 1, 80, 25}, 10, 27, "0123456789"},
      {"above the screen", {1, 3, 80, 25}, 10, -1, "0123456789"},
      {"the same letters again", {1, 1, 80, 25}, 1, 1, std::string(80, 'A') + "BBx", true, 0x07},
  };
  std::array<bool, 256> stops{};
  stops[0x1b] = true;
  for (const Case& c : cases) {
    LocalConsole by_text, by_char;
    for (LocalConsole* one : {&by_text, &by_char}) {
      if (c.letters) FillLetters(*one);
      one->SetWindow(c.window.left, c.window.top, c.window.right, c.window.bottom);
      one->SetTextAttribute(c.attr);
      one->PlaceCursor(c.column, c.row);
    }
    ASSERT_EQ(by_text.Revision(), by_char.Revision());
    const std::uint64_t start = by_text.Revision();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.text.data());
    const std::size_t drawn = by_text.PutText(bytes, c.text.size(), stops);
    std::size_t expected = 0;
    while (expected < c.text.size() && !stops[bytes[expected]]) by_char.PutChar(bytes[expected++]);
    EXPECT_EQ(drawn, expected) << c.name;
    EXPECT_EQ(by_text.ScreenColumn(), by_char.ScreenColumn()) << c.name;
    EXPECT_EQ(by_text.ScreenRow(), by_char.ScreenRow()) << c.name;
    EXPECT_EQ(by_text.ScrollCount(), by_char.ScrollCount()) << c.name;
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        ASSERT_EQ(by_text.At(col, row), by_char.At(col, row)) << c.name << " at " << col << "," << row;
      }
      // A row is newer than the start exactly where PutChar made it so.
      EXPECT_EQ(by_text.RowRevision(row) > start, by_char.RowRevision(row) > start)
          << c.name << ", row " << row;
    }
  }
}

TEST_F(LocalConsoleTest, RevisionCountsRealChangesPerRow) {
  const auto start = console.Revision();
  console.SetCell(1, 4, Cell{' ', 0x07});  // same as before
  EXPECT_EQ(console.Revision(), start);
  console.MoveCursor(3, 4);
  Put("x");
  EXPECT_GT(console.Revision(), start);
  EXPECT_EQ(console.RowRevision(4), console.Revision());
  EXPECT_LE(console.RowRevision(5), start);
  EXPECT_EQ(console.RowRevision(0), 0u);
}

TEST_F(LocalConsoleTest, ScrollsAreLoggedWithTheirWindow) {
  console.SetWindow(1, 3, 80, 25);
  console.MoveCursor(1, 23);
  Put("\n\n");
  EXPECT_EQ(console.ScrollCount(), 2u);
  TextWindow region;
  ASSERT_TRUE(console.ScrollRegion(1, &region));
  EXPECT_EQ(region, (TextWindow{1, 3, 80, 25}));
  EXPECT_FALSE(console.ScrollRegion(2, &region));
  for (int i = 0; i < LocalConsole::kScrollLog; ++i) Put("\n");
  EXPECT_FALSE(console.ScrollRegion(1, &region));
  EXPECT_TRUE(console.ScrollRegion(console.ScrollCount() - 1, &region));
}

TEST_F(LocalConsoleTest, SetRowsActsLikeAModeSet) {
  console.SetWindow(1, 3, 80, 25);
  console.SetTextAttribute(0x1E);
  Put("hello");
  const auto generation = console.Generation();
  console.SetRows(50);
  EXPECT_EQ(console.Rows(), 50);
  EXPECT_EQ(console.Window(), (TextWindow{1, 1, 80, 50}));
  EXPECT_EQ(console.TextAttribute(), 0x07);
  EXPECT_EQ(RowText(console, 3), Blanks(80));
  EXPECT_EQ(console.At(1, 50), (Cell{' ', 0x07}));
  EXPECT_NE(console.Generation(), generation);
  EXPECT_EQ(console.At(1, 51), (Cell{}));  // off the screen
}

}  // namespace
}  // namespace tallyon::testing

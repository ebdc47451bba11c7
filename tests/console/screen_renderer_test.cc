#include "console/screen_renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "base/cp437.h"
#include "console/local_ansi.h"
#include "console/local_console.h"
#include "platform/model_terminal.h"

namespace tallyon::testing {
namespace {

constexpr const char* kStart = "\x1b[0m\x1b[r\x1b[H\x1b[2J";

std::string Frame(ScreenRenderer& renderer, const LocalConsole& console, TerminalShape shape) {
  std::string out;
  renderer.Render(console, shape, out);
  return out;
}

// Small terminals keep the bytes short enough to be written out in full.
TEST(ScreenRendererTest, FramesAreTheExactDifference) {
  LocalConsole console;
  LocalAnsi ansi(console);
  ScreenRenderer renderer;
  const TerminalShape tiny{2, 4, false};
  ansi.ShowLocal("hi");
  EXPECT_EQ(Frame(renderer, console, tiny),
            std::string(kStart) + "\x1b[1;1H\x1b[0;37;40mhi  \x1b[2;1H    \x1b[1;3H\x1b[?25h");
  EXPECT_EQ(Frame(renderer, console, tiny), "");  // nothing changed, nothing sent

  console.SetCell(2, 2, Cell{'x', 0x1E});  // bright yellow on blue
  EXPECT_EQ(Frame(renderer, console, tiny), "\x1b[2;2H\x1b[93;44mx\x1b[1;3H");

  console.SetCell(3, 2, Cell{0xC4, 0x9E});  // the same colours blinking: only SGR 5 added
  console.HideCursor();
  EXPECT_EQ(Frame(renderer, console, tiny), "\x1b[2;3H\x1b[5m\xE2\x94\x80\x1b[?25l");

  console.SetCell(4, 2, Cell{'y', 0x1E});  // blink off needs the full SGR
  console.ShowCursor();
  EXPECT_EQ(Frame(renderer, console, tiny), "\x1b[0;93;44my\x1b[1;3H\x1b[?25h");
}

TEST(ScreenRendererTest, CursorMovesAlongARowOverBlanksOrByCuf) {
  LocalConsole console;
  ScreenRenderer renderer;
  const TerminalShape shape{1, 20, false};
  Frame(renderer, console, shape);
  console.SetCell(2, 1, Cell{'a', 0x07});
  console.SetCell(5, 1, Cell{'b', 0x07});   // two unchanged blanks between: drawn again
  console.SetCell(15, 1, Cell{'c', 0x07});  // nine between: CUF
  // The cursor stood at 1,1: one blank takes it to column 2.
  EXPECT_EQ(Frame(renderer, console, shape), " a  b\x1b[9Cc\x1b[1;1H");
}

TEST(ScreenRendererTest, WindowScrollsBecomeTerminalScrolls) {
  LocalConsole console;
  LocalAnsi ansi(console);
  ScreenRenderer renderer;
  const TerminalShape shape{25, 80, false};
  console.SetWindow(1, 3, 80, 25);
  Frame(renderer, console, shape);
  ansi.ShowLocal("\x1b[23;1H\n\n");  // two scrolls of rows 3 to 25
  const std::string out = Frame(renderer, console, shape);
  EXPECT_EQ(out.substr(0, 14), "\x1b[3;25r\x1b[2S\x1b[r");
  // Only the two rows scrolled in are drawn again, blank.
  EXPECT_EQ(out.substr(14), "\x1b[24;1H" + std::string(80, ' ') + "\x1b[25;1H" +
                                std::string(80, ' ') + "\x1b[25;1H");
}

TEST(ScreenRendererTest, MonoGetsBoldAndReverseAndHiddenTextStaysBlank) {
  LocalConsole console;
  ScreenRenderer renderer;
  const TerminalShape mono{1, 3, true};
  console.SetCell(1, 1, Cell{'A', 0x0F});
  console.SetCell(2, 1, Cell{'B', 0x70});
  console.SetCell(3, 1, Cell{'C', 0x11});
  EXPECT_EQ(Frame(renderer, console, mono),
            std::string(kStart) + "\x1b[1;1H\x1b[0;1mA\x1b[0;7mB\x1b[0m \x1b[1;1H\x1b[?25h");
}

TEST(ScreenRendererTest, ANewShapeOrRowCountStartsOver) {
  LocalConsole console;
  ScreenRenderer renderer;
  Frame(renderer, console, TerminalShape{1, 2, false});
  EXPECT_EQ(Frame(renderer, console, TerminalShape{1, 3, false}),
            std::string(kStart) + "\x1b[1;1H\x1b[0;37;40m   \x1b[1;1H\x1b[?25h");
  console.SetRows(50);
  EXPECT_EQ(Frame(renderer, console, TerminalShape{1, 3, false}).substr(0, 14), kStart);
  renderer.Forget();
  EXPECT_EQ(Frame(renderer, console, TerminalShape{1, 3, false}).substr(0, 14), kStart);
}

TEST(ScreenRendererTest, LeaveParksTheCursorBelowTheLastUsedRow) {
  LocalConsole console;
  LocalAnsi ansi(console);
  ScreenRenderer renderer;
  std::string out;
  renderer.Leave(out);
  EXPECT_EQ(out, "");  // nothing drawn yet: nothing to leave
  ansi.ShowLocal("\x1b[3;1Hthird");
  console.HideCursor();
  Frame(renderer, console, TerminalShape{25, 80, false});
  renderer.Leave(out);
  EXPECT_EQ(out, "\x1b[0m\x1b[r\x1b[3;1H\r\n\x1b[?25h");
  // Afterwards the pen is unknown: the next change sets its colours in full.
  console.SetCell(1, 1, Cell{'z', 0x07});
  EXPECT_EQ(Frame(renderer, console, TerminalShape{25, 80, false}),
            "\x1b[1;1H\x1b[0;37;40mz\x1b[?25l");
}

// The view of a short terminal follows the cursor's row.
TEST(ScreenRendererTest, AShortTerminalShowsTheRowsAroundTheCursor) {
  LocalConsole console;
  ScreenRenderer renderer;
  const TerminalShape shape{2, 1, false};
  console.SetCell(1, 24, Cell{'p', 0x07});
  console.SetCell(1, 25, Cell{'q', 0x07});
  Frame(renderer, console, shape);
  console.PlaceCursor(1, 25);
  // Everything is drawn again from the cursor where it stood, at 1,1.
  EXPECT_EQ(Frame(renderer, console, shape), "p\x1b[2;1Hq\x1b[2;1H");
}

// One grid, several terminals: each renderer keeps its own terminal's state, and one
// that draws seldom gets the merged difference, ending on the same screen.
TEST(ScreenRendererTest, EveryTerminalEndsOnTheGridHoweverOftenItIsDrawn) {
  LocalConsole console;
  LocalAnsi ansi(console);
  ScreenRenderer often, seldom, small;
  ModelTerminal often_term(25, 80), seldom_term(25, 80), small_term(24, 60);
  std::size_t often_bytes = 0, seldom_bytes = 0;
  for (int i = 0; i < 200; ++i) {
    ansi.ShowLocal("\x1b[1;3" + std::to_string(i % 8) + "mline " + std::to_string(i) +
                   (i % 5 == 0 ? "\x1b[5;10H\xB0\xB1\xB2" : "") + "\r\n");
    const std::string frame = Frame(often, console, TerminalShape{25, 80, false});
    often_bytes += frame.size();
    ASSERT_TRUE(often_term.Feed(frame)) << often_term.Error();
    if (i % 50 == 49) {
      const std::string merged = Frame(seldom, console, TerminalShape{25, 80, false});
      seldom_bytes += merged.size();
      ASSERT_TRUE(seldom_term.Feed(merged)) << seldom_term.Error();
      ASSERT_TRUE(small_term.Feed(Frame(small, console, TerminalShape{24, 60, false})));
    }
  }
  EXPECT_LT(seldom_bytes, often_bytes);
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const char32_t want = Cp437ToUnicode(console.At(col, row).ch);
      ASSERT_EQ(often_term.At(col, row).ch, want) << col << "," << row;
      ASSERT_EQ(seldom_term.At(col, row).ch, want) << col << "," << row;
      // Every fifth line sends the cursor back up: the short terminal's view stays
      // at the top.
      if (row <= 24 && col <= 60) {
        ASSERT_EQ(small_term.At(col, row).ch, want) << col << "," << row;
      }
    }
  }
  EXPECT_EQ(seldom_term.CursorRow(), console.ScreenRow());
}

}  // namespace
}  // namespace tallyon::testing

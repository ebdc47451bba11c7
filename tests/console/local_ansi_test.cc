/*
 * Sends text and ANSI escape sequences through LocalAnsi into a LocalConsole, then checks the
 * cells, the cursor, the text attribute and the parser state. The table tests give each case a new
 * console and interpreter, so nothing leaks from one case to the next. Sequences, CursorX and
 * CursorY count from the window's corner, while At and RowText take screen positions. The
 * interpreter keeps its state between calls, so a sequence may be split over several inputs.
 */
#include "console/local_ansi.h"

#include <gtest/gtest.h>

#include <map>

#include "console/local_console.h"
#include "console_test_util.h"

namespace tallyon::testing {
namespace {

std::string Esc(std::string_view rest) { return "\x1b" + std::string(rest); }

// ansi is built on console, so console must stay declared before it. The constructor body runs
// after every member exists, which lets it pass the address of speaker.
struct Fixture {
  explicit Fixture(int rows = 25) : console(rows), ansi(console) { console.SetSpeaker(&speaker); }
  LocalConsole console;
  RecordingSpeaker speaker;
  LocalAnsi ansi;
};

// One run of bytes through the interpreter and what the grid must show after it.
struct GridCase {
  const char* name;
  std::string input;
  int x, y;                            // expected cursor, window-relative
  std::map<int, std::string> rows;     // screen row -> its whole text (80 columns)
  bool letters = false;                // start from rows of letters (A, B, ...)
  TextWindow window{1, 1, 80, 25};     // set before the input
};

std::string Letters(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }
std::string Row(std::string_view start, char fill = ' ') {
  std::string s(start);
  s.resize(80, fill);
  return s;
}

void RunGridCases(const std::vector<GridCase>& cases) {
  for (const GridCase& c : cases) {
    Fixture f;
    // The letters go in before the window is set, so rows outside it hold letters too and show
    // whether an erase strays. SetWindow then puts the cursor at the window's top left corner,
    // where the input starts.
    if (c.letters) FillLetters(f.console);
    f.console.SetWindow(c.window.left, c.window.top, c.window.right, c.window.bottom);
    f.ansi.ShowLocal(c.input);
    EXPECT_EQ(f.console.CursorX(), c.x) << c.name;
    EXPECT_EQ(f.console.CursorY(), c.y) << c.name;
    for (const auto& [row, text] : c.rows) {
      EXPECT_EQ(RowText(f.console, row), text) << c.name << ", row " << row;
    }
    EXPECT_EQ(f.ansi.State(), AnsiState::kText) << c.name;
  }
}

// Keeps screen rows 1 and 2 out of the window and leaves 23 rows, so window row n is screen row n
// + 2.
const TextWindow kBarWindow{1, 3, 80, 25};

// Up and left stop at the edge, while down, right and H ignore a target beyond it. In the bar
// window, 30 down from row 20 would be row 50 of 23, so the cursor stays at 20, but 30 up ends at
// row 1. A count of 0 moves one step, like a missing count.
TEST(LocalAnsiTest, CursorMovement) {
  RunGridCases({
      {"H row;column", Esc("[10;5H"), 5, 10, {}},
      {"H in the window below the bar is screen row 12", Esc("[10;5H") + "x", 6, 10,
       {{12, Row("    x")}}, false, kBarWindow},
      {"f is the same as H", Esc("[3;7f"), 7, 3, {}},
      {"H alone homes", Esc("[5;5H") + Esc("[H"), 1, 1, {}},
      {"zero raised to 1", Esc("[5;5H") + Esc("[0;0H"), 1, 1, {}},
      {"column only", Esc("[;9H"), 9, 1, {}},
      {"past the bottom is ignored", Esc("[5;5H") + Esc("[26;1H"), 5, 5, {}},
      {"past the right is ignored", Esc("[5;5H") + Esc("[1;81H"), 5, 5, {}},
      {"B past the window's bottom stays", Esc("[20;4H") + Esc("[30B"), 4, 20, {}, false,
       kBarWindow},
      {"A past the top stops at row 1", Esc("[20;4H") + Esc("[30A"), 4, 1, {}, false, kBarWindow},
      {"B without parameter moves one", Esc("[B"), 1, 2, {}},
      {"A with 0 moves one", Esc("[5;5H") + Esc("[0A"), 5, 4, {}},
      {"C moves right", Esc("[5C"), 6, 1, {}},
      {"C past the edge stays", Esc("[5C") + Esc("[100C"), 6, 1, {}},
      {"D stops at column 1", Esc("[1;2H") + Esc("[3D"), 1, 1, {}},
      {"D with 0 moves one", Esc("[1;5H") + Esc("[0D"), 4, 1, {}},
      {"s and u", Esc("[4;9H") + Esc("[s") + Esc("[20;1H") + Esc("[u"), 9, 4, {}},
      {"u before any s does nothing", Esc("[4;9H") + Esc("[u"), 9, 4, {}},
      {"modes do nothing and show nothing", "a" + Esc("[=3h") + Esc("[?7l") + "b", 3, 1,
       {{1, Row("ab")}}},
  });
}

// A missing parameter does not mean 0: J alone acts as 2J and K alone erases the whole row, while
// 0J and 0K start at the cursor cell and leave the nine letters before it. 1J and 1K include the
// cursor cell, hence ten blanks and 70 letters. In the bar window cursor row 5 is screen row 7, so
// its letter is G.
TEST(LocalAnsiTest, EraseDisplayAndLine) {
  // Every case starts from a screen of letters with the cursor at column 10, row 5.
  const std::string at = Esc("[5;10H");
  RunGridCases({
      {"2J clears the window only and homes", at + Esc("[2J"), 1, 1,
       {{1, Letters('A', 80)}, {2, Letters('B', 80)}, {3, Row("")}, {25, Row("")}}, true,
       kBarWindow},
      {"J without parameter is 2J", at + Esc("[J"), 1, 1,
       {{2, Letters('B', 80)}, {3, Row("")}, {20, Row("")}}, true, kBarWindow},
      {"0J from the cursor to the end", at + Esc("[0J"), 10, 5,
       {{4, Letters('D', 80)}, {5, Row(Letters('E', 9))}, {6, Row("")}, {25, Row("")}}, true},
      {"0J in the bar window", at + Esc("[0J"), 10, 5,
       {{6, Letters('F', 80)}, {7, Row(Letters('G', 9))}, {8, Row("")}, {25, Row("")}}, true,
       kBarWindow},
      {"1J from the top left to the cursor", at + Esc("[1J"), 10, 5,
       {{1, Row("")}, {4, Row("")}, {5, Blanks(10) + Letters('E', 70)}, {6, Letters('F', 80)}},
       true},
      {"1J keeps the bar rows", at + Esc("[1J"), 10, 5,
       {{2, Letters('B', 80)}, {3, Row("")}, {7, Blanks(10) + Letters('G', 70)}}, true,
       kBarWindow},
      {"3J does nothing", at + Esc("[3J"), 10, 5, {{5, Letters('E', 80)}}, true},
      {"K without parameter erases the whole row", at + Esc("[K"), 10, 5,
       {{4, Letters('D', 80)}, {5, Row("")}, {6, Letters('F', 80)}}, true},
      {"0K from the cursor", at + Esc("[0K"), 10, 5, {{5, Row(Letters('E', 9))}}, true},
      {"1K up to the cursor, cursor cell included", at + Esc("[1K"), 10, 5,
       {{5, Blanks(10) + Letters('E', 70)}}, true},
      {"1K at column 80 clears the whole row", Esc("[5;80H") + Esc("[1K"), 80, 5,
       {{5, Row("")}}, true},
      {"2K", at + Esc("[2K"), 10, 5, {{5, Row("")}}, true},
      {"5K does nothing", at + Esc("[5K"), 10, 5, {{5, Letters('E', 80)}}, true},
  });
}

// Erased cells take the current attribute, which 44 turns from 0x07 into 0x17. 1K blanks cell 1,5
// and 0J blanks 80,25, whereas row 4 lies above both and keeps 0x07.
TEST(LocalAnsiTest, ErasingUsesTheTextAttribute) {
  Fixture f;
  FillLetters(f.console);
  f.ansi.ShowLocal(Esc("[44m") + Esc("[5;10H") + Esc("[1K") + Esc("[0J"));
  EXPECT_EQ(f.console.At(1, 5).attr, 0x17);
  EXPECT_EQ(f.console.At(80, 25).attr, 0x17);
  EXPECT_EQ(f.console.At(80, 4).attr, 0x07);
}

// The ESC is dropped and at most ten bytes after it are drawn: "[123456789" in the long number
// case, which leaves the cursor in column 11. Straight after an ESC, FF and a second ESC are drawn
// as glyphs, so that second ESC starts no sequence. An FF that ends a bracket sequence acts as a
// control byte instead and clears the window.
TEST(LocalAnsiTest, MalformedSequencesAreShownLiterally) {
  RunGridCases({
      {"unknown final", Esc("[5X"), 4, 1, {{1, Row("[5X")}}},
      {"ESC then a letter shows the letter", Esc("Q"), 2, 1, {{1, Row("Q")}}},
      {"two semicolons", Esc("[1;;2H"), 7, 1, {{1, Row("[1;;2H")}}},
      // The sixth ";" is the eleventh byte, so it is not among the echoed ones.
      {"a sixth parameter", Esc("[1;2;3;4;5;6m"), 13, 1, {{1, Row("[1;2;3;4;56m")}}},
      {"only ten bytes after the ESC are kept", Esc("[123456789012Z"), 11, 1,
       {{1, Row("[123456789")}}},
      {"ESC ESC shows the ESC glyph", Esc("\x1b[") , 3, 1, {{1, Row("\x1b[")}}},
      {"ESC then FF shows the FF glyph", Esc("\f"), 2, 1, {{1, Row("\f")}}},
      {"unknown final FF clears the window", "abc" + Esc("[2\f"), 1, 1, {{1, Row("")}}},
      {"TAB is a glyph", "\tx", 3, 1, {{1, Row("\tx")}}},
      {"FF in text clears the window", "abc\fd", 2, 1, {{1, Row("d")}}},
  });
}

TEST(LocalAnsiTest, BellBeepsInTextAndAmongEchoedBytes) {
  const std::pair<const char*, std::string> cases[] = {
      {"text", "\a"}, {"after ESC", Esc("\a")}, {"unknown final", Esc("[5\a")}};
  for (const auto& [name, input] : cases) {
    Fixture f;
    f.ansi.ShowLocal(input);
    EXPECT_EQ(f.speaker.tones, (std::vector<std::pair<int, int>>{{400, 150}, {300, 100}}))
        << name;
    EXPECT_EQ(f.speaker.offs, 1) << name;
  }
}

// The high half of the attribute is the background with blink on top, the low half the foreground
// with bright on top. For 1;33;44 that is 0x1E; 7 swaps the halves to 0xE1 and sets bright again,
// giving 0xE9. 27 swaps back to 0x9E, so undoing a reverse does not restore 0x1E. ANSI and PC
// colours trade their lowest and highest bits: red is 1 in ANSI and 4 on the PC.
TEST(LocalAnsiTest, ColourArithmetic) {
  struct Step {
    std::string seq;
    std::uint8_t attr;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"bright yellow on blue, reversed, unreversed",
       {{"[1;33;44m", 0x1E}, {"[7m", 0xE9}, {"[27m", 0x9E}}},
      {"dark grey then blink", {{"[1;30m", 0x08}, {"[5m", 0x88}}},
      {"hidden then bright", {{"[1;8m", 0x08}}},
      {"missing parameter is bright, not reset", {{"[m", 0x0F}}},
      {"0 resets and clears the flags", {{"[1;5;7m", 0xF8}, {"[0m", 0x07}, {"[31m", 0x04}}},
      {"underline shows as bright", {{"[4m", 0x0F}}},
      {"6 blinks too", {{"[6;32m", 0x82}}},
      {"colours map from ANSI to PC order",
       {{"[31m", 0x04}, {"[34m", 0x01}, {"[36m", 0x03}, {"[33m", 0x06}, {"[41m", 0x46},
        {"[46m", 0x36}, {"[40;37m", 0x07}}},
      {"a reversed colour goes to the other half", {{"[7m", 0x70}, {"[31m", 0x40}}},
      {"unknown values change nothing", {{"[44m", 0x17}, {"[99;3;38m", 0x17}}},
      {"several parameters in order", {{"[0;1;36;41m", 0x4B}}},
  };
  // The steps of a case share one console, so flags carry over: "[0m" must clear bright, blink and
  // reverse, or the 31 after it would not give a plain 0x04.
  for (const Case& c : cases) {
    Fixture f;
    for (const Step& s : c.steps) {
      f.ansi.ShowLocal(Esc(s.seq));
      EXPECT_EQ(f.console.TextAttribute(), s.attr) << c.name << ": " << s.seq;
    }
    EXPECT_EQ(f.console.CursorX(), 1) << c.name;  // nothing drawn
  }
}

TEST(LocalAnsiTest, TextIsDrawnInTheCurrentColour) {
  Fixture f;
  f.ansi.ShowLocal(Esc("[1;33;44m") + "Hi");
  EXPECT_EQ(f.console.At(1, 1), (Cell{'H', 0x1E}));
  EXPECT_EQ(f.console.At(2, 1), (Cell{'i', 0x1E}));
}

TEST(LocalAnsiTest, LineFeedScrollsInABlackRowAndKeepsTheColour) {
  // Row 23 of this window is screen row 25, so the line feed scrolls "last" up to row 24. The new
  // row gets only the low half of the attribute, so 0x1F and later 0x9F both become 0x0F, while
  // the text attribute itself must come back unchanged.
  Fixture f;
  f.console.SetWindow(1, 3, 80, 25);
  f.ansi.ShowLocal(Esc("[1;37;44m") + Esc("[23;1H") + "last\r\n");
  EXPECT_EQ(RowText(f.console, 24, 1, 4), "last");
  EXPECT_EQ(f.console.At(1, 24).attr, 0x1F);
  EXPECT_EQ(f.console.At(1, 25), (Cell{' ', 0x0F}));  // black background, bright kept
  EXPECT_EQ(f.console.TextAttribute(), 0x1F);
  EXPECT_EQ(f.console.CursorY(), 23);
  // Blink goes with the background.
  f.ansi.ShowLocal(Esc("[5m") + "\n");
  EXPECT_EQ(f.console.At(1, 25).attr, 0x0F);
  EXPECT_EQ(f.console.TextAttribute(), 0x9F);
}

// Drawing in the last cell scrolls at once, which moves the x to row 24. Unlike after a line feed,
// the new row keeps the blue background.
TEST(LocalAnsiTest, WrapOnTheLastRowScrollsInTheCurrentColour) {
  Fixture f;
  f.ansi.ShowLocal(Esc("[44m") + Esc("[25;80H") + "x");
  EXPECT_EQ(f.console.At(80, 24), (Cell{'x', 0x17}));
  EXPECT_EQ(f.console.At(1, 25).attr, 0x17);
}

// The state and the bytes collected so far must outlive a call, or the rest of a cut sequence
// would be drawn as text. Each split joins up to 1;31, bright (8) plus red (4), so the x gets
// 0x0C.
TEST(LocalAnsiTest, SequencesSplitAcrossCallsWork) {
  const std::vector<std::vector<std::string>> splits = {
      {"\x1b[1", ";31m"}, {"\x1b", "[1;31m"}, {"\x1b[", "1;", "31", "m"},
      {"\x1b[1;31", "m"}};
  for (const auto& parts : splits) {
    Fixture f;
    for (const std::string& part : parts) f.ansi.ShowLocal(part);
    f.ansi.ShowLocal("x");
    EXPECT_EQ(f.console.At(1, 1), (Cell{'x', 0x0C})) << parts[0] << "|" << parts[1];
  }
  Fixture f;
  for (char c : Esc("[2;3H")) f.ansi.ShowLocalChar(static_cast<std::uint8_t>(c));
  EXPECT_EQ(f.console.CursorX(), 3);
  EXPECT_EQ(f.console.CursorY(), 2);
}

TEST(LocalAnsiTest, ResetReturnsToTextWithNothingPending) {
  Fixture f;
  f.ansi.ShowLocal("\x1b[12;3");
  EXPECT_EQ(f.ansi.State(), AnsiState::kNumber);
  // The five pending bytes are "[12;3"; the ESC itself is not counted.
  EXPECT_EQ(f.ansi.PendingCount(), 5);
  f.ansi.ResetLocalAnsi();
  EXPECT_EQ(f.ansi.State(), AnsiState::kText);
  EXPECT_EQ(f.ansi.PendingCount(), 0);
  f.ansi.ShowLocal("m");  // no longer a final byte
  EXPECT_EQ(RowText(f.console, 1, 1, 1), "m");
  EXPECT_EQ(f.console.TextAttribute(), 0x07);
}

TEST(LocalAnsiTest, StatesFollowTheBytes) {
  struct Case {
    std::string input;
    AnsiState state;
  };
  // A "?" leaves the state at kBracket, and a ";" may come first, in place of a missing first
  // parameter.
  const Case cases[] = {
      {"\x1b", AnsiState::kEscape},   {"\x1b[", AnsiState::kBracket},
      {"\x1b[?", AnsiState::kBracket}, {"\x1b[1", AnsiState::kNumber},
      {"\x1b[1;", AnsiState::kSeparator}, {"\x1b[;", AnsiState::kSeparator},
      {"\x1b[1;2", AnsiState::kNumber}, {"\x1b[1;2m", AnsiState::kText},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.ansi.ShowLocal(c.input);
    EXPECT_EQ(f.ansi.State(), c.state) << c.input.substr(1);
  }
}

TEST(LocalAnsiTest, HugeParametersStayBounded) {
  Fixture f;
  // The targets of H, C and B lie outside the window and are ignored, and A and D stop at row 1
  // and column 1. The cursor is still at 1,1 when the x moves it to column 2.
  f.ansi.ShowLocal(Esc("[99999;99999H") + Esc("[99999A") + Esc("[99999C") + Esc("[99999D") +
                   Esc("[99999B") + "x");
  EXPECT_EQ(f.console.CursorX(), 2);
  EXPECT_EQ(f.console.CursorY(), 1);
}

// A text handed over whole and the same bytes handed over one at a time leave the
// same grid, cursor and colour: plain runs and whole sequences taken in one pass
// behave as their bytes' steps, also where a sequence is echoed or goes unknown.
TEST(LocalAnsiTest, WholeTextsAndSingleBytesGiveTheSameScreen) {
  const char* texts[] = {
      "plain text\r\nnext line\a\x0c after a clear",
      "\x1b[1;33;44mcolour\x1b[0m \x1b[5;31mblink\x1b[7mreverse\x1b[27m",
      "\x1b[10;20Hplaced\x1b[3Aup\x1b[2Cright\x1b[s\x1b[5;5Hx\x1b[u\x1b[Kcut",
      "\x1b[;5Hleading separator \x1b[1;;5m double separator",
      "\x1b[1;2;3;4;5;6m too many \x1b[1234567mlong number \x1b[?25hmode \x1b[=3h",
      "\x1b[2Jcleared \x1b[1;31zunknown final \x1b[5\x01control final",
      "\x1b(not a bracket \x1b[8mhidden\x1b[0m \x1b[40m\r\n\n\nrows",
      "cut inside a sequence \x1b[1;3",
  };
  for (const char* text : texts) {
    Fixture whole, bytes;
    whole.ansi.ShowLocal(text);
    for (const char* c = text; *c != 0; ++c) bytes.ansi.ShowLocalChar(static_cast<std::uint8_t>(*c));
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        // ASSERT ends the test at the first differing cell; EXPECT could report up to 2000 of them
        // for one text.
        ASSERT_EQ(whole.console.At(col, row), bytes.console.At(col, row))
            << text << " at " << col << "," << row;
      }
    }
    EXPECT_EQ(whole.console.ScreenColumn(), bytes.console.ScreenColumn()) << text;
    EXPECT_EQ(whole.console.ScreenRow(), bytes.console.ScreenRow()) << text;
    EXPECT_EQ(whole.console.TextAttribute(), bytes.console.TextAttribute()) << text;
    EXPECT_EQ(whole.ansi.State(), bytes.ansi.State()) << text;
  }
}

}  // namespace
}  // namespace tallyon::testing

#include "console/line_modes.h"

#include <gtest/gtest.h>

#include "console/console_test_util.h"
#include "support/fakes.h"

namespace tallyon {
namespace {

using testing::FakeDoor;
using testing::RowTrimmed;

TEST(LineModesTest, TerminalRowsChooseTheTallMode) {
  struct {
    int terminal_rows;
    bool ega;
    int first, second;
  } cases[] = {
      {0, true, 50, 25},  {60, true, 50, 25}, {50, true, 50, 25},
      {49, true, 43, 25}, {43, true, 43, 25}, {42, false, 25, 25},
      {24, false, 25, 25},
  };
  for (const auto& c : cases) {
    FakeDoor d;
    d.screen.terminal_rows = c.terminal_rows;
    EXPECT_EQ(EgaPresent(d.door), c.ega) << c.terminal_rows;
    EXPECT_EQ(ToggleLineMode(d.door, false, 1), c.ega);
    EXPECT_EQ(d.door.console.Rows(), c.first) << c.terminal_rows;
    EXPECT_FALSE(ToggleLineMode(d.door, c.ega, 1));
    EXPECT_EQ(d.door.console.Rows(), c.second) << c.terminal_rows;
  }
}

TEST(LineModesTest, SwitchClearsKeepsColourAndSetsTheWindow) {
  for (int top : {1, 3}) {
    FakeDoor f;
    f.UseLine();
    f.door.console.MoveCursor(1, 5);
    for (char ch : std::string("text on the screen")) f.door.console.PutChar(static_cast<std::uint8_t>(ch));
    f.door.console.SetTextAttribute(0x1E);
    EXPECT_TRUE(ToggleLineMode(f.door, false, top));
    const LocalConsole& c = f.door.console;
    ASSERT_EQ(c.Rows(), 50);
    EXPECT_EQ(c.TextAttribute(), 0x1E);
    EXPECT_EQ(RowTrimmed(c, 5), "");
    EXPECT_EQ(c.Window(), (TextWindow{1, top, 80, 50}));
    EXPECT_EQ(f.line().sent, "");  // the caller's screen is not touched
    // Text afterwards scrolls inside the window only: a row above it stays.
    f.door.console.SetCell(1, 1, Cell{'B', 0x70});
    for (int i = 0; i < 60; ++i) f.door.console.PutChar('\n');
    EXPECT_EQ(RowTrimmed(c, 1).empty(), top == 1);
    EXPECT_FALSE(ToggleLineMode(f.door, true, top));
    EXPECT_EQ(c.Rows(), 25);
    EXPECT_EQ(c.Window(), (TextWindow{1, top, 80, 25}));
    EXPECT_EQ(c.TextAttribute(), 0x1E);
  }
}

}  // namespace
}  // namespace tallyon

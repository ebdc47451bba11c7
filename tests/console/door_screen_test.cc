/*
 * Checks that ShowLocal interprets ANSI sequences while ConsoleWrite puts their bytes into cells,
 * though both pass the bytes on to the screen's stream unchanged. It also checks that two
 * PresentScreen calls give two presents.
 */
#include "console/door_screen.h"

#include <gtest/gtest.h>

#include "console_test_util.h"
#include "support/fakes.h"

namespace tallyon::testing {
namespace {

TEST(DoorScreenTest, ShowLocalInterpretsAndStreams) {
  FakeDoor f;
  ShowLocal(f.door, "\x1b[1;31mHi");
  ShowLocalChar(f.door, '!');
  EXPECT_EQ(f.screen.stream, "\x1b[1;31mHi!");
  EXPECT_EQ(RowTrimmed(f.door.console, 1), "Hi!");
  // Red (31) is attribute 4, and bold (1) adds 8.
  EXPECT_EQ(f.door.console.At(1, 1).attr, 0x0C);
}

TEST(DoorScreenTest, ConsoleWriteDoesNotInterpret) {
  FakeDoor f;
  ConsoleWriteLn(f.door, "\x1b[2J\a");
  ConsoleWrite(f.door, "ok");
  EXPECT_EQ(f.screen.stream, "\x1b[2J\a\r\nok");
  // ESC takes a cell of its own, and the screen is not cleared.
  EXPECT_EQ(RowText(f.door.console, 1, 1, 4), "\x1b[2J");
  EXPECT_EQ(RowTrimmed(f.door.console, 2), "ok");
  EXPECT_EQ(f.door.console.TextAttribute(), 0x07);
  // The BEL sounds the console beep through the door's speaker.
  EXPECT_EQ(f.screen.tones, (std::vector<std::pair<int, int>>{{400, 150}, {300, 100}}));
}

TEST(DoorScreenTest, PresentHandsTheGridToTheScreen) {
  FakeDoor f;
  PresentScreen(f.door);
  PresentScreen(f.door);
  EXPECT_EQ(f.screen.presents, 2);
}

}  // namespace
}  // namespace tallyon::testing

/*
 * Checks the text shown for a run-time error on two outputs, the caller's line and the local
 * screen. WriteErrorLine turns a number into one line, RunTimeErrorScreen sends the whole screen
 * through the door, and ErrorScreenBytes builds the same screen as a string. The tests hold all of
 * these to identical bytes, with and without ANSI, in local mode and after the carrier is lost.
 */
#include "failure/error_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "output/output_engine.h"
#include "platform/program_path.h"
#include "support/expected_error_screen.h"
#include "support/end_level.h"
#include "support/fakes.h"

namespace tallyon {
namespace {

using testing::EndLevel;
using testing::FakeDoor;
using testing::FakeSerialPort;

// The cases sit on the borders of the ranges: 1 to 99 is DOS, 100 to 149 I/O, 150 to 199 CRITICAL,
// 200 to 249 FATAL, and 0 and 250 to 255 UNKNOWN. A number without a message still gets its class,
// as 18 does.
TEST(ErrorLineTest, ClassByRangeAndMessageByNumber) {
  struct Case {
    int number;
    const char* line;
  };
  const Case cases[] = {
      {0, "  UNKNOWN ERROR: Unkown."},
      {1, "  DOS ERROR: Unkown."},
      {2, "  DOS ERROR: File not found"},
      {17, "  DOS ERROR: Can't rename across drives"},
      {18, "  DOS ERROR: Unkown."},
      {99, "  DOS ERROR: Unkown."},
      {100, "  I/O ERROR: Disk read error, read past eof on Typed File"},
      {101, "  I/O ERROR: Disk write error"},
      {106, "  I/O ERROR: Bad numeric format"},
      {149, "  I/O ERROR: Unkown."},
      {150, "  CRITICAL ERROR: Disk is write-protected"},
      {162, "  CRITICAL ERROR: Hardware failure"},
      {199, "  CRITICAL ERROR: Unkown."},
      {200, "  FATAL ERROR: Division by zero"},
      {203, "  FATAL ERROR: Heap overflow (Not enough memory to run)"},
      {204, "  FATAL ERROR: Bad pointer operation"},
      {207, "  FATAL ERROR: Bad floating point operation"},
      {208, "  FATAL ERROR: Unkown."},
      {249, "  FATAL ERROR: Unkown."},
      {250, "  UNKNOWN ERROR: Unkown."},
      {255, "  UNKNOWN ERROR: Unkown."},
  };
  for (const Case& c : cases) {
    FakeDoor fake;
    FakeSerialPort& line = fake.UseLine();
    // The table keeps the number as an int because a std::uint8_t would be printed as a character
    // in the failure message.
    WriteErrorLine(fake.door, static_cast<std::uint8_t>(c.number));
    EXPECT_EQ(line.sent, std::string(c.line) + "\r\n") << c.number;
    EXPECT_EQ(fake.screen.stream, line.sent) << c.number;
  }
}

TEST(ErrorScreenTest, TheScreenAsTheCallerAndTheSysopGetIt) {
  for (bool ansi : {true, false}) {
    FakeDoor fake;
    FakeSerialPort& line = fake.UseLine();
    fake.door.session.Ansi = ansi;
    RunTimeErrorScreen(fake.door, 100);
    const std::string expected = testing::ExpectedErrorScreen(
        ProgramPath(), ansi, "  I/O ERROR: Disk read error, read past eof on Typed File");
    EXPECT_EQ(line.sent, expected) << ansi;
    EXPECT_EQ(fake.screen.stream, expected) << ansi;
    // What a fatal signal shows is prepared to be the same bytes.
    EXPECT_EQ(ErrorScreenBytes(ProgramPath(), ansi, 100), expected) << ansi;
  }
}

TEST(ErrorScreenTest, WithoutAnsiTheClearIsTheOnlySequence) {
  FakeDoor fake;
  FakeSerialPort& line = fake.UseLine();
  RunTimeErrorScreen(fake.door, 204);
  // rfind with position 0 can match only at the very start, so this checks that the output begins
  // with the clear sequence. The count below then proves that no other escape follows it.
  EXPECT_EQ(line.sent.rfind(std::string(kClearScreenSeq), 0), 0u);
  EXPECT_EQ(std::count(line.sent.begin(), line.sent.end(), '\x1b'), 1);
}

TEST(ErrorScreenTest, InLocalModeOnlyTheLocalScreenShowsIt) {
  FakeDoor fake;
  // No UseLine call here: without a line the door is in local mode, and the screen is the one
  // place left to look.
  RunTimeErrorScreen(fake.door, 100);
  EXPECT_EQ(fake.screen.stream, ErrorScreenBytes(ProgramPath(), false, 100));
}

// The first output that checks the carrier ends the door: the colour with ANSI, else
// the first line; the clear before it does not check.
TEST(ErrorScreenTest, ACarrierAlreadyGoneEndsTheScreenAtItsFirstCheck) {
  struct Case {
    bool ansi;
    const char* sent;
  };
  const Case cases[] = {{true, ""}, {false, "\x1b[2J"}};
  for (const Case& c : cases) {
    FakeDoor fake;
    FakeSerialPort& line = fake.UseLine();
    fake.door.session.Ansi = c.ansi;
    fake.door.session.CarrierCheck = true;
    line.carrier = false;
    // RunTimeErrorScreen does not return normally here. EndLevel hands back the level the door
    // ended with, so the outputs can still be compared afterwards; the closing message appears on
    // the local screen alone.
    EXPECT_EQ(EndLevel([&] { RunTimeErrorScreen(fake.door, 100); }), 99) << c.ansi;
    EXPECT_EQ(line.sent, c.sent) << c.ansi;
    EXPECT_EQ(fake.screen.stream, std::string(c.sent) + "No carrier..., Exiting with error level 99.\r\n")
        << c.ansi;
  }
}

}  // namespace
}  // namespace tallyon

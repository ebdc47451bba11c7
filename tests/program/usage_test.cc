#include "program/usage.h"

#include <gtest/gtest.h>

#include <string>

#include "support/door_process.h"

namespace tallyon {
namespace {

// Every line fits a terminal of 80 columns, counted in characters.
std::size_t WidestLine(const std::string& text) {
  std::size_t widest = 0, column = 0;
  for (unsigned char c : text) {
    if (c == '\n') {
      widest = std::max(widest, column);
      column = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return widest;
}

TEST(UsageTest, HelpIsUtf8OrCodePage437AndFitsTheTerminal) {
  const std::string utf8 = HelpText(false);
  const std::string cp437 = HelpText(true);
  EXPECT_NE(utf8.find("\xE2\x94\x80"), std::string::npos);  // the rule, U+2500
  EXPECT_EQ(utf8.find('\xC4'), std::string::npos);
  EXPECT_NE(cp437.find('\xC4'), std::string::npos);
  EXPECT_EQ(cp437.find("\xE2\x94\x80"), std::string::npos);
  for (const std::string* text : {&utf8, &cp437}) {
    EXPECT_LE(WidestLine(*text), 79u) << *text;
    for (const char* needle : {"-N<n>", "--version", "PCEXPRESS", "TALLYON_DROPFILE"}) {
      EXPECT_NE(text->find(needle), std::string::npos) << needle;
    }
  }
}

// The binary itself: to a pipe, in UTF-8; the door does not start (no node files are
// looked for, nothing on stderr).
TEST(UsageTest, HelpAndVersionEndWithZero) {
  struct Case {
    const char* argument;
    std::string out;
  };
  const Case cases[] = {{"--help", HelpText(false)}, {"--version", VersionLine() + "\n"}};
  for (const Case& c : cases) {
    testing::DoorOptions options;
    options.args = {c.argument};
    testing::DoorProcess door(options);
    EXPECT_EQ(door.Wait(), 0) << c.argument;
    EXPECT_EQ(door.StdoutBytes(), c.out) << c.argument;
    EXPECT_EQ(door.StderrBytes(), "") << c.argument;
  }
  EXPECT_EQ(VersionLine().rfind("tallyon ", 0), 0u);
  EXPECT_EQ(VersionLine().find('\n'), std::string::npos);
}

}  // namespace
}  // namespace tallyon

#include "base/text_helpers.h"

#include <gtest/gtest.h>

namespace tallyon {
namespace {

TEST(NumToTextTest, PadsOnTheLeftAndNeverCuts) {
  struct Case { std::int64_t value; int width; const char* text; };
  const Case cases[] = {
      {5, 3, "  5"},     {1000, 3, "1000"}, {0, 0, "0"},  {-42, 0, "-42"},
      {-42, 5, "  -42"}, {65535, 0, "65535"}, {-2147483647 - 1, 0, "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumToText(c.value, c.width), c.text) << c.value;
}

TEST(TextToIntTest, ReadsSignedSixteenBitNumbers) {
  struct Case { const char* text; int value; };
  const Case cases[] = {
      {"5", 5},      {"  12", 12},   {"-7", -7},   {"+9", 9},      {"", 0},
      {"12a", 0},    {"x", 0},       {"-", 0},     {"65535", -1},  {"65536", 0},
      {"32768", -32768}, {" 1 ", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(RepeatCharTest, GivesNCopies) {
  EXPECT_EQ(RepeatChar('-', 0), "");
  EXPECT_EQ(RepeatChar('-', 3), "---");
  EXPECT_EQ(RepeatChar('x', 300).size(), 255u);
}

// Text from elsewhere keeps its printable characters; controls of every kind become
// "?", and bytes that are no UTF-8 the replacement character.
TEST(PrintableTextTest, OnlyPrintableUtf8IsLeft) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text, caf\xC3\xA9 \xE2\x96\x91", "plain text, caf\xC3\xA9 \xE2\x96\x91"},
      {"\x1b]2;title\x07", "?]2;title?"},
      {std::string("a\0b\r\n\tc\x7f", 8), "a?b???c?"},
      {"\xC2\x9B" "6n \xC2\x85 \xC2\xA0", "?6n ? \xC2\xA0"},            // C1 controls; NBSP stays
      {"\xFF\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
                                                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // bad, overlong, surrogate, too high
      {"cut \xE2\x96", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tallyon

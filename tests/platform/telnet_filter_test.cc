/*
 * Tests TelnetFilter, which takes telnet commands out of a buffer in place and returns how many
 * bytes remain. One table of inputs and results is used twice, with each input in one call and
 * then byte by byte through one filter, so the state kept between calls faces the same cases.
 * Further tests cover the bound on subnegotiations, Reset, and Escape, which doubles 0xFF.
 */
#include "platform/telnet_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyon {
namespace {

// `bytes` is a copy that Filter may overwrite; the resize then cuts off what lies behind the
// remaining data.
std::string FilterAll(TelnetFilter& filter, std::string bytes) {
  auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
  bytes.resize(filter.Filter(data, bytes.size()));
  return bytes;
}

struct FilterCase {
  const char* name;
  std::string in;
  std::string out;
};

// Strings with a NUL inside carry the s suffix or a length, since a plain literal would end there.
// In the CR rows an LF is dropped only when CR was the last data byte: a command in between does
// not count as data, but an escaped 0xff does, so there the LF stays.
std::vector<FilterCase> Cases() {
  using namespace std::string_literals;
  const std::string iac = "\xff";
  return {
      {"plain text passes", "hello", "hello"},
      {"two-byte command", "a" + iac + "\xf1" + "b", "ab"},             // NOP
      {"go ahead and are-you-there", iac + "\xf9" + iac + "\xf6" + "x", "x"},
      {"will", iac + "\xfb\x01" + "k", "k"},
      {"wont", iac + "\xfc\x03", ""},
      {"do", "1" + iac + "\xfd\x18" + "2", "12"},
      {"dont", iac + "\xfe\x1f" + "z", "z"},
      {"option byte that looks like data", iac + "\xfd" + "A" + "B", "B"},
      {"escaped 0xff", "a" + iac + iac + "b", "a\xff" "b"},
      {"two escaped 0xff", iac + iac + iac + iac, "\xff\xff"},
      {"subnegotiation", "<" + iac + "\xfa\x18\x00" "ANSI"s + iac + "\xf0" + ">", "<>"},
      {"subnegotiation with an escaped 0xff inside",
       iac + "\xfa\x1f" + iac + iac + "\x00"s + iac + "\xf0" + "k", "k"},
      {"IAC SE inside the subnegotiation data is its end only after IAC",
       iac + "\xfa\x01" "\xf0" "x" + iac + "\xf0" + "y", "y"},
      {"CR NUL is CR", "a\r\0b"s, "a\rb"},
      {"CR LF is CR", "a\r\nb", "a\rb"},
      {"CR CR LF is two CRs", "\r\r\n", "\r\r"},
      {"lone LF stays", "a\nb", "a\nb"},
      {"lone NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"CR, a command, then LF", "\r" + iac + "\xf1" + "\n", "\r"},
      {"CR then an escaped 0xff then LF", "\r" + iac + iac + "\n", "\r\xff\n"},
  };
}

TEST(TelnetFilterTest, TakesCommandsOutOfTheInput) {
  for (const FilterCase& c : Cases()) {
    // A new filter for each case keeps a command left unfinished by one row from reaching the
    // next.
    TelnetFilter filter;
    EXPECT_EQ(FilterAll(filter, c.in), c.out) << c.name;
  }
}

TEST(TelnetFilterTest, SameResultWhenEveryByteArrivesInItsOwnRead) {
  for (const FilterCase& c : Cases()) {
    TelnetFilter filter;
    std::string got;
    for (char b : c.in) got += FilterAll(filter, std::string(1, b));
    EXPECT_EQ(got, c.out) << c.name;
  }
}

TEST(TelnetFilterTest, OverlongSubnegotiationGivesTheLineBack) {
  TelnetFilter filter;
  // No IAC SE follows and the data runs ten bytes past the bound, so only the bound can end it.
  // The limit of 16 below leaves a little slack for where the count starts.
  std::string in = "\xff\xfa\x18" + std::string(kMaxSubnegotiation + 10, 'j');
  std::string got = FilterAll(filter, in);
  // The filter must not keep eating data for ever; it returns to data after the bound.
  EXPECT_LT(got.size(), 16u);
  EXPECT_EQ(FilterAll(filter, "key"), "key");
}

TEST(TelnetFilterTest, ResetForgetsAHalfCommand) {
  TelnetFilter filter;
  EXPECT_EQ(FilterAll(filter, "\xff"), "");
  filter.Reset();
  // Without the Reset, 0xfd would complete the waiting IAC as a DO command with 'a' as its option,
  // and nothing would come out.
  EXPECT_EQ(FilterAll(filter, "\xfd" "a"), "\xfd" "a");
}

TEST(TelnetFilterTest, EscapeDoublesOnlyIac) {
  for (int b = 0; b < 256; ++b) {
    // Escape returns how many bytes it wrote, one or two, so the buffer needs room for both.
    std::uint8_t out[2] = {0, 0};
    std::size_t length = TelnetFilter::Escape(static_cast<std::uint8_t>(b), out);
    ASSERT_EQ(length, b == 0xFF ? 2u : 1u) << b;
    EXPECT_EQ(out[0], b);
    if (length == 2) {
      EXPECT_EQ(out[1], 0xFF);
    }
  }
}

}  // namespace
}  // namespace tallyon

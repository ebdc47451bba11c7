#include "platform/charset_line.h"

#include <gtest/gtest.h>

#include <string>

#include "base/cp437.h"
#include "platform/telnet_filter.h"
#include "support/idle_line_device.h"

namespace tallyon {
namespace {

std::string Decoded(Utf8ToCp437& decoder, std::string bytes) {
  auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
  bytes.resize(decoder.Decode(data, bytes.size(), data));
  return bytes;
}

TEST(Utf8ToCp437Test, CharactersBecomeTheirCodePageBytes) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ASCII and controls", "ab\r\x1b[A\x01", "ab\r\x1b[A\x01"},
      {"two-byte", "\xC3\xA9", "\x82"},
      {"three-byte box", "\xE2\x94\x80\xE2\x95\x90", "\xC4\xCD"},
      {"no-break space", "\xC2\xA0", "\xFF"},
      {"no CP437 form", "a\xE2\x82\xAC" "b", "ab"},
      {"a glyph of a control position is no control", "\xE2\x98\xBA", ""},
      {"four-byte", "\xF0\x9F\x98\x80!", "!"},
      {"overlong", "\xC0\x81\xE0\x80\x81x", "x"},
      {"cut sequence", "\xC3" "A", "A"},
      {"stray continuation", "\x80\xBF" "z", "z"},
  };
  for (const Case& c : cases) {
    Utf8ToCp437 decoder;
    EXPECT_EQ(Decoded(decoder, c.in), c.out) << c.name;
  }
}

TEST(Utf8ToCp437Test, ACharacterSplitOverTwoReadsIsOneByte) {
  Utf8ToCp437 decoder;
  EXPECT_EQ(Decoded(decoder, "x\xE2"), "x");
  EXPECT_FALSE(decoder.Idle());
  EXPECT_EQ(Decoded(decoder, "\x94"), "");
  EXPECT_EQ(Decoded(decoder, "\x82y"), "\xB3y");
  EXPECT_TRUE(decoder.Idle());
}

TEST(Utf8ToCp437Test, EveryHighByteComesBackFromItsUtf8Form) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    Utf8ToCp437 decoder;
    EXPECT_EQ(Decoded(decoder, std::string(Cp437Utf8(static_cast<std::uint8_t>(b)))),
              std::string(1, static_cast<char>(b)))
        << b;
  }
}

// A device that records nothing and encodes as telnet does, for the wrapper's sake.
class EchoLine final : public testing::IdleLineDevice {
 public:
  explicit EchoLine(bool telnet) : telnet_(telnet) {}
  std::string input;
  LineIo Read(std::uint8_t* bytes, std::size_t count) override {
    std::size_t n = std::min(count, input.size());
    std::copy(input.begin(), input.begin() + static_cast<long>(n), bytes);
    input.erase(0, n);
    return LineIo{n, n == 0, false, false};
  }
  std::size_t Encode(std::uint8_t b, std::uint8_t out[kMaxEncodedBytes]) const override {
    if (telnet_) return TelnetFilter::Escape(b, out);
    out[0] = b;
    return 1;
  }
  std::size_t MaxEncoded() const override { return telnet_ ? 2 : 1; }
  void DropInput() override { input.clear(); }

 private:
  bool telnet_;
};

std::string Encoded(const LineDevice& line, std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    std::uint8_t buffer[kMaxEncodedBytes];
    std::size_t n = line.Encode(static_cast<std::uint8_t>(c), buffer);
    EXPECT_LE(n, line.MaxEncoded());
    out.append(reinterpret_cast<char*>(buffer), n);
  }
  return out;
}

TEST(CharsetLineTest, EachModeSendsItsFormAndBinaryNothingElse) {
  struct Case {
    const char* name;
    bool telnet;
    bool utf8;
    bool binary;
    std::string out;
  };
  const std::string sent = "A\x1b[0m\xC4\xFF";
  const Case cases[] = {
      {"cp437 tty", false, false, false, sent},
      {"cp437 telnet", true, false, false, "A\x1b[0m\xC4\xFF\xFF"},
      {"utf8 tty", false, true, false, "A\x1b[0m\xE2\x94\x80\xC2\xA0"},
      {"utf8 telnet", true, true, false, "A\x1b[0m\xE2\x94\x80\xC2\xA0"},
      {"utf8 tty, binary", false, true, true, sent},
      {"utf8 telnet, binary", true, true, true, "A\x1b[0m\xC4\xFF\xFF"},
  };
  for (const Case& c : cases) {
    auto line = WithCallerCharset(std::make_unique<EchoLine>(c.telnet));
    if (c.utf8) line->SetCharset(CallerCharset::kUtf8);
    line->SetBinary(c.binary);
    EXPECT_EQ(Encoded(*line, sent), c.out) << c.name;
  }
}

TEST(CharsetLineTest, Utf8InputComesBackAsCp437UnlessBinary) {
  auto inner = std::make_unique<EchoLine>(false);
  EchoLine& echo = *inner;
  auto line = WithCallerCharset(std::move(inner));
  std::uint8_t buffer[16];
  echo.input = "\xC3\xA9";
  EXPECT_EQ(line->Read(buffer, sizeof buffer).count, 2u);  // cp437: as it came
  line->SetCharset(CallerCharset::kUtf8);
  echo.input = "a\xE2\x95";
  LineIo io = line->Read(buffer, sizeof buffer);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), io.count), "a");
  echo.input = "\x90";
  io = line->Read(buffer, sizeof buffer);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), io.count), "\xCD");
  line->SetBinary(true);
  echo.input = "\xC3\xA9";
  EXPECT_EQ(line->Read(buffer, sizeof buffer).count, 2u);
}

}  // namespace
}  // namespace tallyon

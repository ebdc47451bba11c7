#include "platform/zmodem/frames.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/zmodem/crc.h"

namespace tallyon::zmodem {
namespace {

using namespace std::string_literals;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(ZmodemCrcTest, CheckValuesAndContinuation) {
  const std::string text = "123456789";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  EXPECT_EQ(Crc16(bytes, 9), 0x31C3);
  EXPECT_EQ(Crc32(bytes, 9), 0xCBF43926u);
  // In two pieces as in one.
  EXPECT_EQ(Crc16(bytes + 4, 5, Crc16(bytes, 4)), 0x31C3);
  EXPECT_EQ(Crc32Final(Crc32Update(bytes + 4, 5, Crc32Update(bytes, 4, kCrc32Start))),
            0xCBF43926u);
}

TEST(ZmodemFramesTest, EscapeByLineAndReceiverOptions) {
  const std::string tricky = "\x00\x0d\x18\x98\x10\x90\x11\x91\x13\x93@\r@\x8d\r\x8d\xff\x7f"s;
  struct Case {
    const char* what;
    EscapeOptions options;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain line", {}, tricky,
       "\x00\r\x18X\x18\xd8\x18P\x18\xd0\x18Q\x18\xd1\x18S\x18\xd3@\x18M@\x18\xcd\r\x8d\xff\x7f"s},
      // On telnet FFh stays for the telnet layer to double; every CR is escaped.
      {"telnet", {false, true}, tricky,
       "\x00\x18M\x18X\x18\xd8\x18P\x18\xd0\x18Q\x18\xd1\x18S\x18\xd3@\x18M@\x18\xcd\x18M\x18\xcd"
       "\xff\x7f"s},
      {"control bytes", {true, false}, "\x00\x0d\x01\x1f\x81\x9f\x20\xa0\x7f"s,
       "\x18@\x18M\x18\x41\x18_\x18\xc1\x18\xdf \xa0\x7f"s},
      // ESC8: the high half's control bytes flipped, FFh as ZRUB1; the rest of the
      // high half as it is.
      {"eighth bit", {false, false, true}, "\x80\x9f\xa0\xfe\xff\x7f\x91"s,
       "\x18\xc0\x18\xdf\xa0\xfe\x18m\x7f\x18\xd1"s},
      {"text", {}, "Hello, world", "Hello, world"},
  };
  for (const Case& c : cases) {
    Escaper escaper(c.options);
    Bytes out;
    escaper.Append(reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size(), out);
    EXPECT_EQ(S(out), c.out) << c.what;
  }
}

TEST(ZmodemFramesTest, CrAfterAtIsEscapedAcrossCalls) {
  Escaper escaper;
  Bytes out;
  escaper.Append('@', out);
  escaper.Append('\r', out);
  escaper.Append('\r', out);
  EXPECT_EQ(S(out), "@\x18M\r");
}

TEST(ZmodemFramesTest, HexHeaders) {
  struct Case {
    Header header;
    std::string bytes;
  };
  const Case cases[] = {
      {Header{kZrqinit, {}}, "**\x18" "B00000000000000\r\x8a\x11"},
      {PositionHeader(kZrpos, 1024), "**\x18" "B090004000074bc\r\x8a\x11"},
      {Header{kZfin, {}}, "**\x18" "B0800000000022d\r\x8a"},  // no XON after ZFIN
  };
  for (const Case& c : cases) {
    Bytes out;
    AppendHexHeader(c.header, out);
    EXPECT_EQ(S(out), c.bytes) << int(c.header.type);
  }
}

TEST(ZmodemFramesTest, BinaryHeaders) {
  struct Case {
    Header header;
    bool crc32;
    std::string bytes;
  };
  const Case cases[] = {
      {PositionHeader(kZdata, 4096), false, "*\x18" "A\n\x00\x18P\x00\x00\x05\xcd"s},
      {PositionHeader(kZdata, 4096), true, "*\x18" "C\n\x00\x18P\x00\x00\xccL\xb4\x18\xd0"s},
      {FlagsHeader(kZfile, kZcbin), true, "*\x18" "C\x04\x00\x00\x00\x01Ka\xa5" "D"s},
  };
  for (const Case& c : cases) {
    Escaper escaper;
    Bytes out;
    AppendBinaryHeader(c.header, c.crc32, escaper, out);
    EXPECT_EQ(S(out), c.bytes) << int(c.header.type) << " crc32 " << c.crc32;
  }
}

TEST(ZmodemFramesTest, DataSubpackets) {
  const Bytes data = B("AB\x18@\r");
  struct Case {
    std::uint8_t end;
    bool crc32;
    std::string bytes;
  };
  const Case cases[] = {
      {kZcrcg, false, "AB\x18X@\x18M\x18irA"},
      {kZcrcw, true, "AB\x18X@\x18M\x18knG\x0c\xdd\x11"},  // XON after ZCRCW
  };
  for (const Case& c : cases) {
    Escaper escaper;
    Bytes out;
    AppendSubpacket(data.data(), data.size(), c.end, c.crc32, escaper, out);
    EXPECT_EQ(S(out), c.bytes) << c.end;
  }
}

TEST(ZmodemFramesTest, HeaderPositionsAndFlags) {
  Header h = PositionHeader(kZrpos, 0x12345678);
  EXPECT_EQ(h.bytes[0], 0x78);
  EXPECT_EQ(h.bytes[3], 0x12);
  EXPECT_EQ(h.Position(), 0x12345678u);
  Header f = FlagsHeader(kZrinit, kCanFdx | kCanFc32, 7);
  EXPECT_EQ(f.Zf0(), kCanFdx | kCanFc32);
  EXPECT_EQ(f.Zf1(), 7);
}

}  // namespace
}  // namespace tallyon::zmodem

#include "platform/zmodem/reply_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyon::zmodem {
namespace {

using namespace std::string_literals;

std::vector<Reply> FeedAll(ReplyParser& parser, const std::string& bytes) {
  std::vector<Reply> replies;
  for (char c : bytes) {
    Reply r = parser.Feed(static_cast<std::uint8_t>(c));
    if (r.kind != ReplyKind::kNone) replies.push_back(r);
  }
  return replies;
}

std::string HexOf(const Header& h) {
  Bytes out;
  AppendHexHeader(h, out);
  return std::string(out.begin(), out.end());
}

std::string BinaryOf(const Header& h, bool crc32) {
  Escaper escaper;
  Bytes out;
  AppendBinaryHeader(h, crc32, escaper, out);
  return std::string(out.begin(), out.end());
}

TEST(ReplyParserTest, ReadsEveryHeaderForm) {
  const Header rinit = FlagsHeader(kZrinit, kCanFdx | kCanOvio | kCanFc32);
  const Header rpos = PositionHeader(kZrpos, 0x00981113);  // bytes that need escapes
  struct Case {
    const char* what;
    std::string bytes;
    Header expected;
  };
  const Case cases[] = {
      {"hex", HexOf(rinit), rinit},
      {"hex in capitals", "**\x18" "B0100000023BE50\r\n", FlagsHeader(kZrinit, 0x23)},
      {"hex after noise and an attention string", "rz\r\x0b\x0b*garbage" + HexOf(rpos), rpos},
      {"hex with parity", "\xaa*\x18" "B090004000074bc\x8d\x8a", PositionHeader(kZrpos, 1024)},
      {"binary, CRC-16", BinaryOf(rpos, false), rpos},
      {"binary, CRC-32", BinaryOf(rpos, true), rpos},
      {"binary with XON inside", "*\x18" "A\x11\x09\x13\x00\x04\x00\x00\x74\xbc"s,
       PositionHeader(kZrpos, 1024)},
  };
  for (const Case& c : cases) {
    ReplyParser parser;
    std::vector<Reply> replies = FeedAll(parser, c.bytes);
    ASSERT_EQ(replies.size(), 1u) << c.what;
    EXPECT_EQ(replies[0].kind, ReplyKind::kHeader) << c.what;
    EXPECT_EQ(replies[0].header.type, c.expected.type) << c.what;
    EXPECT_EQ(replies[0].header.Position(), c.expected.Position()) << c.what;
  }
}

TEST(ReplyParserTest, HeadersSplitOneByteAtATimeAndBackToBack) {
  ReplyParser parser;
  std::string stream = HexOf(PositionHeader(kZrpos, 1)) + BinaryOf(PositionHeader(kZack, 2), true) +
                       HexOf(Header{kZfin, {}});
  std::vector<Reply> replies = FeedAll(parser, stream);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].header.type, kZrpos);
  EXPECT_EQ(replies[1].header.type, kZack);
  EXPECT_EQ(replies[1].header.Position(), 2u);
  EXPECT_EQ(replies[2].header.type, kZfin);
}

TEST(ReplyParserTest, DamagedHeadersAreBadAndTheNextOneIsRead) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string binary = BinaryOf(PositionHeader(kZrpos, 77), true);
  binary[5] ^= 0x01;
  const Case cases[] = {
      {"hex CRC", "**\x18" "B090004000074bd\r\n"},
      {"hex digit", "**\x18" "B09000400g074bc\r\n"},
      {"binary CRC-32", binary},
      {"bad escape", "*\x18" "A\x09\x18\x01\x00\x00\x00\x00\x00"s},
  };
  for (const Case& c : cases) {
    ReplyParser parser;
    std::vector<Reply> replies = FeedAll(parser, c.bytes + HexOf(Header{kZrinit, {}}));
    ASSERT_GE(replies.size(), 2u) << c.what;
    EXPECT_EQ(replies.front().kind, ReplyKind::kBadHeader) << c.what;
    EXPECT_EQ(replies.back().kind, ReplyKind::kHeader) << c.what;
    EXPECT_EQ(replies.back().header.type, kZrinit) << c.what;
  }
}

TEST(ReplyParserTest, FiveCanInARowCancel) {
  ReplyParser parser;
  EXPECT_TRUE(FeedAll(parser, "\x18\x18\x18\x18").empty());
  std::vector<Reply> replies = FeedAll(parser, "\x18\x08\x08");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, ReplyKind::kCancel);
  // Four, a break, four: no cancel.
  ReplyParser other;
  EXPECT_TRUE(FeedAll(other, "\x18\x18\x18\x18x\x18\x18\x18\x18").empty());
}

}  // namespace
}  // namespace tallyon::zmodem

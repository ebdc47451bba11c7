#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyon {
namespace {

// Decodes a whole byte string as if no more bytes followed it.
std::vector<LocalKey> DecodeAll(const std::string& text) {
  std::vector<LocalKey> keys;
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  std::size_t at = 0;
  while (at < bytes.size()) {
    DecodeResult r = DecodeKey(std::span<const std::uint8_t>(bytes).subspan(at), true);
    EXPECT_NE(r.status, DecodeStatus::kIncomplete);
    EXPECT_GT(r.used, 0u);
    if (r.used == 0) break;
    at += r.used;
    if (r.status == DecodeStatus::kKey) keys.push_back(r.key);
  }
  return keys;
}

struct Key {
  int ch, scan;
  bool shift;
};

std::string Show(const std::vector<LocalKey>& keys) {
  std::string out;
  char buffer[32];
  for (const LocalKey& k : keys) {
    std::snprintf(buffer, sizeof buffer, "{%d,0x%02X,%d}", k.ch, k.scan, k.shift ? 1 : 0);
    out += buffer;
  }
  return out;
}

std::string Show(const std::vector<Key>& keys) {
  std::vector<LocalKey> local;
  for (const Key& k : keys) {
    local.push_back(LocalKey{static_cast<std::uint8_t>(k.ch), static_cast<std::uint8_t>(k.scan), k.shift});
  }
  return Show(local);
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
};

const Case kCases[] = {
    {"plain text", "aZ1 ", {{'a', 0, false}, {'Z', 0, false}, {'1', 0, false}, {' ', 0, false}}},
    {"enter as CR and as LF", "\r\n", {{13, 0x1C, false}, {13, 0x1C, false}}},
    {"backspace as DEL and BS", "\x7f\b", {{8, 0x0E, false}, {8, 0x0E, false}}},
    {"tab", "\t", {{9, 0x0F, false}}},
    {"ctrl-c is a character", "\x03", {{3, 0, false}}},
    {"NUL is dropped", std::string("\0x", 2), {{'x', 0, false}}},
    {"lone ESC at the end", "\x1b", {{27, 0x01, false}}},
    {"ESC ESC", "\x1b\x1b", {{27, 0x01, false}, {27, 0x01, false}}},
    {"CSI cursor keys", "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F",
     {{0, 0x48, false}, {0, 0x50, false}, {0, 0x4D, false}, {0, 0x4B, false},
      {0, 0x47, false}, {0, 0x4F, false}}},
    {"SS3 cursor keys", "\x1bOA\x1bOD\x1bOH\x1bOF",
     {{0, 0x48, false}, {0, 0x4B, false}, {0, 0x47, false}, {0, 0x4F, false}}},
    {"VT220 editing keys", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~",
     {{0, 0x47, false}, {0, 0x52, false}, {0, 0x53, false}, {0, 0x4F, false},
      {0, 0x49, false}, {0, 0x51, false}, {0, 0x47, false}, {0, 0x4F, false}}},
    {"F1-F4 as SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS",
     {{0, 0x3B, false}, {0, 0x3C, false}, {0, 0x3D, false}, {0, 0x3E, false}}},
    {"F1-F12 as CSI ~",
     "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
     {{0, 0x3B, false}, {0, 0x3C, false}, {0, 0x3D, false}, {0, 0x3E, false},
      {0, 0x3F, false}, {0, 0x40, false}, {0, 0x41, false}, {0, 0x42, false},
      {0, 0x43, false}, {0, 0x44, false}, {0, 0x85, false}, {0, 0x86, false}}},
    {"Linux console F1-F5", "\x1b[[A\x1b[[E", {{0, 0x3B, false}, {0, 0x3F, false}}},
    {"shifted cursor keys keep their scan code", "\x1b[1;2A\x1b[1;2D\x1b[5;2~\x1b[3;2~",
     {{0, 0x48, true}, {0, 0x4B, true}, {0, 0x49, true}, {0, 0x53, true}}},
    {"rxvt shifted keys", "\x1b[a\x1b[2$", {{0, 0x48, true}, {0, 0x52, true}}},
    {"ctrl cursor keys", "\x1b[1;5C\x1b[1;5D\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~\x1bOd",
     {{0, 0x74, false}, {0, 0x73, false}, {0, 0x77, false}, {0, 0x75, false},
      {0, 0x84, false}, {0, 0x76, false}, {0, 0x73, false}}},
    {"modified function keys", "\x1b[1;2P\x1b[15;5~\x1b[21;3~\x1b[23;2~\x1b[24;2~\x1bO2Q",
     {{0, 0x54, true}, {0, 0x62, false}, {0, 0x71, false}, {0, 0x87, true},
      {0, 0x88, true}, {0, 0x55, true}}},
    // Keys the PC keyboard lacks, or whose code would be another key's (Ctrl-F11 would
    // read as Shift-Tab, Ctrl-F12 as Alt-Q, Alt-Del as Alt-H): not delivered.
    {"keys with no BIOS code are dropped",
     "\x1b[23;5~\x1b[24;5~\x1b[23;3~\x1b[3;3~\x1b[1;3A\x1b[1;5A\x1b[99~x",
     {{'x', 0, false}}},
    {"shift-tab", "\x1b[Z", {{0, 0x0F, true}}},
    {"alt letters and digits", "\x1b" "c\x1bq\x1bm\x1b" "C\x1b" "1\x1b" "0\x1b-",
     {{0, 0x2E, false}, {0, 0x10, false}, {0, 0x32, false}, {0, 0x2E, true},
      {0, 0x78, false}, {0, 0x81, false}, {0, 0x82, false}}},
    {"ESC before another character stays ESC", "\x1b!", {{27, 0x01, false}, {'!', 0, false}}},
    {"unknown or report sequences are dropped", "\x1b[24;80R\x1b[?1;2c\x1b[200~y",
     {{'y', 0, false}}},
    {"a broken-off sequence gives up at a control byte", "\x1b[1;\r", {{13, 0x1C, false}}},
    {"UTF-8 text as code page 437", "\xc3\xa9\xc3\xba\xe2\x96\x91", {{0x82, 0, false}, {0xA3, 0, false}, {0xB0, 0, false}}},
    {"UTF-8 outside code page 437 is dropped", "\xe2\x82\xac!", {{'!', 0, false}}},
    {"a byte that starts no UTF-8 is taken as it stands", "\xa3", {{0xA3, 0, false}}},
    {"keypad in application mode", "\x1bOM\x1bOp\x1bOk", {{13, 0x1C, false}, {'0', 0, false}, {'+', 0, false}}},
};

TEST(KeyDecoderTest, DecodesByteStringsToBiosKeys) {
  for (const Case& c : kCases) {
    EXPECT_EQ(Show(DecodeAll(c.bytes)), Show(c.keys)) << c.name;
  }
}

// Every Alt key of the sysop's hot keys, as a terminal sends it (ESC and the letter),
// with and without Shift: the scan code the hot keys look for, from all three rows
// of letters.
TEST(KeyDecoderTest, EveryAltHotKeyGivesItsScanCode) {
  const struct {
    char letter;
    int scan;
  } kAltHotKeys[] = {
      {'c', 0x2E}, {'q', 0x10}, {'h', 0x23}, {'g', 0x22}, {'t', 0x14},
      {'s', 0x1F}, {'j', 0x24}, {'z', 0x2C}, {'l', 0x26},
  };
  for (const auto& k : kAltHotKeys) {
    const char upper = static_cast<char>(k.letter - 'a' + 'A');
    EXPECT_EQ(Show(DecodeAll(std::string("\x1b") + k.letter + "\x1b" + upper)),
              Show(std::vector<Key>{{0, k.scan, false}, {0, k.scan, true}}))
        << "Alt-" << upper;
  }
}

// A prefix of a sequence waits for the rest; once no more bytes come it is taken as
// it stands.
TEST(KeyDecoderTest, PartialSequencesWaitUntilComplete) {
  struct Partial {
    std::string bytes;
    DecodeStatus when_complete;
    int ch, scan;
  } cases[] = {
      {"\x1b", DecodeStatus::kKey, 27, 0x01},
      {"\x1b[", DecodeStatus::kKey, 27, 0x01},
      {"\x1b[1;", DecodeStatus::kSkipped, 0, 0},
      {"\x1bO", DecodeStatus::kKey, 0, 0x18},  // Alt-Shift-O
      {"\xc3", DecodeStatus::kKey, 0xC3, 0},
  };
  for (const Partial& p : cases) {
    std::vector<std::uint8_t> bytes(p.bytes.begin(), p.bytes.end());
    EXPECT_EQ(DecodeKey(bytes, false).status, DecodeStatus::kIncomplete) << p.bytes.size() << " bytes";
    DecodeResult r = DecodeKey(bytes, true);
    EXPECT_EQ(r.status, p.when_complete) << p.bytes.size() << " bytes";
    if (r.status == DecodeStatus::kKey) {
      EXPECT_EQ(r.key.ch, p.ch);
      EXPECT_EQ(r.key.scan, p.scan);
    }
  }
}

TEST(KeyDecoderTest, OverlongSequenceIsNoiseNotAStall) {
  std::string bytes = "\x1b[" + std::string(200, '1');
  std::vector<std::uint8_t> v(bytes.begin(), bytes.end());
  DecodeResult r = DecodeKey(v, false);
  EXPECT_EQ(r.status, DecodeStatus::kSkipped);
  EXPECT_GT(r.used, 0u);
}

// Whatever the bytes, a decode takes at least one byte and never more than there are,
// and with no more bytes to come it always decides.
TEST(KeyDecoderTest, AnyBytesDecodeWithinBounds) {
  const std::string alphabet = std::string("\x1b[O;~$^@0123456789ABCDPZab\r\x7f\xc3\xa9\xe2\x80\x00", 33);
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::uint8_t> bytes(1 + next() % 12);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(alphabet[next() % alphabet.size()]);
    DecodeResult done = DecodeKey(bytes, true);
    ASSERT_NE(done.status, DecodeStatus::kIncomplete);
    ASSERT_GE(done.used, 1u);
    ASSERT_LE(done.used, bytes.size());
    DecodeResult partial = DecodeKey(bytes, false);
    if (partial.status != DecodeStatus::kIncomplete) {
      ASSERT_GE(partial.used, 1u);
      ASSERT_LE(partial.used, bytes.size());
    }
  }
}

}  // namespace
}  // namespace tallyon

#include "platform/zmodem/frames.h"

#include "platform/zmodem/crc.h"

namespace tallyon::zmodem {
namespace {

constexpr std::uint8_t kAsIs = 0, kFlip = 1, kCrAfterAt = 2, kRub = 3;

void AppendHexByte(std::uint8_t b, Bytes& out) {
  static const char kDigits[] = "0123456789abcdef";
  out.push_back(static_cast<std::uint8_t>(kDigits[b >> 4]));
  out.push_back(static_cast<std::uint8_t>(kDigits[b & 0x0F]));
}

}  // namespace

std::uint32_t Header::Position() const {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

Header PositionHeader(std::uint8_t type, std::uint32_t position) {
  Header h;
  h.type = type;
  for (int i = 0; i < 4; ++i) h.bytes[i] = static_cast<std::uint8_t>(position >> (8 * i));
  return h;
}

Header FlagsHeader(std::uint8_t type, std::uint8_t zf0, std::uint8_t zf1) {
  Header h;
  h.type = type;
  h.bytes[3] = zf0;
  h.bytes[2] = zf1;
  return h;
}

Escaper::Escaper(EscapeOptions options) : options_(options) {
  for (int i = 0; i < 256; ++i) {
    std::uint8_t low = static_cast<std::uint8_t>(i & 0x7F);
    std::uint8_t action = kAsIs;
    if (low == kZdle || low == kDle || low == kXon || low == kXoff) action = kFlip;
    if (low == kCr) action = options.telnet ? kFlip : kCrAfterAt;
    if (options.control && low < 0x20) action = kFlip;
    if (options.eighth && i >= 0x80 && i < 0xA0) action = kFlip;
    if (options.eighth && i == 0xFF) action = kRub;
    action_[i] = action;
  }
}

void Escaper::Append(const std::uint8_t* bytes, std::size_t count, Bytes& out) {
  // Room for the worst case first; the pointer writes are what makes this fast.
  const std::size_t start = out.size();
  out.resize(start + 2 * count);
  std::uint8_t* p = out.data() + start;
  std::uint8_t last = last_;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    std::uint8_t action = action_[b];
    if (action == kCrAfterAt) action = (last & 0x7F) == '@' ? kFlip : kAsIs;
    if (action == kAsIs) {
      *p++ = b;
      last = b;
      continue;
    }
    last = action == kRub ? kZrub1 : static_cast<std::uint8_t>(b ^ 0x40);
    *p++ = kZdle;
    *p++ = last;
  }
  last_ = last;
  out.resize(static_cast<std::size_t>(p - out.data()));
}

void AppendHexHeader(const Header& header, Bytes& out) {
  out.push_back(kZpad);
  out.push_back(kZpad);
  out.push_back(kZdle);
  out.push_back(kZhex);
  std::uint8_t raw[5] = {header.type, header.bytes[0], header.bytes[1], header.bytes[2],
                         header.bytes[3]};
  for (std::uint8_t b : raw) AppendHexByte(b, out);
  std::uint16_t crc = Crc16(raw, sizeof raw);
  AppendHexByte(static_cast<std::uint8_t>(crc >> 8), out);
  AppendHexByte(static_cast<std::uint8_t>(crc), out);
  out.push_back(kCr);
  out.push_back(0x8A);
  if (header.type != kZack && header.type != kZfin) out.push_back(kXon);
}

void AppendBinaryHeader(const Header& header, bool crc32, Escaper& escaper, Bytes& out) {
  out.push_back(kZpad);
  out.push_back(kZdle);
  out.push_back(crc32 ? kZbin32 : kZbin);
  escaper.NoteRaw(out.back());
  std::uint8_t raw[9] = {header.type, header.bytes[0], header.bytes[1], header.bytes[2],
                         header.bytes[3]};
  std::size_t length = 5;
  if (crc32) {
    std::uint32_t crc = Crc32(raw, 5);
    for (int i = 0; i < 4; ++i) raw[length++] = static_cast<std::uint8_t>(crc >> (8 * i));
  } else {
    std::uint16_t crc = Crc16(raw, 5);
    raw[length++] = static_cast<std::uint8_t>(crc >> 8);
    raw[length++] = static_cast<std::uint8_t>(crc);
  }
  escaper.Append(raw, length, out);
}

void AppendSubpacket(const std::uint8_t* data, std::size_t count, std::uint8_t end, bool crc32,
                     Escaper& escaper, Bytes& out) {
  escaper.Append(data, count, out);
  out.push_back(kZdle);
  out.push_back(end);
  escaper.NoteRaw(end);
  std::uint8_t trailer[4];
  std::size_t length = 0;
  if (crc32) {
    std::uint32_t crc = Crc32Final(Crc32Update(&end, 1, Crc32Update(data, count, kCrc32Start)));
    for (int i = 0; i < 4; ++i) trailer[length++] = static_cast<std::uint8_t>(crc >> (8 * i));
  } else {
    std::uint16_t crc = Crc16Byte(end, Crc16(data, count));
    trailer[length++] = static_cast<std::uint8_t>(crc >> 8);
    trailer[length++] = static_cast<std::uint8_t>(crc);
  }
  escaper.Append(trailer, length, out);
  if (end == kZcrcw) {
    out.push_back(kXon);
    escaper.NoteRaw(kXon);
  }
}

}  // namespace tallyon::zmodem

// The bytes of ZMODEM frames as the sender puts them on the line: the ZDLE escape,
// hex and binary headers and data subpackets. Every builder appends to `out`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tallyon::zmodem {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kZpad = '*';
inline constexpr std::uint8_t kZdle = 0x18;  // also CAN
inline constexpr std::uint8_t kZbin = 'A';
inline constexpr std::uint8_t kZhex = 'B';
inline constexpr std::uint8_t kZbin32 = 'C';
inline constexpr std::uint8_t kXon = 0x11;
inline constexpr std::uint8_t kXoff = 0x13;
inline constexpr std::uint8_t kDle = 0x10;
inline constexpr std::uint8_t kCr = 0x0D;
inline constexpr std::uint8_t kBs = 0x08;
inline constexpr std::uint8_t kZrub0 = 'l';  // ZDLE l: 7Fh
inline constexpr std::uint8_t kZrub1 = 'm';  // ZDLE m: FFh

// Header types.
enum FrameType : std::uint8_t {
  kZrqinit = 0, kZrinit = 1, kZsinit = 2, kZack = 3, kZfile = 4, kZskip = 5, kZnak = 6,
  kZabort = 7, kZfin = 8, kZrpos = 9, kZdata = 10, kZeof = 11, kZferr = 12, kZcrc = 13,
  kZchallenge = 14, kZcompl = 15, kZcan = 16, kZfreecnt = 17, kZcommand = 18, kZstderr = 19,
};

// Ends of data subpackets.
inline constexpr std::uint8_t kZcrce = 'h';  // end of frame, no answer
inline constexpr std::uint8_t kZcrcg = 'i';  // more follows, no answer
inline constexpr std::uint8_t kZcrcq = 'j';  // more follows, ZACK expected
inline constexpr std::uint8_t kZcrcw = 'k';  // end of frame, ZACK expected

// Receiver capabilities in ZF0 of ZRINIT.
inline constexpr std::uint8_t kCanFdx = 0x01;
inline constexpr std::uint8_t kCanOvio = 0x02;
inline constexpr std::uint8_t kCanFc32 = 0x20;
inline constexpr std::uint8_t kEscCtl = 0x40;
inline constexpr std::uint8_t kEsc8 = 0x80;

// ZF0 of ZFILE: send as binary.
inline constexpr std::uint8_t kZcbin = 1;

// A header: its type and four bytes, a file position low byte first, or the flags
// ZF3 ZF2 ZF1 ZF0 (ZF0 last).
struct Header {
  std::uint8_t type = 0;
  std::uint8_t bytes[4] = {0, 0, 0, 0};

  std::uint32_t Position() const;
  std::uint8_t Zf0() const { return bytes[3]; }
  std::uint8_t Zf1() const { return bytes[2]; }
};

Header PositionHeader(std::uint8_t type, std::uint32_t position);
Header FlagsHeader(std::uint8_t type, std::uint8_t zf0, std::uint8_t zf1 = 0);

// What must be escaped with ZDLE besides ZDLE, DLE, XON and XOFF (both parities)
// and CR after "@".
struct EscapeOptions {
  bool control = false;  // every control byte (the receiver asked: ESCCTL)
  // CR (both parities) always: no bare CR on a telnet line. FFh goes as it is: the
  // telnet layer doubles it like every other FFh, and every receiver takes that.
  bool telnet = false;
  // The receiver asked for the high half's control bytes (80h to 9Fh) and FFh to be
  // escaped (ESC8): a link that is not clean for them.
  bool eighth = false;
};

// Escapes bytes for the line; remembers the last byte sent for the CR-after-"@" rule.
class Escaper {
 public:
  explicit Escaper(EscapeOptions options = {});
  void Append(const std::uint8_t* bytes, std::size_t count, Bytes& out);
  void Append(std::uint8_t b, Bytes& out) { Append(&b, 1, out); }
  // A byte that is not escaped went out (the rule looks at the last byte on the line).
  void NoteRaw(std::uint8_t b) { last_ = b; }
  const EscapeOptions& options() const { return options_; }

 private:
  // Per byte: as it is, ZDLE and the byte with bit 6 flipped, CR (flipped after
  // "@"), or FFh as ZDLE ZRUB1.
  std::uint8_t action_[256];
  EscapeOptions options_;
  std::uint8_t last_ = 0;
};

// ZPAD ZPAD ZDLE B, type and bytes as hex, CRC-16 as hex, CR, LF|80h, and XON but
// after ZACK and ZFIN.
void AppendHexHeader(const Header& header, Bytes& out);
// ZPAD ZDLE A (CRC-16) or ZPAD ZDLE C (CRC-32), then the escaped header and CRC.
void AppendBinaryHeader(const Header& header, bool crc32, Escaper& escaper, Bytes& out);
// Escaped data, ZDLE, the end byte, then the escaped CRC of data and end byte; XON
// after ZCRCW.
void AppendSubpacket(const std::uint8_t* data, std::size_t count, std::uint8_t end, bool crc32,
                     Escaper& escaper, Bytes& out);

}  // namespace tallyon::zmodem

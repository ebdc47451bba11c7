// The PC code page 437 glyph set in Unicode: every byte 0..255 as the character the
// PC text screen draws for it, control positions included (1 is a smiling face).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallyon {

// The Unicode character of a CP437 glyph; 0 draws as a blank.
char32_t Cp437ToUnicode(std::uint8_t b);
// The same glyph as UTF-8 (1 to 3 bytes).
std::string_view Cp437Utf8(std::uint8_t b);
// Bytes for a terminal that takes UTF-8: the control bytes NUL, BEL, BS, TAB, LF, FF,
// CR and ESC pass as they are, every other byte becomes its glyph.
void AppendCp437AsUtf8(std::string_view bytes, std::string& out);

// A character of the Basic Multilingual Plane (up to U+FFFF) as UTF-8 (1 to 3 bytes).
void AppendUtf8(char32_t c, std::string& out);

// The CP437 byte (0x80 to 0xFF) that draws the Unicode character; 0 when none does.
std::uint8_t Cp437FromUnicode(char32_t c);

// The length of the UTF-8 character that `lead` begins: 1 for ASCII, 2 to 4 for a
// valid lead byte, 0 for a byte that begins none.
std::size_t Utf8Length(std::uint8_t lead);

// UTF-8 to CP437 as the bytes arrive: a character split over two calls is one byte.
// Bytes below 0x80 pass as they are; a character with no CP437 form, and bytes that
// form no valid UTF-8, are dropped.
class Utf8ToCp437 {
 public:
  // Decodes `count` bytes of `in` into `out`, which may be `in` itself (never more
  // bytes come out than go in). Returns how many bytes were written.
  std::size_t Decode(const std::uint8_t* in, std::size_t count, std::uint8_t* out);
  // True when no character is half read.
  bool Idle() const { return need_ == 0; }

 private:
  void Begin(char32_t bits, char32_t least, int need) {
    code_ = bits;
    least_ = least;
    need_ = need;
  }

  char32_t code_ = 0;
  char32_t least_ = 0;  // the smallest code of this length (longer forms are invalid)
  int need_ = 0;        // continuation bytes still to come
};

// True when the bytes are valid UTF-8 holding at least one character above 0x7F.
bool IsUtf8Text(std::string_view bytes);

}  // namespace tallyon

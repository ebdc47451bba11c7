// The PC code page 437 glyph set in Unicode: every byte 0..255 as the character the
// PC text screen draws for it, control positions included (1 is a smiling face).
#pragma once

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

}  // namespace tallyon

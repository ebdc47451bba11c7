// The small text helpers that the whole door shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/pstring.h"

namespace tallyon {

// A signed 32-bit value as decimal text, padded on the left with spaces to at least
// `width` characters and never cut. Words and bytes are passed as unsigned values.
PString NumToText(std::int64_t value, int width = 0);

// Decimal text to a signed 16-bit number: leading spaces skipped, one optional sign,
// the low 16 bits of a larger number; 0 when the text is empty or not wholly a number.
std::int16_t TextToInt(std::string_view text);

// Text from elsewhere made fit to show on a terminal: valid UTF-8 of printable
// characters only. Control characters (C0, DEL, C1) become "?", bytes that form no
// valid UTF-8 character become U+FFFD.
std::string PrintableText(std::string_view text);

// n copies of c; empty for 0 or less.
PString RepeatChar(char c, int n);

}  // namespace tallyon

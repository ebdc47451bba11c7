// Texts of the door: at most 255 characters of code page 437, cut without an error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyon {

// A PString is held as a std::string whose length never passes kPStringMax once an
// operation of the door has produced it; bytes are CP437, not UTF-8.
using PString = std::string;

inline constexpr std::size_t kPStringMax = 255;

// Cuts the text to at most `max` characters.
inline void CutText(PString& text, std::size_t max = kPStringMax) {
  if (text.size() > max) text.resize(max);
}

inline PString CutCopy(std::string_view text, std::size_t max = kPStringMax) {
  return PString(text.substr(0, text.size() < max ? text.size() : max));
}

}  // namespace tallyon

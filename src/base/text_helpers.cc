#include "base/text_helpers.h"

namespace tallyon {

PString NumToText(std::int64_t value, int width) {
  PString text = std::to_string(value);
  if (width > 0 && static_cast<int>(text.size()) < width) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  }
  CutText(text);
  return text;
}

std::int16_t TextToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return 0;
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10u + static_cast<std::uint32_t>(c - '0');  // wraps: low bits kept
  }
  if (negative) value = 0u - value;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
}

PString RepeatChar(char c, int n) {
  if (n <= 0) return PString();
  return PString(static_cast<std::size_t>(n < 255 ? n : 255), c);
}

}  // namespace tallyon

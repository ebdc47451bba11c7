#include "base/text_helpers.h"

#include "base/cp437.h"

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

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 character at the front of `s` (shortest form, no
// surrogate, at most U+10FFFF) and its code; 0 when there is none.
std::size_t ValidUtf8At(std::string_view s, char32_t& code) {
  // By length: the lead byte's bits of the code, and the smallest code (a longer form
  // of a smaller one is invalid).
  constexpr char32_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  const auto lead = static_cast<unsigned char>(s[0]);
  const std::size_t len = Utf8Length(lead);
  if (len == 0 || s.size() < len) return 0;
  code = lead & kLeadBits[len];
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3F);
  }
  if (code < kLeast[len] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t code = 0;
    const std::size_t len = ValidUtf8At(text, code);
    if (len == 0) {
      out += kReplacement;
      text.remove_prefix(1);
      continue;
    }
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    if (control) {
      out.push_back('?');
    } else {
      out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  return out;
}

}  // namespace tallyon

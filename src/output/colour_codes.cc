#include "output/colour_codes.h"

#include <optional>

#include "session/node_records.h"

namespace tallyon {

namespace {

constexpr char kEsc = '\x1b';

// The ANSI colour digit of PC colour v; only its low three bits count.
char AnsiDigit(unsigned v) { return kAnsiDigits[v & 7u]; }

PString Sgr(std::string_view parameters) {
  PString out(1, kEsc);
  out += '[';
  out += parameters;
  out += 'm';
  return out;
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

// The value of an upper-case hexadecimal digit; lower-case letters have no entry.
std::optional<unsigned> UpperHexValue(char c) {
  if (IsDecimal(c)) return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

bool IsHexDigit(char c) {
  return IsDecimal(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// What pipe code n (0 to 59) adds when the caller has ANSI.
PString PipeEntry(unsigned n, const NodeConfig& config) {
  if (n <= 15) return AnsiForeground(static_cast<std::uint8_t>(n)) + "m";
  if (n >= 20 && n <= 35) return AnsiForeground(static_cast<std::uint8_t>(n - 20 + 128)) + "m";
  if (n >= 40 && n <= 47) return AnsiBackground(static_cast<std::uint8_t>(n - 40), false) + "m";
  if (n >= 51 && n <= 54) return config.HostColour(static_cast<int>(n - 50));
  return PString();  // 16-19, 36-39, 48-50, 55-59
}

// The @X table, by its kinds of rows: row h (the background, a decimal digit) and
// foreground f (0 to 15). Row 9 holds the reset and the host colours; codes without an
// entry give nothing.
PString AtEntry(unsigned h, unsigned f, const NodeConfig& config) {
  const std::string d(1, AnsiDigit(f));
  const std::string b = std::string("4") + AnsiDigit(h);
  const PString blink = Sgr("5");
  switch (h) {
    case 0:
      return Sgr("0") + Sgr((f < 8 ? "0;3" : "1;3") + d);
    case 8:
      if (f == 8) return Sgr("1;30") + blink;
      return Sgr("0;3" + d) + blink;  // 89-8F are not bright: the same as 81-87
    case 9:
      if (f == 0) return Sgr("00");
      if (f >= 1 && f <= 4) return config.HostColour(static_cast<int>(f));
      return PString();
    default:  // rows 1 to 7: a background
      if (f < 8) return Sgr("0;3" + d + ";" + b);
      if (f == 8) return Sgr("1;30;" + b);
      return Sgr("3" + d + ";" + b);  // the intensity stays as it was
  }
}

// One kind of code: given the characters after the marker, what the code adds, or
// nothing when they do not make a valid code.
using CodeEntry = std::optional<PString> (*)(std::string_view code, bool ansi,
                                             const NodeConfig& config);

std::optional<PString> PipeCode(std::string_view code, bool ansi, const NodeConfig& config) {
  if (code[0] < '0' || code[0] > '5' || !IsDecimal(code[1])) return std::nullopt;
  if (!ansi) return PString();
  unsigned n = static_cast<unsigned>(code[0] - '0') * 10 + static_cast<unsigned>(code[1] - '0');
  return PipeEntry(n, config);
}

std::optional<PString> AtCode(std::string_view code, bool ansi, const NodeConfig& config) {
  if ((code[0] != 'X' && code[0] != 'x') || !IsDecimal(code[1]) || !IsHexDigit(code[2])) {
    return std::nullopt;
  }
  std::optional<unsigned> f = UpperHexValue(code[2]);
  if (!ansi || !f) return PString();
  return AtEntry(static_cast<unsigned>(code[1] - '0'), *f, config);
}

// The left-to-right scheme both passes share: a marker that starts a valid code of
// `length` characters is replaced with the code by what it adds; any other marker
// stays. What was added is never looked at again.
void TranslateCodes(PString& text, char marker, std::size_t length, CodeEntry entry, bool ansi,
                    const NodeConfig& config) {
  PString out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size() && out.size() < kPStringMax) {
    std::size_t at = text.find(marker, pos);
    if (at == PString::npos) break;
    std::optional<PString> added;
    if (at + length <= text.size()) {
      added = entry(std::string_view(text).substr(at + 1, length - 1), ansi, config);
    }
    if (!added) {
      out.append(text, pos, at + 1 - pos);
      pos = at + 1;
      continue;
    }
    out.append(text, pos, at - pos);
    out += *added;
    pos = at + length;
  }
  // Past 255 characters the rest would be cut anyway.
  if (pos < text.size() && out.size() < kPStringMax) out.append(text, pos);
  CutText(out);
  text = std::move(out);
}

}  // namespace

PString AnsiForeground(std::uint8_t v) {
  PString out(1, kEsc);
  out += '[';
  unsigned colour = v;
  if (colour >= 128) {
    out += "5;";
    colour -= 128;
  } else {
    out += "0;";
  }
  if (colour > 7) {
    out += "1;";
    colour -= 8;
  }
  out += '3';
  out += AnsiDigit(colour);
  return out;
}

PString AnsiBackground(std::uint8_t v, bool joined) {
  PString out = joined ? PString(";4") : PString("\x1b[4");
  out += AnsiDigit(v);
  return out;
}

void TranslatePipeCodes(PString& text, bool ansi, const NodeConfig& config) {
  TranslateCodes(text, '|', 3, PipeCode, ansi, config);
}

void TranslateColourCodes(PString& text, bool ansi, const NodeConfig& config) {
  TranslateCodes(text, '@', 4, AtCode, ansi, config);
}

}  // namespace tallyon

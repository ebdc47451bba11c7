#include "platform/key_decoder.h"

#include <array>

#include "base/cp437.h"

namespace tallyon {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kEsc = 0x1B;
// A control sequence longer than this is noise, not a key.
constexpr std::size_t kMaxSequence = 24;
constexpr int kMaxParams = 4;

// The PC keys that terminal sequences name.
enum KeyId {
  kUp, kDown, kRight, kLeft, kHome, kEnd, kPgUp, kPgDn, kIns, kDel,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12, kShiftTab,
};

// The scan code the BIOS gives for a key alone, with Shift, with Ctrl and with Alt;
// 0 where the standard BIOS keyboard has no such key, or where its code would be
// taken for another key (Ctrl-F11 lands on the code of Shift-Tab, Ctrl-F12 and
// Alt-F11/F12 on those of Alt-Q, Alt-W and Alt-E; the Alt cursor keys on those of
// Alt-G, Alt-H and others): those are dropped rather than delivered as a different key.
struct PcKey {
  std::uint8_t plain, shifted, ctrl, alt;
};

constexpr PcKey kPcKeys[] = {
    {0x48, 0x48, 0x00, 0x00},  // Up
    {0x50, 0x50, 0x00, 0x00},  // Down
    {0x4D, 0x4D, 0x74, 0x00},  // Right
    {0x4B, 0x4B, 0x73, 0x00},  // Left
    {0x47, 0x47, 0x77, 0x00},  // Home
    {0x4F, 0x4F, 0x75, 0x00},  // End
    {0x49, 0x49, 0x84, 0x00},  // PgUp
    {0x51, 0x51, 0x76, 0x00},  // PgDn
    {0x52, 0x52, 0x00, 0x00},  // Ins
    {0x53, 0x53, 0x00, 0x00},  // Del
    {0x3B, 0x54, 0x5E, 0x68},  // F1
    {0x3C, 0x55, 0x5F, 0x69},  // F2
    {0x3D, 0x56, 0x60, 0x6A},  // F3
    {0x3E, 0x57, 0x61, 0x6B},  // F4
    {0x3F, 0x58, 0x62, 0x6C},  // F5
    {0x40, 0x59, 0x63, 0x6D},  // F6
    {0x41, 0x5A, 0x64, 0x6E},  // F7
    {0x42, 0x5B, 0x65, 0x6F},  // F8
    {0x43, 0x5C, 0x66, 0x70},  // F9
    {0x44, 0x5D, 0x67, 0x71},  // F10
    {0x85, 0x87, 0x00, 0x00},  // F11
    {0x86, 0x88, 0x00, 0x00},  // F12
    {0x0F, 0x0F, 0x00, 0x00},  // Shift-Tab
};

struct Modifiers {
  bool shift = false, alt = false, ctrl = false;
};

Modifiers Combine(Modifiers a, Modifiers b) {
  return {a.shift || b.shift, a.alt || b.alt, a.ctrl || b.ctrl};
}

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8); Meta counts as Alt.
Modifiers FromParam(int m) {
  int bits = m > 1 ? m - 1 : 0;
  return {(bits & 1) != 0, (bits & 2) != 0 || (bits & 8) != 0, (bits & 4) != 0};
}

DecodeResult Skipped(std::size_t used) { return {DecodeStatus::kSkipped, used, {}}; }
DecodeResult Incomplete() { return {}; }
DecodeResult Char(std::uint8_t ch, std::uint8_t scan, std::size_t used) {
  return {DecodeStatus::kKey, used, LocalKey{ch, scan, false}};
}
DecodeResult Extended(std::uint8_t scan, bool shift, std::size_t used) {
  return {DecodeStatus::kKey, used, LocalKey{0, scan, shift}};
}

// The BIOS gives Alt precedence over Ctrl, and Ctrl over Shift.
DecodeResult PcKeyResult(KeyId id, Modifiers mods, std::size_t used) {
  const PcKey& k = kPcKeys[id];
  std::uint8_t scan = mods.alt ? k.alt : mods.ctrl ? k.ctrl : mods.shift ? k.shifted : k.plain;
  if (scan == 0) return Skipped(used);
  return Extended(scan, mods.shift || id == kShiftTab, used);
}

struct FinalKey {
  std::uint8_t final;
  KeyId id;
  Modifiers forced;
};

constexpr Modifiers kNone{};
constexpr Modifiers kShift{true, false, false};
constexpr Modifiers kCtrl{false, false, true};

// CSI <params> final.
constexpr FinalKey kCsiFinals[] = {
    {'A', kUp, kNone},    {'B', kDown, kNone},  {'C', kRight, kNone},    {'D', kLeft, kNone},
    {'H', kHome, kNone},  {'F', kEnd, kNone},   {'P', kF1, kNone},       {'Q', kF2, kNone},
    {'R', kF3, kNone},    {'S', kF4, kNone},    {'Z', kShiftTab, kNone},
    // rxvt: shifted arrows
    {'a', kUp, kShift},   {'b', kDown, kShift}, {'c', kRight, kShift},   {'d', kLeft, kShift},
};

// SS3 final, also with a modifier digit in between (ESC O 2 P).
constexpr FinalKey kSs3Finals[] = {
    {'A', kUp, kNone},   {'B', kDown, kNone},  {'C', kRight, kNone}, {'D', kLeft, kNone},
    {'H', kHome, kNone}, {'F', kEnd, kNone},   {'P', kF1, kNone},    {'Q', kF2, kNone},
    {'R', kF3, kNone},   {'S', kF4, kNone},
    // rxvt: Ctrl arrows
    {'a', kUp, kCtrl},   {'b', kDown, kCtrl},  {'c', kRight, kCtrl}, {'d', kLeft, kCtrl},
};

// The keypad in application mode: ESC O j .. ESC O y.
constexpr char kKeypadChars[] = "*+,-./0123456789";

struct TildeKey {
  int code;
  KeyId id;
};

// CSI <code> ~ (VT220, xterm; 7 and 8 are rxvt's Home and End).
constexpr TildeKey kTildeKeys[] = {
    {1, kHome}, {2, kIns},  {3, kDel},  {4, kEnd},  {5, kPgUp}, {6, kPgDn}, {7, kHome},
    {8, kEnd},  {11, kF1},  {12, kF2},  {13, kF3},  {14, kF4},  {15, kF5},  {17, kF6},
    {18, kF7},  {19, kF8},  {20, kF9},  {21, kF10}, {23, kF11}, {24, kF12},
};

// rxvt marks the modifiers of CSI <code> ~ keys by the final byte instead.
Modifiers TildeFinalModifiers(std::uint8_t final) {
  switch (final) {
    case '$': return kShift;
    case '^': return kCtrl;
    case '@': return {true, false, true};
    default: return kNone;
  }
}

bool IsTildeFinal(std::uint8_t b) { return b == '~' || b == '$' || b == '^' || b == '@'; }

const FinalKey* FindFinal(std::span<const FinalKey> table, std::uint8_t final) {
  for (const FinalKey& f : table) {
    if (f.final == final) return &f;
  }
  return nullptr;
}

// Alt-letter and Alt-digit scan codes.
std::uint8_t AltScan(std::uint8_t b) {
  static constexpr struct {
    const char* keys;
    std::uint8_t first;
  } kRows[] = {{"qwertyuiop", 0x10}, {"asdfghjkl", 0x1E}, {"zxcvbnm", 0x2C}};
  std::uint8_t lower = (b >= 'A' && b <= 'Z') ? static_cast<std::uint8_t>(b + 32) : b;
  for (const auto& row : kRows) {
    for (int i = 0; row.keys[i] != '\0'; ++i) {
      if (static_cast<std::uint8_t>(row.keys[i]) == lower) {
        return static_cast<std::uint8_t>(row.first + i);
      }
    }
  }
  if (b >= '1' && b <= '9') return static_cast<std::uint8_t>(0x78 + (b - '1'));
  if (b == '0') return 0x81;
  if (b == '-') return 0x82;
  if (b == '=') return 0x83;
  return 0;
}

struct Params {
  int values[kMaxParams] = {};
  int count = 0;
  bool odd = false;  // private markers, intermediates or too many parameters
};

Params ParseParams(Bytes text) {
  Params p;
  if (text.empty()) return p;
  p.count = 1;
  for (std::uint8_t b : text) {
    if (b >= '0' && b <= '9') {
      int& v = p.values[p.count - 1];
      if (v < 10000) v = v * 10 + (b - '0');
    } else if (b == ';') {
      if (p.count == kMaxParams) {
        p.odd = true;
        return p;
      }
      ++p.count;
    } else {
      p.odd = true;
    }
  }
  return p;
}

// A finished CSI sequence of `used` bytes: ESC [ params final.
DecodeResult CsiKey(Bytes params_text, std::uint8_t final, std::size_t used) {
  Params p = ParseParams(params_text);
  if (p.odd) return Skipped(used);
  int modifier = p.count >= 2 ? p.values[1] : 1;
  if (modifier > 16) return Skipped(used);  // a report (cursor position), not a key
  if (IsTildeFinal(final)) {
    if (p.count == 0) return Skipped(used);
    Modifiers mods = Combine(FromParam(modifier), TildeFinalModifiers(final));
    for (const TildeKey& t : kTildeKeys) {
      if (t.code == p.values[0]) return PcKeyResult(t.id, mods, used);
    }
    return Skipped(used);
  }
  const FinalKey* f = FindFinal(kCsiFinals, final);
  if (f == nullptr || (p.count >= 1 && p.values[0] > 1)) return Skipped(used);
  return PcKeyResult(f->id, Combine(FromParam(modifier), f->forced), used);
}

// ESC [ and at least one more byte.
DecodeResult DecodeCsi(Bytes bytes, bool complete) {
  std::size_t n = bytes.size();
  if (bytes[2] == '[') {  // Linux console: ESC [ [ A .. E are F1 .. F5
    if (n == 3) return complete ? Skipped(3) : Incomplete();
    std::uint8_t f = bytes[3];
    if (f >= 'A' && f <= 'E') return PcKeyResult(static_cast<KeyId>(kF1 + (f - 'A')), kNone, 4);
    return Skipped(f >= 0x40 && f <= 0x7E ? 4 : 3);
  }
  for (std::size_t i = 2; i < n; ++i) {
    std::uint8_t b = bytes[i];
    if (b == '$' || (b >= 0x40 && b <= 0x7E)) return CsiKey(bytes.subspan(2, i - 2), b, i + 1);
    if (b < 0x20 || b > 0x7E) return Skipped(i);  // broken off; that byte is a key of its own
    if (i >= kMaxSequence) return Skipped(i + 1);
  }
  return complete ? Skipped(n) : Incomplete();
}

// ESC O ...
DecodeResult DecodeSs3(Bytes bytes, bool complete) {
  std::size_t n = bytes.size();
  const DecodeResult alt_shift_o = Extended(AltScan('O'), true, 2);
  std::size_t i = 2;
  int modifier = 1;
  while (i < n && bytes[i] >= '0' && bytes[i] <= '9' && i < 4) {
    modifier = (i == 2 ? 0 : modifier * 10) + (bytes[i] - '0');
    ++i;
  }
  if (i == n) return complete ? alt_shift_o : Incomplete();
  std::uint8_t final = bytes[i];
  if (i == 2) {
    if (final == 'M') return Char(13, kScanEnter, 3);
    if (final >= 'j' && final <= 'y') return Char(static_cast<std::uint8_t>(kKeypadChars[final - 'j']), 0, 3);
  }
  const FinalKey* f = FindFinal(kSs3Finals, final);
  if (f == nullptr) return alt_shift_o;
  if (modifier > 16) return Skipped(i + 1);
  return PcKeyResult(f->id, Combine(FromParam(modifier), f->forced), i + 1);
}

// ESC, then maybe a sequence or an Alt key.
DecodeResult DecodeEscape(Bytes bytes, bool complete) {
  const DecodeResult lone_esc = Char(kEsc, kScanEsc, 1);
  if (bytes.size() == 1) return complete ? lone_esc : Incomplete();
  std::uint8_t b = bytes[1];
  if (b == '[') {
    if (bytes.size() == 2) return complete ? lone_esc : Incomplete();
    return DecodeCsi(bytes, complete);
  }
  if (b == 'O') return DecodeSs3(bytes, complete);
  std::uint8_t scan = AltScan(b);
  if (scan != 0) return Extended(scan, b >= 'A' && b <= 'Z', 2);
  return lone_esc;
}

// A byte at 0x80 or above: UTF-8 text from the terminal. A byte that starts no valid
// sequence is taken as a code page 437 character as it stands (a piped DOS text).
DecodeResult DecodeHigh(Bytes bytes, bool complete) {
  std::uint8_t lead = bytes[0];
  const std::size_t length = Utf8Length(lead);
  const DecodeResult raw = Char(lead, 0, 1);
  if (length < 2) return raw;
  std::uint32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return complete ? raw : Incomplete();
    if ((bytes[i] & 0xC0) != 0x80) return raw;
    cp = (cp << 6) | (bytes[i] & 0x3Fu);
  }
  std::uint8_t ch = Cp437FromUnicode(static_cast<char32_t>(cp));
  if (ch == 0) return Skipped(length);
  return Char(ch, 0, length);
}

}  // namespace

DecodeResult DecodeKey(Bytes bytes, bool complete) {
  if (bytes.empty()) return Incomplete();
  std::uint8_t b = bytes[0];
  switch (b) {
    case kEsc: return DecodeEscape(bytes, complete);
    case 0: return Skipped(1);
    case '\r':
    case '\n': return Char(13, kScanEnter, 1);
    case 8:
    case 0x7F: return Char(8, kScanBackspace, 1);
    case '\t': return Char(9, kScanTab, 1);
    default: break;
  }
  if (b >= 0x80) return DecodeHigh(bytes, complete);
  return Char(b, 0, 1);
}

}  // namespace tallyon

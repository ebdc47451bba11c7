#include "platform/console_protocol.h"

namespace tallyon {
namespace {

constexpr std::size_t kHeader = 5;

bool KnownType(char c) {
  for (char t : {'S', 'E', 'J', 'I', 'A', 'Z', 'K', 'Q', 'D'}) {
    if (c == t) return true;
  }
  return false;
}

void AppendU16(std::string& out, int v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

int ReadU16(std::string_view s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}

}  // namespace

void AppendConsoleMessage(std::string& out, ConsoleMessage type, std::string_view payload) {
  out.push_back(static_cast<char>(type));
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  out.append(payload);
}

TakeStatus TakeConsoleMessage(std::string& in, ConsoleMessage& type, std::string& payload) {
  if (in.empty()) return TakeStatus::kNone;
  if (!KnownType(in[0])) return TakeStatus::kBroken;
  if (in.size() < kHeader) return TakeStatus::kNone;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[1 + i])) << (8 * i);
  if (n > kMaxConsolePayload) return TakeStatus::kBroken;
  if (in.size() < kHeader + n) return TakeStatus::kNone;
  type = static_cast<ConsoleMessage>(in[0]);
  payload.assign(in, kHeader, n);
  in.erase(0, kHeader + n);
  return TakeStatus::kMessage;
}

std::string TerminalSizePayload(int rows, int columns, bool mono) {
  std::string p;
  AppendU16(p, rows);
  AppendU16(p, columns);
  p.push_back(mono ? 1 : 0);
  return p;
}

bool ReadTerminalSize(std::string_view payload, int& rows, int& columns, bool& mono) {
  if (payload.size() < 5) return false;
  rows = ReadU16(payload, 0);
  columns = ReadU16(payload, 2);
  mono = payload[4] != 0;
  if (rows < 1 || columns < 1) return false;
  return true;
}

}  // namespace tallyon

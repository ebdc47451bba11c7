#include "platform/console_protocol.h"

namespace tallyon {
namespace {

bool KnownType(char c) {
  for (char t : {'G', 'R', 'C', 'F', 'B', 'E', 'J', 'I', 'A', 'K', 'Q', 'D'}) {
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

bool ConsoleRowsValid(int rows) { return rows == 25 || rows == 43 || rows == 50; }

void AppendConsoleMessage(std::string& out, ConsoleMessage type, std::string_view payload) {
  out.push_back(static_cast<char>(type));
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  out.append(payload);
}

TakeStatus TakeConsoleMessage(std::string& in, ConsoleMessage& type, std::string& payload) {
  std::size_t at = 0;
  const TakeStatus status = TakeConsoleMessage(in, at, type, payload);
  in.erase(0, at);
  return status;
}

TakeStatus TakeConsoleMessage(std::string_view in, std::size_t& at, ConsoleMessage& type, std::string& payload) {
  in.remove_prefix(at);
  if (in.empty()) return TakeStatus::kNone;
  if (!KnownType(in[0])) return TakeStatus::kBroken;
  if (in.size() < kConsoleHeaderBytes) return TakeStatus::kNone;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[1 + i])) << (8 * i);
  if (n > kMaxConsolePayload) return TakeStatus::kBroken;
  if (in.size() < kConsoleHeaderBytes + n) return TakeStatus::kNone;
  type = static_cast<ConsoleMessage>(in[0]);
  payload.assign(in.substr(kConsoleHeaderBytes, n));
  at += kConsoleHeaderBytes + n;
  return TakeStatus::kMessage;
}

std::string GridPayload(int rows) {
  std::string p;
  AppendU16(p, rows);
  AppendU16(p, kConsoleColumns);
  return p;
}

bool ReadGrid(std::string_view payload, int& rows) {
  if (payload.size() != 4 || ReadU16(payload, 2) != kConsoleColumns) return false;
  rows = ReadU16(payload, 0);
  return ConsoleRowsValid(rows);
}

std::string RowPayload(int row, std::string_view cells) {
  std::string p;
  AppendU16(p, row);
  p.append(cells.substr(0, kRowCellBytes));
  return p;
}

bool ReadRow(std::string_view payload, int rows, int& row, std::string_view& cells) {
  if (payload.size() != 2 + kRowCellBytes) return false;
  row = ReadU16(payload, 0);
  cells = payload.substr(2);
  return row >= 1 && row <= rows;
}

std::string CursorPayload(int column, int row, bool shown) {
  std::string p;
  AppendU16(p, column);
  AppendU16(p, row);
  p.push_back(shown ? 1 : 0);
  return p;
}

bool ReadCursor(std::string_view payload, int rows, int& column, int& row, bool& shown) {
  if (payload.size() != 5) return false;
  column = ReadU16(payload, 0);
  row = ReadU16(payload, 2);
  const int flag = static_cast<unsigned char>(payload[4]);
  shown = flag == 1;
  return column >= 1 && column <= kConsoleColumns && row >= 1 && row <= rows && flag <= 1;
}

std::optional<int> ReadExitLevel(std::string_view payload) {
  if (payload.empty() || payload.size() > 3) return std::nullopt;
  int level = 0;
  for (char c : payload) {
    if (c < '0' || c > '9') return std::nullopt;
    level = level * 10 + (c - '0');
  }
  if (level > 255) return std::nullopt;
  return level;
}

}  // namespace tallyon

#include "program/console_client_state.h"

#include <algorithm>
#include <span>

#include "base/text_helpers.h"
#include "platform/key_decoder.h"

namespace tallyon {
namespace {

// Ctrl-] on the console's keyboard: detach, the door goes on.
constexpr char kDetachKey = 0x1D;
// The door's first line is no longer than this.
constexpr std::size_t kMaxGreeting = 512;
// Keys go to the door in messages of at most this many bytes.
constexpr std::size_t kKeysPerMessage = 4096;
// Typed bytes that still make no key after this many are taken as they stand.
constexpr std::size_t kMaxPendingKeyBytes = 64;
// The BIOS scan code of J: Alt-J is this scan code and no character.
constexpr std::uint8_t kScanJ = 0x24;

DoorEvent Event(DoorEvent::Kind kind) {
  DoorEvent e;
  e.kind = kind;
  return e;
}

std::string Trimmed(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

void ConsoleClientState::FromDoor(std::string_view bytes, std::vector<DoorEvent>& events,
                                  std::string& to_door) {
  if (over_) return;
  batch_start_ = events.size();
  in_.append(bytes);
  if (!greeted_) TakeGreeting(events, to_door);
  if (!greeted_ || over_) return;
  ConsoleMessage type;
  std::string payload;
  TakeStatus status;
  std::size_t taken = 0;
  while (!over_ && (status = TakeConsoleMessage(in_, taken, type, payload)) == TakeStatus::kMessage) {
    if (!Handle(type, payload, events, to_door)) status = TakeStatus::kBroken;
    if (status == TakeStatus::kBroken) break;
  }
  in_.erase(0, taken);
  if (!over_ && status == TakeStatus::kBroken) {
    over_ = true;
    events.push_back(Event(DoorEvent::Kind::kBroken));
  }
  if (over_) in_.clear();
}

// The first line: the greeting, or the door's reason for a refusal.
void ConsoleClientState::TakeGreeting(std::vector<DoorEvent>& events, std::string& to_door) {
  const std::size_t end = in_.find('\n');
  if (end == std::string::npos) {
    if (in_.size() >= kMaxGreeting) {
      over_ = true;
      events.push_back(Event(DoorEvent::Kind::kBroken));
    }
    return;
  }
  const std::string line = in_.substr(0, end + 1);
  in_.erase(0, end + 1);
  if (line != kConsoleGreeting) {
    over_ = true;
    DoorEvent refused = Event(DoorEvent::Kind::kRefused);
    refused.text = PrintableText(Trimmed(line.substr(0, kMaxGreeting)));
    events.push_back(refused);
    return;
  }
  greeted_ = true;
  AppendConsoleMessage(to_door, mode_ == Mode::kAttach ? ConsoleMessage::kAttach : ConsoleMessage::kQuery, "");
}

// False for a message no door sends, or one with a field out of range.
bool ConsoleClientState::Handle(ConsoleMessage type, const std::string& payload,
                                std::vector<DoorEvent>& events, std::string& to_door) {
  if (mode_ == Mode::kQuery) {
    if (type != ConsoleMessage::kInfo) return false;
    DoorEvent info = Event(DoorEvent::Kind::kInfo);
    info.text = payload;
    events.push_back(info);
    over_ = true;
    return true;
  }
  switch (type) {
    case ConsoleMessage::kGrid: {
      int rows = 0;
      if (!ReadGrid(payload, rows)) return false;
      grid_.SetRows(rows);
      return true;
    }
    case ConsoleMessage::kRow: {
      int row = 0;
      std::string_view cells;
      if (!ReadRow(payload, grid_.Rows(), row, cells)) return false;
      for (int col = 1; col <= LocalConsole::kColumns; ++col) {
        const auto at = static_cast<std::size_t>(2 * (col - 1));
        grid_.SetCell(col, row, Cell{static_cast<std::uint8_t>(cells[at]), static_cast<std::uint8_t>(cells[at + 1])});
      }
      return true;
    }
    case ConsoleMessage::kCursor: {
      int column = 0, row = 0;
      bool shown = false;
      if (!ReadCursor(payload, grid_.Rows(), column, row, shown)) return false;
      grid_.PlaceCursor(column, row);
      if (shown) {
        grid_.ShowCursor();
      } else {
        grid_.HideCursor();
      }
      return true;
    }
    case ConsoleMessage::kFrame:
    case ConsoleMessage::kBell: {
      if (!payload.empty()) return false;
      const auto kind = type == ConsoleMessage::kFrame ? DoorEvent::Kind::kDraw : DoorEvent::Kind::kBell;
      // Frames that come together are drawn once.
      if (kind != DoorEvent::Kind::kDraw || events.size() == batch_start_ || events.back().kind != kind) {
        events.push_back(Event(kind));
      }
      return true;
    }
    case ConsoleMessage::kShell:
      if (!payload.empty()) return false;
      if (armed_) {
        armed_ = false;
        events.push_back(Event(DoorEvent::Kind::kShell));
      } else {
        AppendConsoleMessage(to_door, ConsoleMessage::kShellDone, "");  // no Alt-J here: nothing runs
      }
      return true;
    case ConsoleMessage::kEnd: {
      DoorEvent end = Event(DoorEvent::Kind::kEnd);
      end.level = ReadExitLevel(payload);
      events.push_back(end);
      over_ = true;
      return true;
    }
    default:
      return false;  // a console's messages, or an answer nobody asked for
  }
}

bool ConsoleClientState::Typed(std::string_view bytes, std::int64_t now_ms, std::string& to_door) {
  if (!typed_.empty() && now_ms - typed_since_ >= kLoneEscMs) DecodeTyped(true);
  const std::size_t detach = bytes.find(kDetachKey);
  const std::string_view keys = bytes.substr(0, detach);
  for (std::size_t at = 0; at < keys.size(); at += kKeysPerMessage) {
    AppendConsoleMessage(to_door, ConsoleMessage::kKeys, keys.substr(at, kKeysPerMessage));
  }
  if (typed_.empty()) typed_since_ = now_ms;
  typed_.append(keys);
  DecodeTyped(typed_.size() > kMaxPendingKeyBytes);
  return detach != std::string_view::npos;
}

// Alt-J arms the shell; any other key disarms it, also one whose bytes have only
// begun (a lone ESC, a cursor key's first bytes).
void ConsoleClientState::DecodeTyped(bool complete) {
  while (!typed_.empty()) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(typed_.data());
    const DecodeResult r = DecodeKey(std::span<const std::uint8_t>(bytes, typed_.size()), complete);
    if (r.status == DecodeStatus::kIncomplete) {
      armed_ = false;
      return;
    }
    typed_.erase(0, std::clamp<std::size_t>(r.used, 1, typed_.size()));
    armed_ = r.status == DecodeStatus::kKey && r.key.ch == 0 && r.key.scan == kScanJ;
  }
}

void ConsoleClientState::ShellEnded(std::string& to_door) {
  AppendConsoleMessage(to_door, ConsoleMessage::kShellDone, "");
}

}  // namespace tallyon

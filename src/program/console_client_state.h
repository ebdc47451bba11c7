// The console's side of the console protocol with no I/O of its own: the door's bytes
// go in, the console's copy of the grid and events come out (draw, ring, run the
// shell, the end with its level, the door's answer or refusal), and what the console
// owes the door is appended to a string. Nothing the door sends reaches the terminal
// but through the grid, which the console draws itself; a shell is asked for only
// right after the console's own Alt-J, and runs with settings of the console's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/local_console.h"
#include "platform/console_protocol.h"

namespace tallyon {

struct DoorEvent {
  enum class Kind {
    kDraw,     // the grid is a whole frame: draw it
    kBell,     // ring the terminal's bell
    kShell,    // run the sysop's shell here, then ShellEnded()
    kEnd,      // the door ended (`level`, none when it sent no valid level)
    kInfo,     // the answer to a query (`text`: the door's JSON, not yet checked)
    kRefused,  // the door's first line was no greeting (`text`: made printable)
    kBroken,   // the door sent what no door sends: the connection is dropped
  };
  Kind kind = Kind::kDraw;
  std::optional<int> level;
  std::string text;
  bool operator==(const DoorEvent&) const = default;
};

class ConsoleClientState {
 public:
  enum class Mode { kAttach, kQuery };
  explicit ConsoleClientState(Mode mode) : mode_(mode) {}

  // The door's bytes, as they come (any split); events in order.
  void FromDoor(std::string_view bytes, std::vector<DoorEvent>& events, std::string& to_door);
  // Bytes typed on the console's terminal at `now_ms` (any clock): sent on as keys,
  // and decoded here to know whether the last key was Alt-J. True when the detach key
  // came: the bytes from it on are not sent.
  bool Typed(std::string_view bytes, std::int64_t now_ms, std::string& to_door);
  // The shell of kShell has ended.
  void ShellEnded(std::string& to_door);

  const LocalConsole& Grid() const { return grid_; }
  // The door's greeting has come (and the console's first message is owed).
  bool Greeted() const { return greeted_; }
  // Over: ended, refused or broken; later bytes are ignored.
  bool Over() const { return over_; }
  bool ShellArmed() const { return armed_; }

 private:
  void TakeGreeting(std::vector<DoorEvent>& events, std::string& to_door);
  bool Handle(ConsoleMessage type, const std::string& payload, std::vector<DoorEvent>& events, std::string& to_door);
  void DecodeTyped(bool complete);

  Mode mode_;
  bool greeted_ = false;
  bool over_ = false;
  std::string in_;
  std::size_t batch_start_ = 0;  // the first event of this FromDoor call
  LocalConsole grid_;
  bool armed_ = false;
  std::string typed_;  // key bytes not yet decoded (a sequence that may go on)
  std::int64_t typed_since_ = 0;
};

}  // namespace tallyon

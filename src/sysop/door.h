// Everything one door run owns, reached through one object: the views of the rooms
// below (the screen, the caller's line, the session state and records, on the
// platform services) and the sysop console's own state. The program body makes one;
// tests make a fresh one per case. A function takes the narrowest of these views
// that serves it.
#pragma once

#include <cstdint>
#include <string>

#include "session/door_core.h"
#include "sysop/send_window.h"
#include "sysop/status_bar.h"

namespace tallyon {

class ConsoleHub;
struct Door;

// The sysop console's key wait, as the paging prompt of a display file reaches it.
class ConsoleKeyWait final : public KeyWait {
 public:
  explicit ConsoleKeyWait(Door& door) : door_(door) {}
  std::uint8_t ReadKey() override;
  void DrainInput() override;

 private:
  Door& door_;
};

// The sysop console's state.
struct SysopState {
  StatusBar bar;           // the sysop's status bar on the local screen
  SendWindow send_window;  // the file send window (Alt-Z)
  // The hot keys that a key wait offers every local key, installed by the program;
  // true when the key was consumed. None: every key is plain input.
  bool (*hot_keys)(Door& door, std::uint8_t& key, bool shift_held) = nullptr;
  // The consoles that may attach over the node's socket; none in tests that do not
  // care.
  ConsoleHub* consoles = nullptr;
  // What the sysop console is busy with ("screen", "chat", "sending a file",
  // "shell") and since when (seconds since the epoch), for `tallyon --nodes`.
  std::string doing = "screen";
  std::int64_t doing_since = 0;
};

struct Door : DoorCore, SysopState {
  explicit Door(Platform p) : DoorCore(p) { key_wait = &console_keys; }
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

 private:
  ConsoleKeyWait console_keys{*this};
};

}  // namespace tallyon

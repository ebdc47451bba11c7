// A door run without the sysop console: the platform services, the local screen, the
// caller's line and the session state with the records. The session, the output
// engine and the error screen work on it; the sysop console's Door adds its own
// state on top.
#pragma once

#include <cstdint>

#include "console/door_screen.h"
#include "platform/platform_services.h"
#include "session/caller_line.h"
#include "session/session_state.h"

namespace tallyon {

// The key wait of the sysop console, as the paging prompt of a display file reaches
// it: installed from above (the sysop console's Door installs its own).
class KeyWait {
 public:
  virtual ~KeyWait() = default;
  // The next key from either side, with the session watch and the hot keys.
  virtual std::uint8_t ReadKey() = 0;
  // Drops the keys that both sides typed ahead.
  virtual void DrainInput() = 0;
};

struct DoorCore : DoorScreen, CallerLine, SessionState {
  explicit DoorCore(Platform p) : DoorScreen(p.screen), platform(p) {}

  Platform platform;
  KeyWait* key_wait = nullptr;  // none: a paging prompt takes no key and goes on
};

}  // namespace tallyon

#include "sysop/key_input.h"

#include <algorithm>
#include <string>

#include "console/door_screen.h"
#include "output/display_files.h"
#include "output/output_engine.h"
#include "output/text_format.h"
#include "session/run_end.h"
#include "session/session_watch.h"
#include "sysop/door.h"
#include "sysop/send_window.h"

namespace tallyon {
namespace {

// How long DoorReadKey waits for each further byte of a caller's cursor-key sequence.
constexpr int kEscFollowMs = 100;

struct LocalKeyCode {
  KeyCode code = 0;
  bool shift = false;
  bool character = false;  // the keyboard gave a character, not an extended key
};

// The caller's line while it takes part in the waits: never in local mode.
SerialPort* WatchedLine(DoorCore& door) {
  if (door.session.Local || door.port == nullptr) return nullptr;
  return door.port.get();
}

// A wait's timeout, shortened while the local screen owes a frame that the terminal
// could not take yet (-1: none).
int WaitLimit(DoorCore& door, int timeout_ms) {
  const int redraw = door.platform.screen.RedrawDueMs();
  if (redraw < 0) return timeout_ms;
  return timeout_ms < 0 ? redraw : std::min(timeout_ms, redraw);
}

// Blocks until the keyboard has a key or has ended; the line's output goes on
// draining meanwhile, and a signal ends the run.
void WaitForLocalKey(DoorCore& door) {
  Keyboard& keyboard = door.platform.keyboard;
  while (!keyboard.KeyWaiting() && !keyboard.AtEnd()) {
    CheckSignalEnd(door);
    PresentScreen(door);
    door.platform.waiter.WaitForInput(keyboard, WatchedLine(door), WaitLimit(door, -1));
  }
}

LocalKeyCode ReadLocalKeyCode(DoorCore& door) {
  LocalKey key = ReadRawLocalKey(door);
  if (key.ch != 0) return {key.ch, key.shift, true};
  return {KeyCodeFromScan(key.scan), key.shift, false};
}

// Extended keys are the hot keys; a typed character from the upper half of code
// page 437 shares a code with one (0xA3 'ú' is Alt-H) and is plain input.
bool OfferedToHotKeys(const LocalKeyCode& key) { return !key.character || key.code < 0x80; }

void WarnInactivity(DoorCore& door) {
  const DoorSession& s = door.session;
  DoorWrite(door, "\x1b[1A");
  DoorWrite(door, "\a\a");
  DoorWrite(door, "Warning: Inactivity timeout in " +
                      std::to_string(s.InactivityLimit - s.InactivityWarning) + " sec.");
  DoorWrite(door, "\x1b[1B");
}

[[noreturn]] void EndForInactivity(Door& door) {
  ShowDisplayFile(door, door.config.DisplayFileDir() + "TIMEOUT", false);
  DoorNewLine(door);
  DoorWrite(door, "|07" + InactivityText(door.platform.clock));
  EndDoor(0);
}

// A lost carrier ends the run, unless the carrier check is off.
void CheckCarrier(DoorCore& door, SerialPort* line) {
  if (line != nullptr && door.session.CarrierCheck && !line->CarrierPresent()) CarrierLost(door);
}

// One wait, from its start to a key, or to a consumed hot key (false).
bool WaitOnce(Door& door, KeyCode& key) {
  const DoorSession& s = door.session;
  Keyboard& keyboard = door.platform.keyboard;
  key = 0;
  door.session.LastKeyFromLine = true;
  const std::int64_t start = door.platform.clock.Ticks();
  bool warned = false;
  for (;;) {
    CheckSignalEnd(door);
    SerialPort* line = WatchedLine(door);
    CheckCarrier(door, line);

    bool got_input = false;
    if (keyboard.KeyWaiting()) {
      LocalKeyCode local = ReadLocalKeyCode(door);
      key = local.code;
      door.session.LastKeyFromLine = false;
      got_input = true;
      if (OfferedToHotKeys(local) && door.hot_keys != nullptr &&
          door.hot_keys(door, key, local.shift)) {
        return false;
      }
    } else if (line != nullptr && line->ByteAvailable()) {
      key = line->ReadByte();
      got_input = true;
    }

    std::int64_t elapsed = TicksSince(door.platform.clock, start);
    std::int64_t seconds = TicksToSeconds(elapsed);
    if (seconds >= s.InactivityWarning && !warned) {
      warned = true;
      WarnInactivity(door);
    }
    if (seconds >= s.InactivityLimit) EndForInactivity(door);
    if (key != 0) return true;
    if (got_input) continue;  // a zero byte: look again at once

    // Nothing there: sleep until input, a change of the line, or the next deadline. A
    // line found gone while its bytes were looked for is no longer among what the sleep
    // watches, so its loss counts now.
    CheckCarrier(door, line);
    std::int64_t next = warned ? s.InactivityLimit : s.InactivityWarning;
    if (next > s.InactivityLimit) next = s.InactivityLimit;
    PresentScreen(door);
    door.platform.waiter.WaitForInput(keyboard, WatchedLine(door),
                                      WaitLimit(door, MillisUntilSeconds(elapsed, next)));
  }
}

// Stands for the sysop's keyboard while the door looks for the rest of a caller's
// sequence: only the caller's own bytes make one.
class NoKeys final : public Keyboard {
 public:
  bool KeyWaiting() override { return false; }
  LocalKey ReadKey() override { return LocalKey{}; }
  bool AtEnd() const override { return true; }
  int PollFd() const override { return -1; }
  int PendingTimeoutMs() const override { return -1; }
  bool BreakTyped() override { return false; }
  void Suspend() override {}
  void Resume() override {}
};

// The caller's next byte of a sequence, when one comes from the line within
// kEscFollowMs (a zero byte is no key and is skipped); false when none does.
bool NextLineByte(DoorCore& door, KeyCode& byte) {
  SerialPort* line = WatchedLine(door);
  if (line == nullptr) return false;
  Clock& clock = door.platform.clock;
  const std::int64_t start = clock.Ticks();
  NoKeys no_keys;
  for (int pass = 0; pass < 64; ++pass) {
    line->Pump();
    while (line->ByteAvailable()) {
      byte = line->ReadByte();
      if (byte != 0) return true;
    }
    std::int64_t waited = TicksToMillis(TicksSince(clock, start));
    if (waited >= kEscFollowMs) return false;
    PresentScreen(door);
    door.platform.waiter.WaitForInput(no_keys, line,
                                      WaitLimit(door, static_cast<int>(kEscFollowMs - waited)));
  }
  return false;
}

KeyCode CursorKeyFromFinal(KeyCode k) {
  KeyCode upper = (k >= 'a' && k <= 'z') ? static_cast<KeyCode>(k - 32) : k;
  switch (upper) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return kKeyRight;
    case 'D': return kKeyLeft;
    case 'H': return kKeyHome;
    case 'K': return kKeyEnd;
    default: return k;
  }
}

}  // namespace

KeyCode KeyCodeFromScan(std::uint8_t scan) {
  bool plus_80 = scan == 0x0F || (scan >= 0x10 && scan <= 0x19) || (scan >= 0x1E && scan <= 0x26) ||
                 (scan >= 0x2C && scan <= 0x32) || (scan >= 0x3B && scan <= 0x44) ||
                 scan == 0x47 || scan == 0x48 || scan == 0x49 || scan == 0x4B || scan == 0x4D ||
                 (scan >= 0x4F && scan <= 0x7F);
  if (plus_80) return static_cast<KeyCode>(scan + 0x80);
  if (scan >= 0x80 && scan <= 0x8C) return static_cast<KeyCode>(scan + 6);
  return scan;
}

LocalKey ReadRawLocalKey(DoorCore& door) {
  WaitForLocalKey(door);
  LocalKey key = door.platform.keyboard.ReadKey();
  if (key.ch == kCtrlBreakKey) {  // the local Ctrl-Break
    ConsoleWriteLn(door, "^C");
    EndDoor(255);
  }
  return key;
}

KeyCode ReadLocalKey(DoorCore& door) { return ReadLocalKeyCode(door).code; }

KeyCode WaitRawKey(Door& door) {
  KeyCode key = 0;
  while (!WaitOnce(door, key)) {
  }
  return key;
}

KeyCode DoorReadKey(Door& door) {
  KeyCode k = WaitRawKey(door);
  // The local keyboard gives whole keys, its sequences assembled from its own bytes:
  // the sysop's ESC is the ESC key, however fast the caller types.
  if (k != kKeyEsc || !door.session.LastKeyFromLine) return k;
  // A caller's sequence is made of the caller's bytes alone.
  KeyCode k2 = 0;
  if (!NextLineByte(door, k2)) return kKeyEsc;
  if (k2 != '[') return k2;
  KeyCode k3 = 0;
  if (!NextLineByte(door, k3)) return '[';
  return CursorKeyFromFinal(k3);
}

void DrainInput(DoorCore& door) {
  Keyboard& keyboard = door.platform.keyboard;
  while (keyboard.KeyWaiting()) ReadLocalKey(door);
  if (SerialPort* port = WatchedLine(door)) {
    port->Pump();
    (void)port->FlushInput();  // an open line always drops its input
  }
}

std::uint8_t ConsoleKeyWait::ReadKey() { return DoorReadKey(door_); }

void ConsoleKeyWait::DrainInput() { tallyon::DrainInput(door_); }

bool EscapePressed(Door& door) {
  // During a send a key wait would take the receiver's bytes from the transfer.
  if (door.send_window.Sending) return SendAbortKey(door);
  if (!door.platform.keyboard.KeyWaiting()) return false;
  return DoorReadKey(door) == kKeyEsc;
}

}  // namespace tallyon

// The sysop's keyboard: BIOS-style keys from a terminal or any byte stream.
#pragma once

#include <cstdint>

namespace tallyon {

// One key as the BIOS gives it: a character, or zero and a scan code.
struct LocalKey {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
  bool shift = false;  // the Shift modifier of this key
};

// Ctrl-C from the sysop's keyboard: the Ctrl-Break that ends the run.
inline constexpr std::uint8_t kCtrlBreakKey = 3;

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // True when a whole key is waiting; never blocks.
  virtual bool KeyWaiting() = 0;
  // The next key, waiting for one if none is there. At the end of input it returns
  // a key with ch 0 and scan 0.
  virtual LocalKey ReadKey() = 0;
  // True once the input has ended (EOF): no more keys will come.
  virtual bool AtEnd() const = 0;
  // Descriptor to poll for more key bytes, -1 when there is none (ended, or a fake).
  virtual int PollFd() const = 0;
  // Milliseconds until a partly received key sequence must be taken as it stands
  // (a lone ESC), -1 when none is pending.
  virtual int PendingTimeoutMs() const = 0;
  // True when a Ctrl-C (the Ctrl-Break) is among the keys typed ahead; takes in what
  // has arrived, never blocks. The door asks while it is busy, not only when it reads.
  virtual bool BreakTyped() = 0;
  // Hands the keyboard's terminal to a child program (its own modes again) and takes
  // it back (raw mode).
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
};

}  // namespace tallyon

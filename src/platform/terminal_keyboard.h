// The sysop's keyboard on a descriptor: a terminal in raw mode (no echo, no signals)
// or any byte stream, with terminal key sequences turned into BIOS keys.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/keyboard.h"

namespace tallyon {

// Reads keys from `fd` (a terminal is put into raw mode until RestoreKeyboardModes or
// the keyboard's destruction). fd -1 gives a keyboard that has ended. The lone ESC's
// moment is measured on `clock`.
std::unique_ptr<Keyboard> MakeLocalKeyboard(int fd, Clock& clock);
// Gives every terminal that a keyboard put into raw mode its modes back; safe to call
// from any way of ending, more than once.
void RestoreKeyboardModes();

}  // namespace tallyon

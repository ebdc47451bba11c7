// The sysop's screen on a descriptor: full-screen drawing of the grid on a terminal,
// or the plain byte stream when the descriptor is no terminal; -1 for none.
//
// Full-screen: CP437 glyphs as UTF-8, PC colours as 16-colour SGR (bright foregrounds
// as 90-97, the blink bit as SGR 5 blink), no colour when terminfo gives the terminal
// fewer than 8 colours (bright as bold, dark-on-light as reverse). The alternate
// screen is not used, so the door's last screen stays when it ends. Frames are
// written by a thread of the screen's own, at most one write() per 10 ms; Restore and
// Suspend wait until everything is out. Restore and Suspend draw the grid of the last
// Present once more, so that grid must still exist when they are called.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/local_screen.h"

namespace tallyon {

// `clock` keeps the time of the tones and of the size checks: the door's own; none:
// the system's. `mono`: a terminal at `fd` shows no colour (TerminalIsMono).
std::unique_ptr<LocalScreen> MakeLocalScreen(int fd, Clock* clock = nullptr, bool mono = false);

}  // namespace tallyon

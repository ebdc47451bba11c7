// The sysop's switch between 25 rows and the taller 43/50-row screen (Shift-End).
// On Linux the taller mode is as tall as the sysop's terminal allows: 50 rows when it
// shows at least 50, 43 when it shows at least 43; without a terminal, 50.
#pragma once

#include "console/door_screen.h"

namespace tallyon {

// True when the taller mode is there (the terminal shows at least 43 rows, or there
// is no terminal).
bool EgaPresent(const DoorScreen& screen);
// Switches from the taller mode (`extended`) to 25 rows, or to the taller mode when
// it is there, keeping the colour; returns whether the taller mode is on now. The
// text window becomes the screen from row `top_row` down (3 under the status bar);
// whatever was drawn above it is gone, and the caller draws it again.
bool ToggleLineMode(DoorScreen& screen, bool extended, int top_row);

}  // namespace tallyon

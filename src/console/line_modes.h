// The sysop's switch between 25 rows and the taller 43/50-row screen (Shift-End).
// On Linux the taller mode is as tall as the sysop's terminal allows: 50 rows when it
// shows at least 50, 43 when it shows at least 43; without a terminal, 50.
#pragma once

namespace tallyon {

struct Door;

// True when the taller mode is there (the terminal shows at least 43 rows, or there
// is no terminal).
bool EgaPresent(Door& door);
// Switches between 25 rows and the taller mode, keeping the colour. The text window
// becomes the screen from row `top_row` down (3 under the status bar); whatever was
// drawn above it is gone, and the caller draws it again.
void ToggleLineMode(Door& door, int top_row);

}  // namespace tallyon

// The door's local screen as a whole: the bytes the caller is sent, interpreted on
// the grid; the console's own text for the sysop alone; and the drawing of both.
#pragma once

#include <string_view>

namespace tallyon {

struct Door;

// Hands the text to the local ANSI interpreter and to the screen's byte stream.
void ShowLocal(Door& door, std::string_view text);
void ShowLocalChar(Door& door, unsigned char b);
// The console's standard text output (messages for the sysop alone): every byte
// through PutChar, not interpreted.
void ConsoleWrite(Door& door, std::string_view text);
void ConsoleWriteLn(Door& door, std::string_view text);
// MoveCursor on the grid (window-relative), followed by a terminal that shows the
// byte stream.
void MoveLocalCursor(Door& door, int column, int row);
// Draws what changed (once per output operation and before every wait).
void PresentScreen(Door& door);

}  // namespace tallyon

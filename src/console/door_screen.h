// The door's local screen as a whole: the bytes the caller is sent, interpreted on
// the grid; the console's own text for the sysop alone; and the drawing of both.
#pragma once

#include <string_view>

#include "console/local_ansi.h"
#include "console/local_console.h"
#include "console/shown_stream.h"
#include "platform/local_screen.h"

namespace tallyon {

// The screen view of a run: the grid, the interpreter that draws the caller's bytes
// on it, and the sysop's terminal that shows it.
struct DoorScreen {
  explicit DoorScreen(LocalScreen& shown_on) : terminal(shown_on), ansi(console) {
    console.SetSpeaker(&shown_on);
  }
  DoorScreen(const DoorScreen&) = delete;
  DoorScreen& operator=(const DoorScreen&) = delete;

  LocalScreen& terminal;
  LocalConsole console;
  LocalAnsi ansi;
  // -D on a terminal: the stream it gets is what the interpreter shows.
  ShownStream shown;
  bool stream_shown = false;
};

// -D: no full-screen drawing; a terminal gets every byte as the interpreter shows it,
// a pipe the raw bytes.
void ShowAsStream(DoorScreen& screen);

// Hands the text to the local ANSI interpreter and to the screen's byte stream.
void ShowLocal(DoorScreen& screen, std::string_view text);
void ShowLocalChar(DoorScreen& screen, unsigned char b);
// The console's standard text output (messages for the sysop alone): every byte
// through PutChar, not interpreted.
void ConsoleWrite(DoorScreen& screen, std::string_view text);
void ConsoleWriteLn(DoorScreen& screen, std::string_view text);
// MoveCursor on the grid (window-relative), followed by a terminal that shows the
// byte stream.
void MoveLocalCursor(DoorScreen& screen, int column, int row);
// Draws what changed (once per output operation and before every wait).
void PresentScreen(DoorScreen& screen);

}  // namespace tallyon

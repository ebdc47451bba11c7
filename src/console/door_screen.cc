#include "console/door_screen.h"

#include "session/door.h"

namespace tallyon {

void ShowLocal(Door& door, std::string_view text) {
  door.ansi.ShowLocal(text);
  door.platform.screen.Stream(text);
}

void ShowLocalChar(Door& door, unsigned char b) {
  door.ansi.ShowLocalChar(b);
  const char c = static_cast<char>(b);
  door.platform.screen.Stream(std::string_view(&c, 1));
}

void ConsoleWrite(Door& door, std::string_view text) {
  for (char c : text) door.console.PutChar(static_cast<std::uint8_t>(c));
  door.platform.screen.Stream(text);
}

void ConsoleWriteLn(Door& door, std::string_view text) {
  ConsoleWrite(door, text);
  ConsoleWrite(door, "\r\n");
}

void MoveLocalCursor(Door& door, int column, int row) {
  const int from_column = door.console.ScreenColumn();
  const int from_row = door.console.ScreenRow();
  door.console.MoveCursor(column, row);
  door.platform.screen.StreamCursorMove(door.console.ScreenColumn() - from_column,
                                        door.console.ScreenRow() - from_row);
}

void PresentScreen(Door& door) { door.platform.screen.Present(door.console); }

}  // namespace tallyon

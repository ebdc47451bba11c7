#include "console/door_screen.h"

namespace tallyon {

void ShowAsStream(DoorScreen& screen) {
  screen.terminal.ForceStream();
  if (!screen.terminal.StreamIsShown()) return;
  screen.ansi.SetEcho(&screen.shown);
  screen.stream_shown = true;
}

void ShowLocal(DoorScreen& screen, std::string_view text) {
  screen.ansi.ShowLocal(text);
  screen.terminal.Stream(screen.stream_shown ? std::string_view(screen.shown.Take()) : text);
}

void ShowLocalChar(DoorScreen& screen, unsigned char b) {
  screen.ansi.ShowLocalChar(b);
  const char c = static_cast<char>(b);
  screen.terminal.Stream(screen.stream_shown ? std::string_view(screen.shown.Take())
                                             : std::string_view(&c, 1));
}

void ConsoleWrite(DoorScreen& screen, std::string_view text) {
  for (char c : text) screen.console.PutChar(static_cast<std::uint8_t>(c));
  if (screen.stream_shown) {
    screen.shown.Drawn(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    screen.terminal.Stream(screen.shown.Take());
    return;
  }
  screen.terminal.Stream(text);
}

void ConsoleWriteLn(DoorScreen& screen, std::string_view text) {
  ConsoleWrite(screen, text);
  ConsoleWrite(screen, "\r\n");
}

void MoveLocalCursor(DoorScreen& screen, int column, int row) {
  const int from_column = screen.console.ScreenColumn();
  const int from_row = screen.console.ScreenRow();
  screen.console.MoveCursor(column, row);
  screen.terminal.StreamCursorMove(screen.console.ScreenColumn() - from_column,
                                   screen.console.ScreenRow() - from_row);
}

void PresentScreen(DoorScreen& screen) { screen.terminal.Present(screen.console); }

}  // namespace tallyon

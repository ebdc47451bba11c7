#include "console/door_screen.h"

namespace tallyon {

void ShowAsStream(DoorScreen& screen) {
  screen.terminal.ForceStream();
  if (!screen.terminal.StreamIsShown()) return;
  screen.ansi.SetEcho(&screen.shown);
  screen.stream_shown = true;
}

namespace {

// A raw stream takes the bytes before they are interpreted, a shown stream what the
// interpreter made of them: either way they reach the terminal before a BEL among
// them has sounded.
void ShowPiece(DoorScreen& screen, std::string_view piece) {
  if (!screen.stream_shown) screen.terminal.Stream(piece);
  screen.ansi.ShowLocal(piece);
  if (screen.stream_shown) screen.terminal.Stream(screen.shown.Take());
}

}  // namespace

void ShowLocal(DoorScreen& screen, std::string_view text) {
  // Each BEL starts a piece, so that what came before it is shown when it sounds.
  for (std::size_t bel = text.find('\a', 1); bel != std::string_view::npos;
       bel = text.find('\a', 1)) {
    ShowPiece(screen, text.substr(0, bel));
    text.remove_prefix(bel);
  }
  ShowPiece(screen, text);
}

void ShowLocalChar(DoorScreen& screen, unsigned char b) {
  const char c = static_cast<char>(b);
  ShowPiece(screen, std::string_view(&c, 1));
}

void ConsoleWrite(DoorScreen& screen, std::string_view text) {
  // The stream first, so that it has the text when a BEL in it sounds.
  if (screen.stream_shown) {
    screen.shown.Drawn(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    screen.terminal.Stream(screen.shown.Take());
  } else {
    screen.terminal.Stream(text);
  }
  for (char c : text) screen.console.PutChar(static_cast<std::uint8_t>(c));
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

#include "console/line_modes.h"

#include "session/door.h"

namespace tallyon {
namespace {

constexpr int kNormalRows = 25;

// The rows of the taller mode: a VGA's 50 when the terminal has room (or there is
// none), else an EGA's 43.
int ExtendedRows(Door& door) {
  const int rows = door.platform.screen.TerminalRows();
  return rows == 0 || rows >= 50 ? 50 : 43;
}

}  // namespace

bool EgaPresent(Door& door) {
  const int rows = door.platform.screen.TerminalRows();
  return rows == 0 || rows >= 43;
}

void ToggleLineMode(Door& door, int top_row) {
  LocalConsole& c = door.console;
  DoorSession& s = door.session;
  const std::uint8_t attr = c.TextAttribute();  // a mode set resets it
  if (EgaPresent(door) && !s.ExtendedLines) {
    c.SetRows(ExtendedRows(door));
    s.ExtendedLines = true;
  } else {
    c.SetRows(kNormalRows);
    s.ExtendedLines = false;
  }
  c.SetTextAttribute(attr);
  c.SetWindow(1, top_row, LocalConsole::kColumns, c.Rows());
}

}  // namespace tallyon

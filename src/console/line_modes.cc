#include "console/line_modes.h"

namespace tallyon {
namespace {

constexpr int kNormalRows = 25;

// The rows of the taller mode: a VGA's 50 when the terminal has room (or there is
// none), else an EGA's 43.
int ExtendedRows(const DoorScreen& screen) {
  const int rows = screen.terminal.TerminalRows();
  return rows == 0 || rows >= 50 ? 50 : 43;
}

}  // namespace

bool EgaPresent(const DoorScreen& screen) {
  const int rows = screen.terminal.TerminalRows();
  return rows == 0 || rows >= 43;
}

bool ToggleLineMode(DoorScreen& screen, bool extended, int top_row) {
  LocalConsole& c = screen.console;
  const std::uint8_t attr = c.TextAttribute();  // a mode set resets it
  const bool taller = EgaPresent(screen) && !extended;
  c.SetRows(taller ? ExtendedRows(screen) : kNormalRows);
  c.SetTextAttribute(attr);
  c.SetWindow(1, top_row, LocalConsole::kColumns, c.Rows());
  return taller;
}

}  // namespace tallyon

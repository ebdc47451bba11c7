// The diff of the local screen's grid into terminal bytes, for one terminal: it keeps
// a copy of what that terminal shows and appends to a string the bytes that bring it
// to the grid. It knows no descriptor and no clock; a renderer per terminal lets the
// same grid be drawn on any number of them.
//
// CP437 glyphs go out as UTF-8, PC attributes as 16-colour SGR (bright foregrounds as
// 90-97, the blink bit as SGR 5); a mono terminal gets bold and reverse instead, and
// hidden text stays blank. Window scrolls become terminal scrolls (scroll region and
// SU). A terminal with fewer rows than the grid shows a run of consecutive rows that
// moves only as far as it must to keep the cursor's row in view; a narrower one shows
// the first columns, the cursor parked at its right edge while it stands beyond.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/local_console.h"

namespace tallyon {

// What the renderer needs to know of a terminal.
struct TerminalShape {
  int rows = 25;
  int columns = 80;
  bool mono = false;
  bool operator==(const TerminalShape&) const = default;
};

// The SGR that shows a PC attribute in full, with a reset first so that no earlier
// state (blink, bold, reverse) lingers.
void AppendAttributeSgr(std::string& out, std::uint8_t attr, bool mono);

class ScreenRenderer {
 public:
  // Appends what brings the terminal from its last frame to the grid; the first
  // frame, and the first after a change of shape or of the grid's rows, clears the
  // terminal and draws everything.
  void Render(const LocalConsole& c, const TerminalShape& shape, std::string& out);
  // The terminal's look is no longer known (a program had it): the next Render
  // starts over.
  void Forget() { started_ = false; }
  // Appends what leaves the terminal as a shell expects it: colours and scroll
  // region reset, the cursor shown at the start of the row below the last row that
  // shows anything. Nothing when nothing was drawn yet.
  void Leave(std::string& out);
  bool Started() const { return started_; }

 private:
  struct ShadowCell {
    std::uint8_t ch = ' ';
    std::uint16_t attr = 0x100;  // 0x100: not known
  };

  void Start(const LocalConsole& c, const TerminalShape& shape, std::string& out);
  bool MoveView(const LocalConsole& c);
  void ApplyScrolls(const LocalConsole& c, std::string& out);
  void ScrollTerminal(const TextWindow& w, int count, std::string& out);
  void ForgetRow(int terminal_row);
  bool RowNeedsLook(const LocalConsole& c, int row) const;
  void DrawCells(const LocalConsole& c, std::string& out);
  void MoveTo(int column, int row, const Cell* cells, std::string& out);
  void DrawCell(int column, int row, const Cell& cell, std::string& out);
  void DrawCursor(const LocalConsole& c, std::string& out);
  int LastUsedRow() const;

  int VisibleRows() const;
  int VisibleColumns() const;
  int GridRow(int terminal_row) const { return view_top_ + terminal_row - 1; }
  ShadowCell& Shadow(int column, int terminal_row) {
    return shadow_[static_cast<std::size_t>(terminal_row - 1)][static_cast<std::size_t>(column - 1)];
  }

  bool started_ = false;
  TerminalShape shape_;
  std::uint64_t generation_ = 0;
  std::uint64_t revision_ = 0;
  std::uint64_t scrolls_seen_ = 0;
  bool force_all_ = true;
  std::vector<bool> force_rows_;  // by grid row
  int rows_ = 0;                  // the grid's rows
  std::vector<std::vector<ShadowCell>> shadow_;  // by terminal row
  int pen_attr_ = -1;                 // the SGR in force, -1 unknown
  int pen_column_ = 0, pen_row_ = 0;  // where the terminal's cursor is, 0 unknown
  int cursor_shown_ = -1;             // -1 unknown
  int view_top_ = 1;                  // the grid row at the terminal's top row
};

}  // namespace tallyon

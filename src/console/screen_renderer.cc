#include "console/screen_renderer.h"

#include <algorithm>
#include <string_view>

#include "base/cp437.h"

namespace tallyon {
namespace {

constexpr int kColumns = LocalConsole::kColumns;

// ANSI colour order from PC colour numbers (the mapping is its own inverse).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int n) {
  char digits[12];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && len < 11);
  while (len > 0) out.push_back(digits[--len]);
}

void AppendCup(std::string& out, int column, int row) {
  out += "\x1b[";
  AppendNumber(out, row);
  out.push_back(';');
  AppendNumber(out, column);
  out.push_back('H');
}

}  // namespace

void AppendAttributeSgr(std::string& out, std::uint8_t attr, bool mono) {
  out += "\x1b[0";
  const int fg = attr & 0x07;
  const int bg = (attr >> 4) & 0x07;
  const bool bright = (attr & 0x08) != 0;
  const bool blink = (attr & 0x80) != 0;
  if (mono) {
    if (bright) out += ";1";
    if (bg != 0 && fg == 0) out += ";7";  // dark on light: the PC's reverse video
  } else {
    out.push_back(';');
    AppendNumber(out, (bright ? 90 : 30) + kAnsiOfPc[fg]);
    out.push_back(';');
    AppendNumber(out, 40 + kAnsiOfPc[bg]);
  }
  if (blink) out += ";5";
  out.push_back('m');
}

namespace {

// The shortest SGR from the colours in force to `attr` (colour terminals only).
void AppendSgrChange(std::string& out, int pen, std::uint8_t attr) {
  if (pen < 0 || ((pen & 0x80) != 0 && (attr & 0x80) == 0)) {
    AppendAttributeSgr(out, attr, false);
    return;
  }
  out += "\x1b[";
  bool first = true;
  auto part = [&](int n) {
    if (!first) out.push_back(';');
    AppendNumber(out, n);
    first = false;
  };
  if ((pen & 0x0F) != (attr & 0x0F)) part(((attr & 0x08) != 0 ? 90 : 30) + kAnsiOfPc[attr & 7]);
  if ((pen & 0x70) != (attr & 0x70)) part(40 + kAnsiOfPc[(attr >> 4) & 7]);
  if ((pen & 0x80) == 0 && (attr & 0x80) != 0) part(5);
  out.push_back('m');
}

// A cell the PC shows as nothing: the foreground in the background's colour.
bool Hidden(std::uint8_t attr) { return (attr & 0x0F) == ((attr >> 4) & 0x07); }

constexpr std::uint16_t kUnknown = 0x100;

}  // namespace

void ScreenRenderer::Render(const LocalConsole& c, const TerminalShape& shape, std::string& out) {
  if (!started_ || shape != shape_ || c.Generation() != generation_) Start(c, shape, out);
  if (MoveView(c)) {
    scrolls_seen_ = c.ScrollCount();  // every row is drawn again
  } else {
    ApplyScrolls(c, out);
  }
  if (c.Revision() != revision_ || force_all_) DrawCells(c, out);
  DrawCursor(c, out);
}

void ScreenRenderer::Start(const LocalConsole& c, const TerminalShape& shape, std::string& out) {
  out += "\x1b[0m\x1b[r\x1b[H\x1b[2J";
  started_ = true;
  shape_ = shape;
  generation_ = c.Generation();
  rows_ = c.Rows();
  shadow_.assign(static_cast<std::size_t>(rows_), std::vector<ShadowCell>(kColumns));
  force_rows_.assign(static_cast<std::size_t>(rows_) + 1, false);
  scrolls_seen_ = c.ScrollCount();
  force_all_ = true;
  pen_attr_ = -1;
  pen_column_ = pen_row_ = 0;
  cursor_shown_ = -1;
  view_top_ = 1;
}

int ScreenRenderer::VisibleRows() const { return std::min(rows_, shape_.rows); }
int ScreenRenderer::VisibleColumns() const { return std::min(kColumns, shape_.columns); }

// True when the view moved (then everything is drawn again).
bool ScreenRenderer::MoveView(const LocalConsole& c) {
  const int visible = VisibleRows();
  int top = view_top_;
  const int row = std::clamp(c.ScreenRow(), 1, rows_);
  if (row < top) top = row;
  if (row > top + visible - 1) top = row - visible + 1;
  top = std::clamp(top, 1, std::max(1, rows_ - visible + 1));
  if (top == view_top_) return false;
  view_top_ = top;
  for (int t = 1; t <= visible; ++t) ForgetRow(t);
  force_all_ = true;
  return true;
}

// Scrolls the terminal as the window scrolled, so that the rows moved need no
// drawing. Rows scrolled in are unknown and get drawn by the diff.
void ScreenRenderer::ApplyScrolls(const LocalConsole& c, std::string& out) {
  const std::uint64_t total = c.ScrollCount();
  if (total == scrolls_seen_) return;
  std::uint64_t n = scrolls_seen_;
  scrolls_seen_ = total;
  TextWindow region;
  if (!c.ScrollRegion(n, &region)) {
    force_all_ = true;  // too many to replay: the diff sees everything
    return;
  }
  while (n < total) {
    TextWindow group;
    c.ScrollRegion(n, &group);
    int count = 0;
    while (n < total && c.ScrollRegion(n, &region) && region == group) {
      ++count;
      ++n;
    }
    ScrollTerminal(group, count, out);
  }
}

// Scrolls the part of the window that the terminal shows; rows that come into view
// from outside it are drawn by the diff.
void ScreenRenderer::ScrollTerminal(const TextWindow& w, int count, std::string& out) {
  if (w.bottom > rows_) return;  // from before a change of rows: all is drawn again
  const int top = std::max(w.top - view_top_ + 1, 1);  // terminal rows
  const int bottom = std::min(w.bottom - view_top_ + 1, VisibleRows());
  if (top > bottom) return;  // the window is out of view
  if (w.left != 1 || w.right != kColumns) {
    // Not a scroll the terminal can do: compare every row of the window again.
    for (int t = top; t <= bottom; ++t) force_rows_[static_cast<std::size_t>(GridRow(t))] = true;
    return;
  }
  if (count >= bottom - top + 1) {
    for (int t = top; t <= bottom; ++t) ForgetRow(t);
    return;
  }
  out += "\x1b[";
  AppendNumber(out, top);
  out.push_back(';');
  AppendNumber(out, bottom);
  out += "r\x1b[";
  AppendNumber(out, count);
  out += "S\x1b[r";
  pen_column_ = pen_row_ = 0;  // setting the margins homes the cursor
  // Rows are moved, not copied: the scrolled-in ones are forgotten just below.
  std::rotate(shadow_.begin() + (top - 1), shadow_.begin() + (top - 1 + count),
              shadow_.begin() + bottom);
  for (int t = bottom - count + 1; t <= bottom; ++t) ForgetRow(t);
}

// A terminal row whose look is no longer known.
void ScreenRenderer::ForgetRow(int terminal_row) {
  for (int col = 1; col <= kColumns; ++col) Shadow(col, terminal_row) = ShadowCell{};
  force_rows_[static_cast<std::size_t>(GridRow(terminal_row))] = true;
}

bool ScreenRenderer::RowNeedsLook(const LocalConsole& c, int row) const {
  return force_all_ || c.RowRevision(row) > revision_ || force_rows_[static_cast<std::size_t>(row)];
}

void ScreenRenderer::DrawCells(const LocalConsole& c, std::string& out) {
  const int rows = VisibleRows();
  const int cols = VisibleColumns();
  for (int row = 1; row <= rows; ++row) {  // terminal rows
    if (!RowNeedsLook(c, GridRow(row))) continue;
    const Cell* cells = c.RowCells(GridRow(row));
    ShadowCell* shadow = &Shadow(1, row);
    for (int col = 1; col <= cols; ++col) {
      const Cell& cell = cells[col - 1];
      ShadowCell& seen = shadow[col - 1];
      if (seen.attr == cell.attr && seen.ch == cell.ch) continue;
      MoveTo(col, row, cells, out);
      DrawCell(col, row, cell, out);
      seen = ShadowCell{cell.ch, cell.attr};
    }
  }
  revision_ = c.Revision();
  force_all_ = false;
  force_rows_.assign(force_rows_.size(), false);
}

// Brings the terminal's cursor to a cell of the row: over a short run of unchanged
// blanks in the colours in force by drawing them again, along the row by CUF, else
// by CUP.
void ScreenRenderer::MoveTo(int column, int row, const Cell* cells, std::string& out) {
  if (pen_row_ == row && pen_column_ == column) return;
  if (pen_row_ == row && pen_column_ > 0 && pen_column_ < column) {
    const int gap = column - pen_column_;
    bool blanks = gap <= 4;
    for (int c = pen_column_; blanks && c < column; ++c) {
      blanks = cells[c - 1].ch == ' ' && cells[c - 1].attr == pen_attr_;
    }
    if (blanks) {
      out.append(static_cast<std::size_t>(gap), ' ');
    } else {
      out += "\x1b[";
      AppendNumber(out, gap);
      out.push_back('C');
    }
    pen_column_ = column;
    return;
  }
  AppendCup(out, column, row);
  pen_column_ = column;
  pen_row_ = row;
}

void ScreenRenderer::DrawCell(int column, int row, const Cell& cell, std::string& out) {
  if (pen_attr_ != cell.attr) {
    if (shape_.mono) {
      AppendAttributeSgr(out, cell.attr, true);
    } else {
      AppendSgrChange(out, pen_attr_, cell.attr);
    }
    pen_attr_ = cell.attr;
  }
  // Mono shows no colours, so a hidden cell would show its glyph: it stays blank.
  out.append(shape_.mono && Hidden(cell.attr) ? std::string_view(" ") : Cp437Utf8(cell.ch));
  pen_row_ = row;
  // After the terminal's last column the cursor waits to wrap: its place is unsure.
  pen_column_ = column >= shape_.columns ? 0 : column + 1;
}

// The cursor in the view; beyond a narrow terminal's right edge it is parked there.
void ScreenRenderer::DrawCursor(const LocalConsole& c, std::string& out) {
  const int col = std::min(c.ScreenColumn(), VisibleColumns());
  const int row = c.ScreenRow() - view_top_ + 1;
  const bool on_screen = col >= 1 && row >= 1 && row <= VisibleRows();
  const int show = c.CursorVisible() && on_screen ? 1 : 0;
  if (show == 1 && (pen_column_ != col || pen_row_ != row)) {
    AppendCup(out, col, row);
    pen_column_ = col;
    pen_row_ = row;
  }
  if (show != cursor_shown_) {
    out += show == 1 ? "\x1b[?25h" : "\x1b[?25l";
    cursor_shown_ = show;
  }
}

// The last row that shows anything (a glyph or a background), 0 for none: the
// terminal's own output goes on below it.
int ScreenRenderer::LastUsedRow() const {
  for (int row = VisibleRows(); row >= 1; --row) {
    for (const ShadowCell& s : shadow_[static_cast<std::size_t>(row - 1)]) {
      const bool glyph = s.ch != ' ' && s.ch != 0 && s.ch != 0xFF;
      if (s.attr != kUnknown && (glyph || (s.attr & 0x70) != 0)) return row;
    }
  }
  return 0;
}

void ScreenRenderer::Leave(std::string& out) {
  if (!started_) return;
  out += "\x1b[0m\x1b[r";
  const int last = LastUsedRow();
  AppendCup(out, 1, std::max(last, 1));
  if (last >= 1) out += "\r\n";  // scrolls the terminal when that was its last row
  out += "\x1b[?25h";
  pen_attr_ = -1;
  pen_column_ = pen_row_ = 0;
  cursor_shown_ = -1;
}

}  // namespace tallyon

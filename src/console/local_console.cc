#include "console/local_console.h"

#include <algorithm>

#include "platform/local_screen.h"

namespace tallyon {
namespace {

constexpr int kMaxRows = 100;

int SaneRows(int rows) { return std::clamp(rows, 1, kMaxRows); }

}  // namespace

LocalConsole::LocalConsole(int rows) { SetRows(rows); }

void LocalConsole::SetRows(int rows) {
  rows_ = SaneRows(rows);
  cells_.assign(static_cast<std::size_t>(rows_) * kColumns, Cell{' ', 0x07});
  row_start_.resize(static_cast<std::size_t>(rows_));
  for (std::size_t r = 0; r < row_start_.size(); ++r) row_start_[r] = r * kColumns;
  window_ = TextWindow{1, 1, kColumns, rows_};
  column_ = 1;
  row_ = 1;
  attr_ = 0x07;
  ++revision_;
  row_revision_.assign(static_cast<std::size_t>(rows_), revision_);
  ++generation_;
}

bool LocalConsole::OnScreen(int column, int row) const {
  return column >= 1 && column <= kColumns && row >= 1 && row <= rows_;
}

const Cell& LocalConsole::At(int column, int row) const {
  static const Cell kBlank{};
  if (!OnScreen(column, row)) return kBlank;
  return cells_[RowStart(row) + static_cast<std::size_t>(column - 1)];
}

void LocalConsole::Touch(int row) {
  ++revision_;
  row_revision_[static_cast<std::size_t>(row - 1)] = revision_;
}

void LocalConsole::SetCell(int column, int row, Cell cell) {
  if (!OnScreen(column, row)) return;
  Cell& target = CellAt(column, row);
  if (target == cell) return;
  target = cell;
  Touch(row);
}

std::uint64_t LocalConsole::RowRevision(int row) const {
  if (row < 1 || row > rows_) return 0;
  return row_revision_[static_cast<std::size_t>(row - 1)];
}

bool LocalConsole::ScrollRegion(std::uint64_t n, TextWindow* region) const {
  if (n >= scroll_count_ || scroll_count_ - n > static_cast<std::uint64_t>(kScrollLog)) {
    return false;
  }
  *region = scroll_log_[n % kScrollLog];
  return true;
}

// Fills columns from..to of a screen row (clipped to the screen).
void LocalConsole::Fill(int row, int from, int to, Cell cell) {
  if (row < 1 || row > rows_) return;
  from = std::max(from, 1);
  to = std::min(to, static_cast<int>(kColumns));
  bool changed = false;
  for (int c = from; c <= to; ++c) {
    Cell& target = CellAt(c, row);
    if (target == cell) continue;
    target = cell;
    changed = true;
  }
  if (changed) Touch(row);
}

void LocalConsole::ScrollWindowUp() {
  const TextWindow& w = window_;
  const bool full_width = w.left == 1 && w.right == kColumns;
  const auto width = static_cast<std::size_t>(w.right - w.left + 1);
  if (full_width) {
    // Whole rows: the top one becomes the new bottom row, cleared below.
    std::rotate(row_start_.begin() + (w.top - 1), row_start_.begin() + w.top,
                row_start_.begin() + w.bottom);
    std::copy(row_revision_.begin() + w.top, row_revision_.begin() + w.bottom,
              row_revision_.begin() + (w.top - 1));
  } else {
    for (int r = w.top; r < w.bottom; ++r) {
      Cell* dst = &CellAt(w.left, r);
      const Cell* src = &CellAt(w.left, r + 1);
      if (!std::equal(src, src + width, dst)) {
        std::copy(src, src + width, dst);
        Touch(r);
      }
    }
  }
  Cell* bottom = &CellAt(w.left, w.bottom);
  std::fill(bottom, bottom + width, Cell{' ', attr_});
  Touch(w.bottom);
  scroll_log_[scroll_count_ % kScrollLog] = w;
  ++scroll_count_;
}

// One row down, scrolling the window when the cursor is on (or below) its last row.
void LocalConsole::NewLine() {
  if (row_ >= window_.bottom) {
    ScrollWindowUp();
    row_ = window_.bottom;
  } else {
    ++row_;
  }
}

void LocalConsole::PutChar(std::uint8_t b) {
  switch (b) {
    case 7:
      LocalBeep();
      return;
    case 8:
      if (column_ > window_.left) --column_;
      return;
    case 13:
      column_ = window_.left;
      return;
    case 10:
      NewLine();
      return;
    default:
      break;
  }
  SetCell(column_, row_, Cell{b, attr_});
  ++column_;
  if (column_ > window_.right) {
    column_ = window_.left;
    NewLine();
  }
}

namespace {

// The bytes PutChar does more with than draw them.
constexpr bool IsControl(std::uint8_t b) { return b == 7 || b == 8 || b == 10 || b == 13; }

}  // namespace

std::size_t LocalConsole::PutText(const std::uint8_t* bytes, std::size_t count,
                                  const std::array<bool, 256>& stops) {
  std::size_t i = 0;
  while (i < count) {
    const std::uint8_t first = bytes[i];
    if (stops[first]) break;
    if (IsControl(first)) {
      PutChar(first);
      ++i;
      continue;
    }
    // A run along the cursor's row up to the window's right edge (one cell when the
    // cursor was placed past it), drawn from locals: the cells are bytes, and a store
    // through them would otherwise make every member be read again.
    const std::size_t room = static_cast<std::size_t>(std::max(window_.right - column_ + 1, 1));
    const std::size_t limit = std::min(room, count - i);
    std::size_t n = 1;
    while (n < limit && !stops[bytes[i + n]] && !IsControl(bytes[i + n])) ++n;
    const int column = column_;
    const std::uint8_t attr = attr_;
    bool touched = false;
    if (row_ >= 1 && row_ <= rows_ && column >= 1 && column + static_cast<int>(n) - 1 <= kColumns) {
      Cell* cell = &CellAt(column, row_);
      for (std::size_t k = 0; k < n; ++k) {
        const Cell next{bytes[i + k], attr};
        touched |= !(cell[k] == next);
        cell[k] = next;
      }
    } else {
      // Partly or wholly off the screen (a cursor placed there): only the cells on it.
      for (std::size_t k = 0; k < n; ++k) {
        const int c = column + static_cast<int>(k);
        if (!OnScreen(c, row_)) continue;
        Cell& target = CellAt(c, row_);
        const Cell next{bytes[i + k], attr};
        if (target == next) continue;
        target = next;
        touched = true;
      }
    }
    i += n;
    column_ = column + static_cast<int>(n);
    if (touched) Touch(row_);
    if (column_ > window_.right) {
      column_ = window_.left;
      NewLine();
    }
  }
  return i;
}

void LocalConsole::ClearWindow() {
  for (int r = window_.top; r <= window_.bottom; ++r) {
    Fill(r, window_.left, window_.right, Cell{' ', attr_});
  }
  column_ = window_.left;
  row_ = window_.top;
}

void LocalConsole::ClearLineEnd() { Fill(row_, column_, window_.right, Cell{' ', attr_}); }

void LocalConsole::MoveCursor(int column, int row) {
  int c = window_.left + column - 1;
  int r = window_.top + row - 1;
  if (column < 1 || row < 1 || c > window_.right || r > window_.bottom) return;
  column_ = c;
  row_ = r;
}

int LocalConsole::CursorX() const { return column_ - window_.left + 1; }
int LocalConsole::CursorY() const { return row_ - window_.top + 1; }

void LocalConsole::SetWindow(int left, int top, int right, int bottom) {
  if (left > right || top > bottom) return;
  if (!OnScreen(left, top) || !OnScreen(right, bottom)) return;
  window_ = TextWindow{left, top, right, bottom};
  column_ = left;
  row_ = top;
}

void LocalConsole::LocalBeep() {
  if (speaker_ == nullptr) return;
  if (beeps_merged_) {
    speaker_->MergedBeep();
  } else {
    speaker_->Beep();
  }
}

// Unchecked as the hardware cursor is; only bounded so that arithmetic on it stays
// defined.
void LocalConsole::PlaceCursor(int column, int row) {
  column_ = std::clamp(column, -kMaxRows * kColumns, kMaxRows * kColumns);
  row_ = std::clamp(row, -kMaxRows * kColumns, kMaxRows * kColumns);
}

}  // namespace tallyon

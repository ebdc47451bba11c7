// The node's local text screen as plain data: an 80-column grid of 25, 43 or 50 rows
// of CP437 characters and PC attributes, a text window, a window-relative cursor and
// the current attribute, with the primitives that write into it. It knows no
// terminal; a renderer draws it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tallyon {

class Speaker;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

struct TextWindow {
  int left = 1, top = 1, right = 80, bottom = 25;  // screen coordinates, 1-based
  bool operator==(const TextWindow&) const = default;
};

class LocalConsole {
 public:
  static constexpr int kColumns = 80;

  explicit LocalConsole(int rows = 25);

  // The speaker that LocalBeep sounds; none in tests that do not care.
  void SetSpeaker(Speaker* speaker) { speaker_ = speaker; }

  int Rows() const { return rows_; }
  // Sets the number of rows like a video mode set: the screen is cleared in 07h, the
  // window becomes the whole screen and the attribute 07h.
  void SetRows(int rows);

  // The cell at a screen position (1-based); positions off the screen give a blank.
  const Cell& At(int column, int row) const;
  void SetCell(int column, int row, Cell cell);

  std::uint8_t TextAttribute() const { return attr_; }
  void SetTextAttribute(std::uint8_t attr) { attr_ = attr; }

  // The primitives.
  void PutChar(std::uint8_t b);
  // PutChar of the bytes, first to last, in one pass, up to the first one that
  // `stops` marks (not drawn); returns how many were drawn.
  std::size_t PutText(const std::uint8_t* bytes, std::size_t count,
                      const std::array<bool, 256>& stops);
  void ClearWindow();
  void ClearLineEnd();
  void MoveCursor(int column, int row);  // window-relative; outside: ignored
  int CursorX() const;                   // window-relative
  int CursorY() const;
  void SetWindow(int left, int top, int right, int bottom);
  const TextWindow& Window() const { return window_; }
  void LocalBeep();
  // While set, LocalBeep is the speaker's merged beep, which never holds the door.
  void SetBeepsMerged(bool merged) { beeps_merged_ = merged; }
  void HideCursor() { cursor_visible_ = false; }
  void ShowCursor() { cursor_visible_ = true; }
  void PlaceCursor(int column, int row);  // screen coordinates, unchecked

  // The cursor in screen coordinates and its visibility, for the renderer.
  int ScreenColumn() const { return column_; }
  int ScreenRow() const { return row_; }
  bool CursorVisible() const { return cursor_visible_; }

  // Counts every change of a cell, for renderers that skip unchanged frames.
  std::uint64_t Revision() const { return revision_; }
  // The Revision() value of the last change in a screen row (0 for rows off the
  // screen), so that a renderer looks only at the rows that changed. A scroll of a
  // window as wide as the screen moves the rows' values with their contents: a
  // renderer that scrolls its own copy the same way need not look at them again.
  std::uint64_t RowRevision(int row) const;
  // The 80 cells of a screen row (1..Rows()), for renderers.
  const Cell* RowCells(int row) const {
    return &cells_[RowStart(row)];
  }
  // Changes of the row count (SetRows); a renderer draws everything again after one.
  std::uint64_t Generation() const { return generation_; }

  // Every one-row scroll of the window, numbered from 0, so that a renderer can
  // scroll the terminal instead of drawing the window again. Only the last
  // kScrollLog scrolls are remembered.
  static constexpr int kScrollLog = 256;
  std::uint64_t ScrollCount() const { return scroll_count_; }
  // The window that scroll number n moved; false when n is no longer remembered.
  bool ScrollRegion(std::uint64_t n, TextWindow* region) const;

 private:
  void ScrollWindowUp();
  void NewLine();
  bool OnScreen(int column, int row) const;
  void Fill(int row, int from, int to, Cell cell);
  void Touch(int row);

  int rows_;
  // Where a screen row's cells start in cells_: a full-width scroll moves rows by
  // turning this order, not by moving their cells.
  std::size_t RowStart(int row) const { return row_start_[static_cast<std::size_t>(row - 1)]; }
  Cell& CellAt(int column, int row) { return cells_[RowStart(row) + static_cast<std::size_t>(column - 1)]; }

  std::vector<Cell> cells_;
  std::vector<std::size_t> row_start_;
  TextWindow window_;
  int column_ = 1, row_ = 1;  // screen coordinates
  std::uint8_t attr_ = 0x07;
  bool cursor_visible_ = true;
  std::uint64_t revision_ = 0;
  std::vector<std::uint64_t> row_revision_;
  std::uint64_t generation_ = 0;
  std::uint64_t scroll_count_ = 0;
  std::array<TextWindow, kScrollLog> scroll_log_{};
  Speaker* speaker_ = nullptr;
  bool beeps_merged_ = false;
};

}  // namespace tallyon

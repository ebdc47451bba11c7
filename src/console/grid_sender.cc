#include "console/grid_sender.h"

#include <algorithm>

#include "platform/console_protocol.h"

namespace tallyon {

bool GridSender::Update(const LocalConsole& c, std::string& out) {
  const std::size_t before = out.size();
  constexpr int kColumns = LocalConsole::kColumns;
  if (!started_ || c.Generation() != generation_) {
    started_ = true;
    generation_ = c.Generation();
    rows_ = c.Rows();
    // The console's grid is blank after its size: rows the grid has blank need not go.
    sent_.assign(static_cast<std::size_t>(rows_) * kColumns, Cell{});
    AppendConsoleMessage(out, ConsoleMessage::kGrid, GridPayload(rows_));
    revision_ = 0;
    column_ = row_ = 0;
  }
  if (c.Revision() != revision_) {
    std::string cells(kRowCellBytes, '\0');
    for (int row = 1; row <= rows_; ++row) {
      // Every row is compared: a scroll moves rows without marking them changed.
      const Cell* now = c.RowCells(row);
      Cell* sent = &sent_[static_cast<std::size_t>(row - 1) * kColumns];
      if (std::equal(now, now + kColumns, sent)) continue;
      for (int col = 0; col < kColumns; ++col) {
        sent[col] = now[col];
        cells[static_cast<std::size_t>(2 * col)] = static_cast<char>(now[col].ch);
        cells[static_cast<std::size_t>(2 * col + 1)] = static_cast<char>(now[col].attr);
      }
      AppendConsoleMessage(out, ConsoleMessage::kRow, RowPayload(row, cells));
    }
    revision_ = c.Revision();
  }
  // The grid's cursor may stand anywhere (a placement is unchecked): the console is
  // told the nearest cell, hidden when it is off the screen.
  const int column = c.ScreenColumn(), row = c.ScreenRow();
  const bool on_screen = column >= 1 && column <= kColumns && row >= 1 && row <= rows_;
  const int sent_column = on_screen ? column : 1, sent_row = on_screen ? row : 1;
  const bool shown = on_screen && c.CursorVisible();
  if (sent_column != column_ || sent_row != row_ || shown != shown_) {
    column_ = sent_column;
    row_ = sent_row;
    shown_ = shown;
    AppendConsoleMessage(out, ConsoleMessage::kCursor, CursorPayload(column_, row_, shown_));
  }
  if (out.size() == before) return false;
  AppendConsoleMessage(out, ConsoleMessage::kFrame, "");
  return true;
}

}  // namespace tallyon

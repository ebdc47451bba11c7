// The sysop's screen on a POSIX descriptor.
//
// On a terminal the grid is drawn full-screen: CP437 glyphs as UTF-8, PC attributes
// as 16-colour SGR (bright foregrounds as 90-97, the blink bit as SGR 5), only the
// cells that differ from a shadow copy of what the terminal shows, one write() per
// Present. Window scrolls become terminal scrolls (scroll region and SU) so that
// scrolling text costs one new row, not a whole screen. The alternate screen is not
// used: at the end the door's last screen stays standing.
//
// With -D on a terminal, every byte that reaches the local screen is written as it
// comes, CP437 glyphs converted to UTF-8. On a descriptor that is no terminal the same
// stream goes out as raw bytes. Without a descriptor everything is dropped.
#include "platform/terminal_screen.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/local_console.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/frame_writer.h"
#include "platform/signals.h"
#include "platform/terminfo.h"

namespace tallyon {
namespace {

enum class Mode { kFullScreen, kStreamGlyphs, kStreamRaw, kHeadless };

constexpr std::size_t kStreamFlushAt = 64 * 1024;
constexpr int kColumns = LocalConsole::kColumns;
constexpr std::uint16_t kUnknown = 0x100;  // a shadow cell whose look is not known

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

// The SGR that shows a PC attribute: in full, with a reset first so that no earlier
// state (blink, bold, reverse) lingers.
void AppendSgr(std::string& out, std::uint8_t attr, bool mono) {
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

// The shortest SGR from the colours in force to `attr` (colour terminals only).
void AppendSgrChange(std::string& out, int pen, std::uint8_t attr) {
  if (pen < 0 || ((pen & 0x80) != 0 && (attr & 0x80) == 0)) {
    AppendSgr(out, attr, false);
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

// Frames closer together than this are written to the terminal together.
constexpr std::chrono::milliseconds kFrameInterval{10};

// How often the terminal's size is asked for while the door draws (a SIGWINCH asks
// at once).
constexpr std::int64_t kSizeCheckMillis = 50;

// A stream on a terminal (-D) waits for the terminal once this much is queued.
constexpr std::size_t kStreamBacklog = 256 * 1024;

// A cell the PC shows as nothing: the foreground in the background's colour.
bool Hidden(std::uint8_t attr) { return (attr & 0x0F) == ((attr >> 4) & 0x07); }

struct ShadowCell {
  std::uint8_t ch = ' ';
  std::uint16_t attr = kUnknown;
};

class PosixLocalScreen final : public LocalScreen {
 public:
  PosixLocalScreen(int fd, Mode mode) : fd_(fd), mode_(mode) {
    is_tty_ = fd_ >= 0 && ::isatty(fd_) == 1;
    if (is_tty_) {
      have_start_modes_ = ::tcgetattr(fd_, &start_modes_) == 0;
      mono_ = TerminalIsMono(std::getenv("TERM"));
      writer_ = std::make_unique<FrameWriter>(fd_, kFrameInterval);
    }
  }
  ~PosixLocalScreen() override {
    last_console_ = nullptr;  // the grid may be gone by now
    Restore();
  }

  void Stream(std::string_view bytes) override {
    switch (mode_) {
      case Mode::kStreamRaw:
        out_.append(bytes);
        break;
      case Mode::kStreamGlyphs:
        AppendCp437AsUtf8(bytes, out_);
        break;
      case Mode::kFullScreen:
      case Mode::kHeadless:
        return;
    }
    if (!bytes.empty()) stream_at_line_start_ = bytes.back() == '\n';
    if (out_.size() >= kStreamFlushAt) Flush();
  }

  void StreamCursorMove(int columns, int rows) override {
    if (mode_ != Mode::kStreamGlyphs || !is_tty_) return;
    auto move = [this](int n, char up, char down) {
      if (n != 0) out_ += "\x1b[" + std::to_string(n < 0 ? -n : n) + (n < 0 ? up : down);
    };
    move(rows, 'A', 'B');
    move(columns, 'D', 'C');
  }

  void Present(const LocalConsole& console) override {
    if (mode_ != Mode::kFullScreen) {
      Flush();
      return;
    }
    if (restored_ || suspended_) return;
    last_console_ = &console;
    // While the terminal still takes the last frame, nothing is queued behind it:
    // the next frame is the difference between what it will show and the grid then,
    // so that a slow terminal costs at most one screen's worth, however much the
    // door writes.
    if (writer_ != nullptr && writer_->Busy()) {
      owed_ = true;
      return;
    }
    owed_ = false;
    Render(console);
    Flush();
  }

  std::size_t QueuedBytes() const override {
    return out_.size() + (writer_ != nullptr ? writer_->Pending() : 0);
  }

  void WaitUntilWritten() override { FlushAndWait(); }

  int RedrawDueMs() const override {
    return owed_ && !restored_ && !suspended_ ? static_cast<int>(kFrameInterval.count()) : -1;
  }

  void ForceStream() override {
    if (mode_ == Mode::kFullScreen) mode_ = Mode::kStreamGlyphs;
  }

  int TerminalRows() const override {
    if (!is_tty_) return 0;
    winsize ws{};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) return 25;
    return ws.ws_row;
  }

  bool Mono() const override { return mono_; }

  // One bell when the speaker turns on, however many tones follow before it is
  // turned off (a sweep is one sound); the tone's time passes in poll().
  void Tone(int /*hz*/, int ms) override {
    if (!sounding_ && mode_ == Mode::kFullScreen && !restored_ && !suspended_) {
      // The bell of a terminal that draws the grid, after what the sysop should see
      // with it; a stream already carries the BEL of a text.
      if (last_console_ != nullptr) Render(*last_console_);
      out_.push_back('\a');
      Flush();
    }
    sounding_ = true;
    WaitMillis(ms);
  }

  void SpeakerOff() override { sounding_ = false; }

  void Suspend() override {
    if (suspended_ || restored_) return;
    Leave();
    if (writer_ != nullptr) writer_->Stop();  // no thread of ours while a child runs
    if (is_tty_) have_door_modes_ = ::tcgetattr(fd_, &door_modes_) == 0;
    ApplyStartModes();
    suspended_ = true;
  }

  void Resume(const LocalConsole& console) override {
    if (!suspended_) return;
    suspended_ = false;
    if (is_tty_ && have_door_modes_) ::tcsetattr(fd_, TCSADRAIN, &door_modes_);
    started_ = false;  // clear the terminal and draw everything again
    Present(console);
  }

  void Restore() override {
    if (restored_) return;
    if (!suspended_) Leave();
    if (writer_ != nullptr) writer_->Stop();
    ApplyStartModes();
    restored_ = true;
  }

 private:
  // ---- full-screen drawing ----

  void Render(const LocalConsole& c) {
    bool resized = UpdateSize();
    if (!started_ || resized || c.Generation() != generation_) Start(c);
    if (MoveView(c)) {
      scrolls_seen_ = c.ScrollCount();  // every row is drawn again
    } else {
      ApplyScrolls(c);
    }
    if (c.Revision() != revision_ || force_all_) DrawCells(c);
    DrawCursor(c);
  }

  // A terminal with fewer rows than the grid shows a run of consecutive grid rows
  // that moves only as far as it must to keep the cursor's row in view. True when
  // it moved (then everything is drawn again).
  bool MoveView(const LocalConsole& c) {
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

  // The terminal's size (asked for at most every kSizeCheckMillis); true when it
  // changed.
  bool UpdateSize() {
    const std::int64_t now = MonotonicMillis();
    const bool signalled = TakeTerminalResize();
    if (started_ && !signalled && now - size_checked_ < kSizeCheckMillis) return false;
    size_checked_ = now;
    int rows = 25, cols = kColumns;
    winsize ws{};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      rows = ws.ws_row;
      cols = ws.ws_col;
    }
    const bool changed = rows != term_rows_ || cols != term_cols_;
    term_rows_ = rows;
    term_cols_ = cols;
    return changed;
  }

  void Start(const LocalConsole& c) {
    out_ += "\x1b[0m\x1b[r\x1b[H\x1b[2J";
    started_ = true;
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

  int VisibleRows() const { return std::min(rows_, term_rows_); }
  int VisibleColumns() const { return std::min(kColumns, term_cols_); }
  // The grid row that a terminal row shows.
  int GridRow(int terminal_row) const { return view_top_ + terminal_row - 1; }
  // The shadow is kept by terminal row.
  ShadowCell& Shadow(int column, int terminal_row) {
    return shadow_[static_cast<std::size_t>(terminal_row - 1)][static_cast<std::size_t>(column - 1)];
  }

  // Scrolls the terminal as the window scrolled, so that the rows moved need no
  // drawing. Rows scrolled in are unknown and get drawn by the diff.
  void ApplyScrolls(const LocalConsole& c) {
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
      ScrollTerminal(group, count);
    }
  }

  // Scrolls the part of the window that the terminal shows; rows that come into
  // view from outside it are drawn by the diff.
  void ScrollTerminal(const TextWindow& w, int count) {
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
    out_ += "\x1b[";
    AppendNumber(out_, top);
    out_.push_back(';');
    AppendNumber(out_, bottom);
    out_ += "r\x1b[";
    AppendNumber(out_, count);
    out_ += "S\x1b[r";
    pen_column_ = pen_row_ = 0;  // the margins set homes the cursor
    // Rows are moved, not copied: the scrolled-in ones are forgotten just below.
    std::rotate(shadow_.begin() + (top - 1), shadow_.begin() + (top - 1 + count),
                shadow_.begin() + bottom);
    for (int t = bottom - count + 1; t <= bottom; ++t) ForgetRow(t);
  }

  // A terminal row whose look is no longer known.
  void ForgetRow(int terminal_row) {
    for (int col = 1; col <= kColumns; ++col) Shadow(col, terminal_row) = ShadowCell{};
    force_rows_[static_cast<std::size_t>(GridRow(terminal_row))] = true;
  }

  bool RowNeedsLook(const LocalConsole& c, int row) const {
    return force_all_ || c.RowRevision(row) > revision_ ||
           force_rows_[static_cast<std::size_t>(row)];
  }

  void DrawCells(const LocalConsole& c) {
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
        MoveTo(col, row, cells);
        DrawCell(col, row, cell);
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
  void MoveTo(int column, int row, const Cell* cells) {
    if (pen_row_ == row && pen_column_ == column) return;
    if (pen_row_ == row && pen_column_ > 0 && pen_column_ < column) {
      const int gap = column - pen_column_;
      bool blanks = gap <= 4;
      for (int c = pen_column_; blanks && c < column; ++c) {
        blanks = cells[c - 1].ch == ' ' && cells[c - 1].attr == pen_attr_;
      }
      if (blanks) {
        out_.append(static_cast<std::size_t>(gap), ' ');
      } else {
        out_ += "\x1b[";
        AppendNumber(out_, gap);
        out_.push_back('C');
      }
      pen_column_ = column;
      return;
    }
    AppendCup(out_, column, row);
    pen_column_ = column;
    pen_row_ = row;
  }

  void DrawCell(int column, int row, const Cell& cell) {
    if (pen_attr_ != cell.attr) {
      if (mono_) {
        AppendSgr(out_, cell.attr, true);
      } else {
        AppendSgrChange(out_, pen_attr_, cell.attr);
      }
      pen_attr_ = cell.attr;
    }
    // Mono shows no colours, so a hidden cell would show its glyph: it stays blank.
    out_.append(mono_ && Hidden(cell.attr) ? std::string_view(" ") : Cp437Utf8(cell.ch));
    pen_row_ = row;
    // After the terminal's last column the cursor waits to wrap: its place is unsure.
    pen_column_ = column >= term_cols_ ? 0 : column + 1;
  }

  // The cursor in the view; beyond a narrow terminal's right edge it is parked there.
  void DrawCursor(const LocalConsole& c) {
    const int col = std::min(c.ScreenColumn(), VisibleColumns());
    const int row = c.ScreenRow() - view_top_ + 1;
    const bool on_screen = col >= 1 && row >= 1 && row <= VisibleRows();
    const int show = c.CursorVisible() && on_screen ? 1 : 0;
    if (show == 1 && (pen_column_ != col || pen_row_ != row)) {
      AppendCup(out_, col, row);
      pen_column_ = col;
      pen_row_ = row;
    }
    if (show != cursor_shown_) {
      out_ += show == 1 ? "\x1b[?25h" : "\x1b[?25l";
      cursor_shown_ = show;
    }
  }

  // The last row that shows anything (a glyph or a background), 0 for none: the
  // terminal's own output goes on below it after the door.
  int LastUsedRow() {
    for (int row = VisibleRows(); row >= 1; --row) {
      for (const ShadowCell& s : shadow_[static_cast<std::size_t>(row - 1)]) {
        const bool glyph = s.ch != ' ' && s.ch != 0 && s.ch != 0xFF;
        if (s.attr != kUnknown && (glyph || (s.attr & 0x70) != 0)) return row;
      }
    }
    return 0;
  }

  // The terminal as the sysop's shell expects it: colours reset, cursor shown below
  // the door's last screen.
  void Leave() {
    if (writer_ != nullptr) writer_->Drain();  // at most one frame
    if (mode_ == Mode::kFullScreen && last_console_ != nullptr) Render(*last_console_);
    if (mode_ == Mode::kFullScreen && started_) {
      out_ += "\x1b[0m\x1b[r";
      const int last = LastUsedRow();
      AppendCup(out_, 1, std::max(last, 1));
      if (last >= 1) out_ += "\r\n";  // scrolls the terminal when that was its last row
      out_ += "\x1b[?25h";
      pen_attr_ = -1;
      pen_column_ = pen_row_ = 0;
      cursor_shown_ = -1;
    } else if (mode_ == Mode::kStreamGlyphs && is_tty_) {
      out_ += "\x1b[0m";
      if (!stream_at_line_start_) out_ += "\r\n";  // the shell's prompt on a line of its own
      stream_at_line_start_ = true;
    }
    FlushAndWait();
  }

  // The modes the terminal had when the door started. When the keyboard had put the
  // terminal into raw mode before this screen saw it, a cooked mode is made from it.
  void ApplyStartModes() {
    if (!is_tty_ || !have_start_modes_) return;
    termios modes = start_modes_;
    if ((modes.c_lflag & (ICANON | ECHO)) == 0) {
      modes.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
      modes.c_iflag |= ICRNL;
      modes.c_oflag |= OPOST | ONLCR;
    }
    ::tcsetattr(fd_, TCSADRAIN, &modes);
  }

  // ---- output ----

  // Hands what was drawn or streamed to the terminal: on a terminal through the
  // frame writer, else written at once.
  void Flush() {
    if (out_.empty()) return;
    if (fd_ < 0 || dead_) {
      out_.clear();
      return;
    }
    if (writer_ != nullptr) {
      writer_->Submit(out_);
      // A stream cannot be merged: it waits for a terminal that is far behind.
      if (mode_ != Mode::kFullScreen && writer_->Pending() >= kStreamBacklog) writer_->Drain();
    } else if (!WriteAll(fd_, out_)) {
      dead_ = true;  // the output is gone; drop what the door shows from now on
    }
    out_.clear();
  }

  // Flushes and waits until the terminal has everything.
  void FlushAndWait() {
    Flush();
    if (writer_ != nullptr) writer_->Drain();
  }

  int fd_;
  Mode mode_;
  bool stream_at_line_start_ = true;
  std::unique_ptr<FrameWriter> writer_;  // on a terminal
  bool is_tty_ = false;
  bool mono_ = false;
  bool dead_ = false;
  bool restored_ = false;
  bool suspended_ = false;
  bool sounding_ = false;
  termios start_modes_{};
  bool have_start_modes_ = false;
  termios door_modes_{};
  bool have_door_modes_ = false;
  std::string out_;

  // Full-screen state: what the terminal shows.
  bool started_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t revision_ = 0;
  std::uint64_t scrolls_seen_ = 0;
  bool force_all_ = true;
  std::vector<bool> force_rows_;
  int rows_ = 0;
  int term_rows_ = 0, term_cols_ = 0;
  std::vector<std::vector<ShadowCell>> shadow_;  // by row
  int pen_attr_ = -1;                 // the SGR in force, -1 unknown
  int pen_column_ = 0, pen_row_ = 0;  // where the terminal's cursor is, 0 unknown
  int cursor_shown_ = -1;             // -1 unknown
  int view_top_ = 1;                  // the grid row at the terminal's top row
  bool owed_ = false;                 // a Present found the terminal busy
  std::int64_t size_checked_ = 0;
  // The grid of the last Present, drawn once more when the door leaves the terminal.
  const LocalConsole* last_console_ = nullptr;
};

}  // namespace

std::unique_ptr<LocalScreen> MakeLocalScreen(int fd) {
  if (fd < 0) return std::make_unique<PosixLocalScreen>(fd, Mode::kHeadless);
  if (::isatty(fd) == 1) {
    WatchTerminalSize();
    return std::make_unique<PosixLocalScreen>(fd, Mode::kFullScreen);
  }
  return std::make_unique<PosixLocalScreen>(fd, Mode::kStreamRaw);
}

}  // namespace tallyon

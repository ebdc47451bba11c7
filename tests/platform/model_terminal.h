// A small model of a VT/xterm-style terminal for renderer tests: it takes the bytes a
// renderer writes and keeps the cells a person would see. It knows UTF-8, CUP, CUF, ED 2,
// SGR (0, 1, 5, 7, 22, 25, 27, 30-37, 40-47, 90-97), DECSTBM, SU, DECTCEM, CR, LF, BS
// and BEL, with the pending wrap of the last column. Anything else fails the parse.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tallyon::testing {

// A pen built without arguments is 7 on 0, which differs from the terminal's own starting pen {-1,
// -1}; a test that expects default colours has to say so.
struct ModelPen {
  int fg = 7;  // ANSI colour numbers 0..15 (8..15 the bright ones), -1 default
  int bg = 0;
  bool bold = false, blink = false, reverse = false;
  bool operator==(const ModelPen&) const = default;
};

struct ModelCell {
  char32_t ch = U' ';
  ModelPen pen;
};

// Feed passes each byte to Byte, whose state lasts between calls, so a sequence or a UTF-8
// character may be split over several feeds. Finished sequences go to Csi and characters to Print,
// which change the cells, the cursor and the pen. Rows and columns count from 1, as in the
// sequences themselves, while cells_ is stored row by row from index 0.
class ModelTerminal {
 public:
  ModelTerminal(int rows, int cols)
      : rows_(rows), cols_(cols), cells_(static_cast<std::size_t>(rows * cols)), bottom_(rows) {
    Clear();
  }

  // Feeds bytes; false (with Error() set) on anything the model does not know.
  bool Feed(std::string_view bytes) {
    for (char c : bytes) {
      // Bytes before the rejected one have already taken effect on the screen.
      if (!Byte(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }

  // The position must lie on the screen, as it is not checked. With 80 columns, At(3, 2) reads
  // index 1 * 80 + 2 = 82.
  const ModelCell& At(int col, int row) const { return cells_[(row - 1) * cols_ + (col - 1)]; }
  // `to` is included, and a negative value means the last column. Blanks at the end of the row are
  // kept.
  std::u32string RowText(int row, int from = 1, int to = -1) const {
    if (to < 0) to = cols_;
    std::u32string s;
    for (int c = from; c <= to; ++c) s.push_back(At(c, row).ch);
    return s;
  }
  int CursorColumn() const { return col_; }
  int CursorRow() const { return row_; }
  bool CursorVisible() const { return cursor_visible_; }
  int Bells() const { return bells_; }
  const ModelPen& Pen() const { return pen_; }
  const std::string& Error() const { return error_; }

 private:
  void Clear() {
    for (auto& cell : cells_) cell = ModelCell{U' ', ModelPen{-1, -1}};
  }

  bool Fail(std::string what) {
    error_ = std::move(what);
    return false;
  }

  bool Byte(unsigned char b) {
    if (state_ == kEsc) {
      if (b == '[') {
        state_ = kCsi;
        params_.clear();
        return true;
      }
      return Fail("ESC " + std::string(1, static_cast<char>(b)));
    }
    if (state_ == kCsi) {
      // Parameters are only collected here. The first byte of another kind counts as the final
      // one, so a stray control byte inside a sequence reaches Csi and fails there.
      if ((b >= '0' && b <= '9') || b == ';' || b == '?') {
        params_.push_back(static_cast<char>(b));
        return true;
      }
      state_ = kGround;
      return Csi(static_cast<char>(b));
    }
    // Each continuation byte adds six bits. For E2 96 91 the lead leaves 0x2, then code_ becomes
    // 0x96 and then 0x2591, which is printed as the count reaches 0.
    if (utf8_left_ > 0) {
      if ((b & 0xC0) != 0x80) return Fail("bad UTF-8");
      code_ = (code_ << 6) | (b & 0x3F);
      if (--utf8_left_ == 0) Print(code_);
      return true;
    }
    switch (b) {
      case 0x1B: state_ = kEsc; return true;
      // Dropping the pending wrap matters after a full row: without it, text following the CR
      // would land on the next row rather than overwrite this one.
      case '\r': col_ = 1; wrap_pending_ = false; return true;
      case '\n': LineFeed(); return true;
      case '\b': if (col_ > 1) --col_; wrap_pending_ = false; return true;
      case '\a': ++bells_; return true;
      default: break;
    }
    if (b < 0x20 || b == 0x7F) return Fail("control byte " + std::to_string(b));
    if (b < 0x80) { Print(b); return true; }
    // Leads of two and three bytes are known, which covers characters up to U+FFFF; a four-byte
    // lead fails below.
    if ((b & 0xE0) == 0xC0) { code_ = b & 0x1F; utf8_left_ = 1; return true; }
    if ((b & 0xF0) == 0xE0) { code_ = b & 0x0F; utf8_left_ = 2; return true; }
    return Fail("unexpected byte " + std::to_string(b));
  }

  std::vector<int> Numbers() const {
    std::vector<int> out;
    std::string cur;
    // The added ';' closes the last number. "1;2" gives {1, 2}, ";5" gives {-1, 5} and no
    // parameters give {-1}, where -1 marks one left out.
    for (char c : params_ + ";") {
      if (c == ';') {
        out.push_back(cur.empty() ? -1 : std::stoi(cur));
        cur.clear();
      } else if (c != '?') {
        cur.push_back(c);
      }
    }
    return out;
  }

  bool Csi(char final) {
    std::vector<int> n = Numbers();
    // Falls back to `def` when a parameter is absent or left out; an explicit 0 stays 0.
    auto arg = [&](std::size_t i, int def) { return i < n.size() && n[i] >= 0 ? n[i] : def; };
    const bool private_mode = !params_.empty() && params_[0] == '?';
    switch (final) {
      case 'H':
        // Clamping turns an explicit 0 into 1 and keeps the cursor within the cells that Print
        // writes to.
        row_ = std::clamp(arg(0, 1), 1, rows_);
        col_ = std::clamp(arg(1, 1), 1, cols_);
        wrap_pending_ = false;
        return true;
      case 'J':
        if (arg(0, 0) != 2) return Fail("ED other than 2");
        // Erased cells take the current pen, so a background set before ED 2 fills the screen. The
        // cursor stays where it is.
        for (auto& cell : cells_) cell = ModelCell{U' ', pen_};
        return true;
      case 'm':
        // A bare CSI m arrives as a single -1, which counts as 0 and resets the pen.
        for (int v : n) Sgr(v < 0 ? 0 : v);
        return true;
      case 'r':
        top_ = arg(0, 1);
        bottom_ = arg(1, rows_);
        // Setting the scroll region also sends the cursor home, so a renderer has to place it
        // again afterwards.
        row_ = col_ = 1;
        wrap_pending_ = false;
        return true;
      case 'C':
        col_ = std::min(col_ + arg(0, 1), cols_);
        wrap_pending_ = false;
        return true;
      case 'S':
        for (int i = 0; i < arg(0, 1); ++i) ScrollUp();
        return true;
      case 'h':
      case 'l':
        if (private_mode && arg(0, 0) == 25) {
          cursor_visible_ = final == 'h';
          return true;
        }
        return Fail("mode " + params_);
      default:
        return Fail(std::string("CSI ") + params_ + final);
    }
  }

  // Bright colours become 8 to 15, so 94 gives 12. Bold is kept apart from colour: 1 and 34 give
  // fg 4 with bold set, not 12.
  void Sgr(int v) {
    if (v == 0) pen_ = ModelPen{-1, -1};
    else if (v == 1) pen_.bold = true;
    else if (v == 22) pen_.bold = false;
    else if (v == 5) pen_.blink = true;
    else if (v == 25) pen_.blink = false;
    else if (v == 7) pen_.reverse = true;
    else if (v == 27) pen_.reverse = false;
    else if (v >= 30 && v <= 37) pen_.fg = v - 30;
    else if (v >= 90 && v <= 97) pen_.fg = v - 90 + 8;
    else if (v >= 40 && v <= 47) pen_.bg = v - 40;
    else error_ = "SGR " + std::to_string(v);
  }

  // A character in the last column leaves the cursor there and only marks the wrap, which the next
  // character carries out first. Filling the bottom row to its last cell therefore does not scroll
  // by itself.
  void Print(char32_t ch) {
    if (wrap_pending_) {
      col_ = 1;
      LineFeed();
      wrap_pending_ = false;
    }
    cells_[(row_ - 1) * cols_ + (col_ - 1)] = ModelCell{ch, pen_};
    if (col_ == cols_) {
      wrap_pending_ = true;
    } else {
      ++col_;
    }
  }

  // Keeps the column. Only the bottom row of the region scrolls; below the region the cursor moves
  // down and stops at the last row.
  void LineFeed() {
    wrap_pending_ = false;
    if (row_ == bottom_) {
      ScrollUp();
    } else if (row_ < rows_) {
      ++row_;
    }
  }

  void ScrollUp() {
    // Rows are copied from the top down, so each row is read before it is overwritten. Rows
    // outside the region are not touched.
    for (int r = top_; r < bottom_; ++r) {
      for (int c = 1; c <= cols_; ++c) cells_[(r - 1) * cols_ + (c - 1)] = At(c, r + 1);
    }
    for (int c = 1; c <= cols_; ++c) cells_[(bottom_ - 1) * cols_ + (c - 1)] = ModelCell{U' ', pen_};
  }

  enum State { kGround, kEsc, kCsi };
  int rows_, cols_;
  std::vector<ModelCell> cells_;
  State state_ = kGround;
  std::string params_;
  char32_t code_ = 0;
  int utf8_left_ = 0;
  int row_ = 1, col_ = 1;
  int top_ = 1;
  int bottom_;
  bool wrap_pending_ = false;
  bool cursor_visible_ = true;
  int bells_ = 0;
  ModelPen pen_{-1, -1};
  std::string error_;
};

}  // namespace tallyon::testing

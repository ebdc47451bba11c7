#include "console/local_ansi.h"

#include <algorithm>
#include <span>
#include <string>

#include "console/local_console.h"

namespace tallyon {

// The interpreter as tables: for each state the byte classes it reacts to and the
// step taken, then the commands by final byte and the colour rules by parameter.
struct LocalAnsiSteps {
  using Step = void (*)(LocalAnsi&, std::uint8_t);

  enum class ByteClass { kEsc, kLineFeed, kFormFeed, kBell, kOpenBracket, kDigit, kIgnored,
                         kSemicolon, kAny };

  struct Transition {
    ByteClass on;
    Step step;
  };

  // The parameters as a command sees them.
  struct Params {
    std::array<int, LocalAnsi::kParameters> value{};
    std::array<bool, LocalAnsi::kParameters> missing{};
    int count = 0;  // parameters received: the parameter index
    int P1() const { return value[0]; }
    int P2() const { return value[1]; }
  };

  using Run = void (*)(LocalAnsi&, const Params&);
  struct Command {
    std::uint8_t final;
    Run run;
  };

  using Colour = void (*)(LocalAnsi&, int v, std::uint8_t fg, std::uint8_t bg);
  struct ColourRule {
    int low, high;
    Colour apply;
  };

  static constexpr bool Matches(ByteClass c, std::uint8_t b) {
    switch (c) {
      case ByteClass::kEsc: return b == 27;
      case ByteClass::kLineFeed: return b == 10;
      case ByteClass::kFormFeed: return b == 12;
      case ByteClass::kBell: return b == 7;
      case ByteClass::kOpenBracket: return b == '[';
      case ByteClass::kDigit: return b >= '0' && b <= '9';
      case ByteClass::kIgnored: return b == '=' || b == '?';
      case ByteClass::kSemicolon: return b == ';';
      case ByteClass::kAny: return true;
    }
    return false;
  }

  // ---- steps of the states ----

  static void EnterEscape(LocalAnsi& a, std::uint8_t) { a.state_ = AnsiState::kEscape; }

  // A row scrolled in by a line feed is always black: no background, no blink.
  static void TextLineFeed(LocalAnsi& a, std::uint8_t b) {
    Echo(a, b);
    std::uint8_t attr = a.console_.TextAttribute();
    a.console_.SetTextAttribute(attr & 0x0F);
    a.console_.PutChar(b);
    a.console_.SetTextAttribute(attr);
  }

  static void FormFeed(LocalAnsi& a, std::uint8_t) {
    if (a.echo_ != nullptr) a.echo_->Cleared();
    a.console_.ClearWindow();
  }
  static void Bell(LocalAnsi& a, std::uint8_t) { a.console_.LocalBeep(); }
  static void Draw(LocalAnsi& a, std::uint8_t b) {
    Echo(a, b);
    a.console_.PutChar(b);
  }
  static void Echo(LocalAnsi& a, std::uint8_t b) {
    if (a.echo_ != nullptr) a.echo_->Drawn(&b, 1);
  }

  static void EnterBracket(LocalAnsi& a, std::uint8_t) { a.state_ = AnsiState::kBracket; }

  static void EchoAndReset(LocalAnsi& a, std::uint8_t) {
    EchoPending(a);
    a.ResetLocalAnsi();
  }

  static void AddDigit(LocalAnsi& a, std::uint8_t b) {
    LocalAnsi::Parameter& p = a.params_[static_cast<std::size_t>(a.param_index_ - 1)];
    if (p.length < LocalAnsi::kMaxDigits) {
      p.digits[static_cast<std::size_t>(p.length)] = static_cast<char>(b);
      ++p.length;
    }
    a.state_ = AnsiState::kNumber;
  }

  static void Ignore(LocalAnsi&, std::uint8_t) {}

  static void Separate(LocalAnsi& a, std::uint8_t) {
    if (a.state_ == AnsiState::kSeparator || a.param_index_ >= LocalAnsi::kParameters) {
      EchoAndReset(a, 0);
      return;
    }
    a.state_ = AnsiState::kSeparator;
    ++a.param_index_;
  }

  static void Final(LocalAnsi& a, std::uint8_t b) {
    if (Run run = CommandFor(b); run != nullptr) {
      CarryOut(a, b, run, ReadParams(a, b));
    } else {
      EchoUnknown(a);
    }
    a.ResetLocalAnsi();
  }

  static void CarryOut(LocalAnsi& a, std::uint8_t final, Run run, const Params& p) {
    run(a, p);
    if (a.echo_ != nullptr) EchoCommand(a, final, p);
  }

  static constexpr Transition kText[] = {
      {ByteClass::kEsc, EnterEscape},
      {ByteClass::kLineFeed, TextLineFeed},
      {ByteClass::kFormFeed, FormFeed},
      {ByteClass::kBell, Bell},
      {ByteClass::kAny, Draw},
  };
  static constexpr Transition kEscape[] = {
      {ByteClass::kOpenBracket, EnterBracket},
      {ByteClass::kAny, EchoAndReset},
  };
  // Bracket, Separator and Number share their rows; Separate tells them apart.
  static constexpr Transition kInSequence[] = {
      {ByteClass::kDigit, AddDigit},
      {ByteClass::kIgnored, Ignore},
      {ByteClass::kSemicolon, Separate},
      {ByteClass::kAny, Final},
  };

  static constexpr std::span<const Transition> TransitionsOf(AnsiState s) {
    switch (s) {
      case AnsiState::kText: return kText;
      case AnsiState::kEscape: return kEscape;
      case AnsiState::kBracket:
      case AnsiState::kSeparator:
      case AnsiState::kNumber: return kInSequence;
    }
    return kText;
  }

  // The tables above unrolled into one step per state and byte, so that a byte costs
  // one look-up; the first transition that matches wins.
  static constexpr int kStates = 5;
  using StepTable = std::array<std::array<Step, 256>, kStates>;
  static constexpr StepTable MakeStepTable() {
    StepTable table{};
    for (int s = 0; s < kStates; ++s) {
      for (int b = 0; b < 256; ++b) {
        for (const Transition& t : TransitionsOf(static_cast<AnsiState>(s))) {
          if (Matches(t.on, static_cast<std::uint8_t>(b))) {
            table[static_cast<std::size_t>(s)][static_cast<std::size_t>(b)] = t.step;
            break;
          }
        }
      }
    }
    return table;
  }

  static Step StepFor(AnsiState s, std::uint8_t b) {
    static constexpr StepTable kSteps = MakeStepTable();
    return kSteps[static_cast<std::size_t>(s)][b];
  }

  // ---- literal echo ----

  // A malformed sequence: the bytes after the ESC as plain characters.
  static void EchoPending(LocalAnsi& a) {
    for (int i = 0; i < a.pending_count_; ++i) {
      Echo(a, a.pending_[static_cast<std::size_t>(i)]);
      a.console_.PutChar(a.pending_[static_cast<std::size_t>(i)]);
    }
  }

  // The command just carried out, as a terminal is to carry it out: from the values
  // it used, and only where it did something.
  static void EchoCommand(LocalAnsi& a, std::uint8_t final, const Params& p) {
    std::string sequence = "\x1b[";
    switch (final) {
      case 'm':
        a.echo_->Coloured(a.console_.TextAttribute());
        return;
      case 'H':
      case 'f':
        sequence += std::to_string(std::max(p.P1(), 1)) + ";" + std::to_string(std::max(p.P2(), 1));
        break;
      case 'A':
      case 'B':
      case 'C':
      case 'D':
        sequence += std::to_string(std::max(p.P1(), 1));
        break;
      case 'J':
      case 'K':
        if (p.P1() < 0 || p.P1() > 2) return;
        sequence += std::to_string(p.P1());
        break;
      case 's':
      case 'u':
        break;
      default:
        return;  // the modes, which do nothing
    }
    sequence.push_back(static_cast<char>(final));
    a.echo_->Carried(sequence);
  }

  // An unrecognised final: the same, but FF among the bytes clears the window and BEL
  // beeps.
  static void EchoUnknown(LocalAnsi& a) {
    for (int i = 0; i < a.pending_count_; ++i) {
      std::uint8_t b = a.pending_[static_cast<std::size_t>(i)];
      if (b == 12) {
        if (a.echo_ != nullptr) a.echo_->Cleared();
        a.console_.ClearWindow();
      } else if (b == 7) {
        a.console_.LocalBeep();
      } else {
        Echo(a, b);
        a.console_.PutChar(b);
      }
    }
  }

  // ---- parameters ----

  // Only the slots up to the parameter index can hold digits; the rest are missing.
  static Params ReadParams(const LocalAnsi& a, std::uint8_t final) {
    Params p;
    p.count = a.param_index_;
    p.value.fill(1);
    p.missing.fill(true);
    for (std::size_t i = 0; i < static_cast<std::size_t>(p.count); ++i) {
      const LocalAnsi::Parameter& slot = a.params_[i];
      if (slot.length == 0) continue;
      p.missing[i] = false;
      int v = 0;
      for (int d = 0; d < slot.length; ++d) v = v * 10 + (slot.digits[static_cast<std::size_t>(d)] - '0');
      p.value[i] = v;
    }
    DefaultFirst(p, final);
    return p;
  }

  // A missing erase parameter means the whole line or display; a move of 0 is a move of 1.
  static void DefaultFirst(Params& p, std::uint8_t final) {
    if (p.missing[0] && (final == 'J' || final == 'K')) p.value[0] = 2;
    if (p.value[0] == 0 && final >= 'A' && final <= 'D') p.value[0] = 1;
  }

  // ---- commands ----

  // Columns and rows below 1 become 1; MoveCursor ignores a place past the window.
  static void GoTo(LocalAnsi& a, int column, int row) {
    a.console_.MoveCursor(std::max(column, 1), std::max(row, 1));
  }
  static void Position(LocalAnsi& a, const Params& p) { GoTo(a, p.P2(), p.P1()); }
  static void Up(LocalAnsi& a, const Params& p) {
    GoTo(a, a.console_.CursorX(), a.console_.CursorY() - p.P1());
  }
  static void Down(LocalAnsi& a, const Params& p) {
    GoTo(a, a.console_.CursorX(), a.console_.CursorY() + p.P1());
  }
  static void Right(LocalAnsi& a, const Params& p) {
    GoTo(a, a.console_.CursorX() + p.P1(), a.console_.CursorY());
  }
  static void Left(LocalAnsi& a, const Params& p) {
    GoTo(a, a.console_.CursorX() - p.P1(), a.console_.CursorY());
  }

  // Erases columns from..to of window row `row`: with ClearLineEnd when the part
  // reaches the screen width, else with blanks written by PutChar.
  static void EraseRowPart(LocalAnsi& a, int row, int from, int to) {
    if (from > to) return;
    a.console_.MoveCursor(from, row);
    if (to >= LocalAnsi::kScreenWidth) {
      a.console_.ClearLineEnd();
      return;
    }
    for (int c = from; c <= to; ++c) a.console_.PutChar(' ');
  }

  static int WindowHeight(const LocalAnsi& a) {
    const TextWindow& w = a.console_.Window();
    return w.bottom - w.top + 1;
  }

  static void EraseDisplay(LocalAnsi& a, const Params& p) {
    const int x = a.console_.CursorX();
    const int y = a.console_.CursorY();
    switch (p.P1()) {
      case 0:
        EraseRowPart(a, y, x, LocalAnsi::kScreenWidth);
        for (int r = std::max(y + 1, 1); r <= WindowHeight(a); ++r) {
          EraseRowPart(a, r, 1, LocalAnsi::kScreenWidth);
        }
        break;
      case 1:
        for (int r = 1; r < std::min(y, WindowHeight(a) + 1); ++r) {
          EraseRowPart(a, r, 1, LocalAnsi::kScreenWidth);
        }
        EraseRowPart(a, y, 1, std::min(x, LocalAnsi::kScreenWidth));
        break;
      case 2:
        a.console_.ClearWindow();
        return;
      default:
        return;
    }
    a.console_.MoveCursor(x, y);
  }

  static void EraseLine(LocalAnsi& a, const Params& p) {
    const int x = a.console_.CursorX();
    const int y = a.console_.CursorY();
    switch (p.P1()) {
      case 0:
        a.console_.ClearLineEnd();
        return;
      case 1:
        EraseRowPart(a, y, 1, std::min(x, LocalAnsi::kScreenWidth));
        break;
      case 2:
        EraseRowPart(a, y, 1, LocalAnsi::kScreenWidth);
        break;
      default:
        return;
    }
    a.console_.MoveCursor(x, y);
  }

  static void SavePosition(LocalAnsi& a, const Params&) {
    a.saved_x_ = a.console_.CursorX();
    a.saved_y_ = a.console_.CursorY();
  }
  static void RestorePosition(LocalAnsi& a, const Params&) {
    a.console_.MoveCursor(a.saved_x_, a.saved_y_);
  }
  static void NoMode(LocalAnsi&, const Params&) {}

  static void SetColours(LocalAnsi& a, const Params& p) {
    for (int i = 0; i < p.count; ++i) ApplyColour(a, p.value[static_cast<std::size_t>(i)]);
  }

  static constexpr Command kCommands[] = {
      {'H', Position}, {'f', Position},
      {'A', Up},       {'B', Down},      {'C', Right}, {'D', Left},
      {'J', EraseDisplay}, {'K', EraseLine},
      {'m', SetColours},
      {'s', SavePosition}, {'u', RestorePosition},
      {'h', NoMode},   {'l', NoMode},
  };

  // The commands by final byte, so that a final costs one look-up.
  using CommandTable = std::array<Run, 256>;
  static constexpr CommandTable MakeCommandTable() {
    CommandTable table{};
    for (const Command& c : kCommands) table[c.final] = c.run;
    return table;
  }
  static Run CommandFor(std::uint8_t final) {
    static constexpr CommandTable kRuns = MakeCommandTable();
    return kRuns[final];
  }

  // A whole ESC "[" sequence at the start of `p` (n bytes), met in the text state,
  // taken in one pass: its parameters are read as the steps of its bytes would leave
  // them in the slots (the first kMaxDigits digits of each), then its command runs as
  // Final runs it. The slots are neither filled nor cleared: in the text state they
  // are empty, and stay so. Returns the bytes taken, 0 when the sequence goes on past
  // the text, would be echoed (";;", too many parameters) or has no command: then its
  // bytes take the steps one by one.
  static std::size_t WholeSequence(LocalAnsi& a, const std::uint8_t* p, std::size_t n) {
    if (n < 3 || p[0] != 27 || p[1] != '[') return 0;
    Params params;
    params.value.fill(1);
    params.missing.fill(true);
    std::array<int, LocalAnsi::kParameters> digits{};
    bool after_separator = false;
    int index = 1;
    for (std::size_t i = 2; i < n; ++i) {
      const std::uint8_t b = p[i];
      const auto slot = static_cast<std::size_t>(index - 1);
      if (b >= '0' && b <= '9') {
        if (digits[slot] < LocalAnsi::kMaxDigits) {
          params.value[slot] = (digits[slot] == 0 ? 0 : params.value[slot] * 10) + (b - '0');
          params.missing[slot] = false;
          ++digits[slot];
        }
        after_separator = false;
      } else if (b == ';') {
        if (after_separator || index >= LocalAnsi::kParameters) return 0;
        after_separator = true;
        ++index;
      } else if (b == '=' || b == '?') {
        // ignored, as its step does
      } else {
        const Run run = CommandFor(b);
        if (run == nullptr) return 0;
        params.count = index;
        DefaultFirst(params, b);
        CarryOut(a, b, run, params);
        return i + 1;
      }
    }
    return 0;
  }

  // ---- colour ----

  static std::uint8_t SwapHalves(std::uint8_t attr) {
    return static_cast<std::uint8_t>(((attr & 0x0F) << 4) | (attr >> 4));
  }

  // ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) to PC.
  static std::uint8_t PcColour(int k) {
    static constexpr std::uint8_t kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kPc[k & 7];
  }

  static void Reset(LocalAnsi& a, int, std::uint8_t, std::uint8_t) {
    a.console_.SetTextAttribute(0x07);
    a.bright_ = a.blink_ = a.reverse_ = false;
  }
  static void Bright(LocalAnsi& a, int, std::uint8_t, std::uint8_t) { a.bright_ = true; }
  static void Blink(LocalAnsi& a, int, std::uint8_t, std::uint8_t) { a.blink_ = true; }
  static void ReverseOn(LocalAnsi& a, int, std::uint8_t, std::uint8_t) { a.reverse_ = true; }
  static void Hidden(LocalAnsi& a, int, std::uint8_t, std::uint8_t) {
    a.console_.SetTextAttribute(0x00);
  }
  static void ReverseOff(LocalAnsi& a, int, std::uint8_t, std::uint8_t) { a.reverse_ = false; }
  static void Foreground(LocalAnsi& a, int v, std::uint8_t, std::uint8_t bg) {
    a.console_.SetTextAttribute(static_cast<std::uint8_t>(bg | PcColour(v - 30)));
  }
  static void Background(LocalAnsi& a, int v, std::uint8_t fg, std::uint8_t) {
    a.console_.SetTextAttribute(static_cast<std::uint8_t>(fg | (PcColour(v - 40) << 4)));
  }

  static constexpr ColourRule kColourRules[] = {
      {0, 0, Reset},
      {1, 1, Bright},   {4, 4, Bright},  // underline is shown as bright
      {5, 6, Blink},
      {7, 7, ReverseOn},
      {8, 8, Hidden},
      {27, 27, ReverseOff},
      {30, 37, Foreground},
      {40, 47, Background},
  };

  // The rules by parameter value, so that a value costs one look-up; values past
  // the last rule do nothing but the fix-ups of ApplyColour.
  static constexpr int kColourValues = [] {
    int values = 0;
    for (const ColourRule& rule : kColourRules) values = std::max(values, rule.high + 1);
    return values;
  }();
  using ColourTable = std::array<Colour, kColourValues>;
  static constexpr ColourTable MakeColourTable() {
    ColourTable table{};
    for (int v = 0; v < kColourValues; ++v) {
      for (const ColourRule& rule : kColourRules) {
        if (v >= rule.low && v <= rule.high) {
          table[static_cast<std::size_t>(v)] = rule.apply;
          break;
        }
      }
    }
    return table;
  }
  static Colour ColourFor(int v) {
    static constexpr ColourTable kColours = MakeColourTable();
    return v >= 0 && v < kColourValues ? kColours[static_cast<std::size_t>(v)] : nullptr;
  }

  static void ApplyColour(LocalAnsi& a, int v) {
    LocalConsole& c = a.console_;
    if (a.reverse_) c.SetTextAttribute(SwapHalves(c.TextAttribute()));
    const std::uint8_t fg = c.TextAttribute() & 0x0F;
    const std::uint8_t bg = c.TextAttribute() & 0xF0;
    if (Colour apply = ColourFor(v); apply != nullptr) apply(a, v, fg, bg);
    if (a.reverse_) c.SetTextAttribute(SwapHalves(c.TextAttribute()));
    if (a.bright_) c.SetTextAttribute(c.TextAttribute() | 0x08);
    if (a.blink_) c.SetTextAttribute(c.TextAttribute() | 0x80);
  }
};

LocalAnsi::LocalAnsi(LocalConsole& console) : console_(console) { ResetLocalAnsi(); }

namespace {

// The bytes the text state does more with than draw them.
constexpr std::array<bool, 256> MakeTextStops() {
  std::array<bool, 256> stops{};
  for (int b : {27, 10, 12, 7}) stops[static_cast<std::size_t>(b)] = true;
  return stops;
}
constexpr std::array<bool, 256> kTextStops = MakeTextStops();

}  // namespace

void LocalAnsi::ShowLocal(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    if (state_ == AnsiState::kText) {
      // Plain text between the bytes the text state reacts to is drawn in one pass.
      if (!kTextStops[bytes[i]]) {
        const std::size_t drawn = console_.PutText(bytes + i, text.size() - i, kTextStops);
        if (echo_ != nullptr) echo_->Drawn(bytes + i, drawn);
        i += drawn;
        continue;
      }
      if (const std::size_t used = LocalAnsiSteps::WholeSequence(*this, bytes + i, text.size() - i)) {
        i += used;
        continue;
      }
    }
    ShowLocalChar(bytes[i++]);
  }
}

void LocalAnsi::ShowLocalChar(std::uint8_t b) {
  if (pending_count_ < kMaxPending) pending_[static_cast<std::size_t>(pending_count_++)] = b;
  const AnsiState before = state_;
  LocalAnsiSteps::StepFor(state_, b)(*this, b);
  if (before == AnsiState::kText) pending_count_ = 0;
}

void LocalAnsi::ResetLocalAnsi() {
  state_ = AnsiState::kText;
  pending_count_ = 0;
  param_index_ = 1;
  for (Parameter& p : params_) p.length = 0;  // digits count only up to the length
}

}  // namespace tallyon

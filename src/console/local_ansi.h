// The local ANSI interpreter: turns the bytes that the caller is sent into the same
// picture on the LocalConsole. Its parse state is kept between calls, so a sequence
// may be split across any two texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tallyon {

class LocalConsole;

// What the interpreter makes of the bytes, for a stream that shows them without the
// grid (-D): the bytes it draws with PutChar (CR, LF and BS among them), the cursor
// and erase commands it carries out, rebuilt from the values it used, the attribute a
// colour command leaves, and the window clears of FF. A BEL is the speaker's; a
// sequence it does not carry out is among the bytes drawn.
class AnsiEcho {
 public:
  virtual ~AnsiEcho() = default;
  virtual void Drawn(const std::uint8_t* bytes, std::size_t count) = 0;
  virtual void Carried(std::string_view sequence) = 0;
  virtual void Coloured(std::uint8_t attr) = 0;
  virtual void Cleared() = 0;
};

enum class AnsiState { kText, kEscape, kBracket, kSeparator, kNumber };

class LocalAnsi {
 public:
  static constexpr int kMaxPending = 10;
  static constexpr int kParameters = 5;
  static constexpr int kMaxDigits = 5;
  static constexpr int kScreenWidth = 80;

  explicit LocalAnsi(LocalConsole& console);

  void ShowLocal(std::string_view text);
  void ShowLocalChar(std::uint8_t b);
  void ResetLocalAnsi();
  // None by default.
  void SetEcho(AnsiEcho* echo) { echo_ = echo; }

  // For tests and diagnostics.
  AnsiState State() const { return state_; }
  int PendingCount() const { return pending_count_; }

 private:
  friend struct LocalAnsiSteps;

  struct Parameter {
    std::array<char, kMaxDigits> digits{};
    int length = 0;
  };

  LocalConsole& console_;
  AnsiState state_ = AnsiState::kText;
  std::array<std::uint8_t, kMaxPending> pending_{};
  int pending_count_ = 0;
  std::array<Parameter, kParameters> params_{};
  int param_index_ = 1;  // 1..kParameters
  bool bright_ = false;
  bool blink_ = false;
  bool reverse_ = false;
  int saved_x_ = 0;
  int saved_y_ = 0;
  AnsiEcho* echo_ = nullptr;
};

}  // namespace tallyon

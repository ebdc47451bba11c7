// The local ANSI interpreter: turns the bytes that the caller is sent into the same
// picture on the LocalConsole. Its parse state is kept between calls, so a sequence
// may be split across any two texts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tallyon {

class LocalConsole;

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
};

}  // namespace tallyon

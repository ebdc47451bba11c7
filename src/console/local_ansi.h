// The local ANSI interpreter: turns the bytes that the caller is sent into the same
// picture on the LocalConsole. Its parse state is kept between calls, so a sequence
// may be split across any two texts.
#pragma once

#include <cstdint>
#include <string_view>

namespace tallyon {

class LocalConsole;

class LocalAnsi {
 public:
  explicit LocalAnsi(LocalConsole& console);

  void ShowLocal(std::string_view text);
  void ShowLocalChar(std::uint8_t b);
  void ResetLocalAnsi();

 private:
  LocalConsole& console_;
  // The helper that implements this class adds its state here.
};

}  // namespace tallyon

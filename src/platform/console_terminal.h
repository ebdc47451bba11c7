// The terminal that `tallyon --attach` runs on: raw while it shows a door's screen,
// its own modes back for a shell and at the end, and its size.
#pragma once

#include <termios.h>

namespace tallyon {

class ConsoleTerminal {
 public:
  // Raw at once when stdin is a terminal; nothing to do otherwise.
  ConsoleTerminal();
  ~ConsoleTerminal() { Cooked(); }
  ConsoleTerminal(const ConsoleTerminal&) = delete;
  ConsoleTerminal& operator=(const ConsoleTerminal&) = delete;

  void Raw();
  void Cooked();
  // The rows and columns stdout shows; 25 by 80 when it is no terminal.
  void Size(int& rows, int& columns) const;

 private:
  bool is_tty_ = false;
  termios saved_{};
};

}  // namespace tallyon

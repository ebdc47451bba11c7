#include "platform/console_terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace tallyon {

ConsoleTerminal::ConsoleTerminal() {
  is_tty_ = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved_) == 0;
  Raw();
}

void ConsoleTerminal::Raw() {
  if (!is_tty_) return;
  termios raw = saved_;
  ::cfmakeraw(&raw);
  raw.c_oflag |= OPOST | ONLCR;
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
}

void ConsoleTerminal::Cooked() {
  if (is_tty_) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_);
}

void ConsoleTerminal::Size(int& rows, int& columns) const {
  winsize ws{};
  rows = 25;
  columns = 80;
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    columns = ws.ws_col;
  }
}

}  // namespace tallyon

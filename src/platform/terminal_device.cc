#include "platform/terminal_device.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/signals.h"

namespace tallyon {
namespace {

// How often the terminal's size is asked for while the door draws.
constexpr std::int64_t kSizeCheckMillis = 50;

}  // namespace

TerminalDevice::TerminalDevice(int fd, bool mono) : fd_(fd) {
  is_tty_ = fd_ >= 0 && ::isatty(fd_) == 1;
  if (is_tty_) {
    have_start_modes_ = ::tcgetattr(fd_, &start_modes_) == 0;
    mono_ = mono;
  }
}

int TerminalDevice::Rows() const {
  if (!is_tty_) return 0;
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) return 25;
  return ws.ws_row;
}

void TerminalDevice::Size(int& rows, int& columns, std::int64_t now) {
  const bool signalled = TakeTerminalResize();
  if (!size_known_ || signalled || now - size_checked_ >= kSizeCheckMillis) {
    size_known_ = true;
    size_checked_ = now;
    rows_ = 25;
    columns_ = 80;
    winsize ws{};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      rows_ = ws.ws_row;
      columns_ = ws.ws_col;
    }
  }
  rows = rows_;
  columns = columns_;
}

void TerminalDevice::KeepDoorModes() {
  if (is_tty_) have_door_modes_ = ::tcgetattr(fd_, &door_modes_) == 0;
}

void TerminalDevice::PutBackDoorModes() {
  if (is_tty_ && have_door_modes_) ::tcsetattr(fd_, TCSADRAIN, &door_modes_);
}

void TerminalDevice::ApplyStartModes() {
  if (!is_tty_ || !have_start_modes_) return;
  termios modes = start_modes_;
  if ((modes.c_lflag & (ICANON | ECHO)) == 0) {
    modes.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    modes.c_iflag |= ICRNL;
    modes.c_oflag |= OPOST | ONLCR;
  }
  ::tcsetattr(fd_, TCSADRAIN, &modes);
}

}  // namespace tallyon

// The sysop's terminal as a device: whether a descriptor is one, the modes it had when
// the door started, its size and whether it shows colour. The drawing is the
// console's; this only talks to the terminal driver.
#pragma once

#include <termios.h>

#include <cstdint>

namespace tallyon {

class TerminalDevice {
 public:
  // fd may be -1 (no terminal) or any descriptor; only a terminal has modes and a size.
  // `mono`: the terminal shows fewer than 8 colours (see TerminalIsMono).
  TerminalDevice(int fd, bool mono);

  int Fd() const { return fd_; }
  bool IsTty() const { return is_tty_; }
  // The terminal shows no colour (terminfo gives it fewer than 8).
  bool Mono() const { return mono_; }
  // Rows the terminal shows now; 25 when it does not say, 0 for no terminal.
  int Rows() const;
  // Rows and columns (25 x 80 when the terminal does not say), asked for at most
  // every 50 ms while the door draws (`now_ms` on the door's clock), and at once
  // after a SIGWINCH.
  void Size(int& rows, int& columns, std::int64_t now_ms);

  // The modes the door runs the terminal in are kept while a child program has it,
  // and put back afterwards.
  void KeepDoorModes();
  void PutBackDoorModes();
  // The modes the terminal had when the door started; a cooked mode made from them
  // when the keyboard had made the terminal raw before this device saw it.
  void ApplyStartModes();

 private:
  int fd_;
  bool is_tty_ = false;
  bool mono_ = false;
  termios start_modes_{};
  bool have_start_modes_ = false;
  termios door_modes_{};
  bool have_door_modes_ = false;
  bool size_known_ = false;
  std::int64_t size_checked_ = 0;
  int rows_ = 25, columns_ = 80;
};

}  // namespace tallyon

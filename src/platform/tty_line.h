// A caller's line on a tty: a serial device (with modem lines) or a pty (without).
// Raw mode, non-blocking, speed and framing as the host left them.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/line_device.h"
#include "platform/serial_port.h"

namespace tallyon {

// Takes over the tty open at `fd`. OpenStatus::kOk with `device` set, or OpenStatus::kNoUart when
// `fd` is not a tty. When `owns_fd` the descriptor is closed at Close.
OpenStatus AttachTtyLine(int fd, bool owns_fd, std::unique_ptr<LineDevice>& device);

// Bits per second of a termios speed constant; 0 for B0 or one not known.
std::uint32_t BaudOfSpeed(unsigned speed);

}  // namespace tallyon

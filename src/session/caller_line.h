// The caller's line as a run holds it: the port once it is opened, and what the door
// has learned about the caller's side of it.
#pragma once

#include <memory>

#include "platform/serial_port.h"

namespace tallyon {

struct CallerLine {
  std::unique_ptr<SerialPort> port;  // the caller's line once opened
  // The caller's terminal stopped taking output: nothing more is sent.
  bool caller_stalled = false;
};

}  // namespace tallyon

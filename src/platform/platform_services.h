// The platform services a door run uses, handed to it by whoever makes the run.
#pragma once

#include <memory>
#include <string_view>

#include "platform/child_program.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/keyboard.h"
#include "platform/local_screen.h"
#include "platform/serial_port.h"
#include "platform/waiter.h"

namespace tallyon {

// Owned by whoever makes the Door.
struct Platform {
  Clock& clock;
  Keyboard& keyboard;
  LocalScreen& screen;
  Waiter& waiter;
  // Makes the caller's line for the UART slot and the FOSSIL slot.
  std::unique_ptr<SerialPort> (*make_uart)(const LineSettings&) = MakeUartPort;
  std::unique_ptr<SerialPort> (*make_fossil)(const LineSettings&) = MakeFossilPort;
  // Start-up and line failures for the host's logs.
  void (*log)(std::string_view text) = WriteDiagnostic;
  // Runs the sysop's shell; none: the shell cannot be started.
  ChildProgram* child = nullptr;
};

}  // namespace tallyon

#include "platform/fd_wait.h"
#include "platform/keyboard.h"
#include "platform/serial_port.h"
#include "platform/signals.h"
#include "platform/waiter.h"

namespace tallyon {

void PollWaiter::WaitForInput(Keyboard& keyboard, SerialPort* port, int timeout_ms) {
  if (PendingSignalEnd() != SignalEnd::kNone) return;
  WaitFd fds[2] = {{keyboard.PollFd(), POLLIN, 0}, {}};
  if (port != nullptr) fds[1] = {port->PollFd(), port->PollEvents(), 0};
  timeout_ms = EarlierTimeout(timeout_ms, keyboard.PendingTimeoutMs());
  // A line whose carrier drop raises no event is looked at now and then.
  if (port != nullptr) timeout_ms = EarlierTimeout(timeout_ms, port->CarrierWatchMs());
  WaitForEvents(fds, timeout_ms);
  if (port != nullptr) port->Pump();
}

void PollWaiter::WaitForOutputRoom(SerialPort& port, int timeout_ms) {
  if (PendingSignalEnd() != SignalEnd::kNone) return;
  port.Pump();
  if (port.TransmitReady() || port.PollFd() < 0) return;
  timeout_ms = EarlierTimeout(timeout_ms, port.CarrierWatchMs());
  WaitFd line{port.PollFd(), POLLOUT, 0};
  WaitForEvents(std::span<WaitFd>(&line, 1), timeout_ms);
  port.Pump();
}

}  // namespace tallyon

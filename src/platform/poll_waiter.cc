#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/keyboard.h"
#include "platform/serial_port.h"
#include "platform/signals.h"
#include "platform/waiter.h"

namespace tallyon {
namespace {

// The sooner of two timeouts, where -1 is none.
int EarlierTimeout(int a, int b) {
  if (b < 0) return a;
  if (a < 0) return b;
  return a < b ? a : b;
}

}  // namespace

void PollWaiter::WaitForInput(Keyboard& keyboard, SerialPort* port, int timeout_ms) {
  if (PendingSignalEnd() != SignalEnd::kNone) return;
  pollfd fds[3] = {};
  int count = 0;
  fds[count++] = {SignalWakeFd(), POLLIN, 0};
  if (keyboard.PollFd() >= 0) fds[count++] = {keyboard.PollFd(), POLLIN, 0};
  if (port != nullptr && port->PollFd() >= 0) fds[count++] = {port->PollFd(), port->PollEvents(), 0};
  timeout_ms = EarlierTimeout(timeout_ms, keyboard.PendingTimeoutMs());
  // A line whose carrier drop raises no event is looked at now and then.
  if (port != nullptr) timeout_ms = EarlierTimeout(timeout_ms, port->CarrierWatchMs());
  int rc = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
  if (rc > 0 && (fds[0].revents & POLLIN) != 0) DrainSignalWake();
  if (port != nullptr) port->Pump();
}

void PollWaiter::WaitForOutputRoom(SerialPort& port, int timeout_ms) {
  if (PendingSignalEnd() != SignalEnd::kNone) return;
  port.Pump();
  if (port.TransmitReady() || port.PollFd() < 0) return;
  timeout_ms = EarlierTimeout(timeout_ms, port.CarrierWatchMs());
  pollfd fds[2] = {{SignalWakeFd(), POLLIN, 0}, {port.PollFd(), POLLOUT, 0}};
  int rc = ::poll(fds, 2, timeout_ms);
  if (rc > 0 && (fds[0].revents & POLLIN) != 0) DrainSignalWake();
  port.Pump();
}

}  // namespace tallyon

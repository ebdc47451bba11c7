#include "platform/fd_wait.h"

#include <poll.h>

#include <vector>

#include "platform/signals.h"

namespace tallyon {

WaitResult WaitForEvents(std::span<WaitFd> fds, int timeout_ms, SignalWake wake) {
  // The wake pipe first, then the descriptors that take part, in order.
  constexpr std::size_t kInPlace = 8;
  pollfd in_place[kInPlace];
  std::vector<pollfd> more;
  const std::size_t wanted = fds.size() + 1;
  pollfd* polled = in_place;
  if (wanted > kInPlace) {
    more.resize(wanted);
    polled = more.data();
  }
  nfds_t count = 0;
  const bool watch_wake = wake == SignalWake::kWatched && SignalWakeFd() >= 0;
  if (watch_wake) polled[count++] = pollfd{SignalWakeFd(), POLLIN, 0};
  for (WaitFd& w : fds) {
    w.ready = 0;
    if (w.fd >= 0) polled[count++] = pollfd{w.fd, w.events, 0};
  }
  WaitResult result;
  if (::poll(polled, count, timeout_ms) <= 0) return result;
  nfds_t at = 0;
  if (watch_wake && (polled[at++].revents & POLLIN) != 0) {
    DrainSignalWake();
    result.signalled = true;
  }
  for (WaitFd& w : fds) {
    if (w.fd < 0) continue;
    w.ready = polled[at++].revents;
    if (w.ready != 0) ++result.ready;
  }
  return result;
}

short WaitForFd(int fd, short events, int timeout_ms, SignalWake wake) {
  WaitFd one{fd, events, 0};
  WaitForEvents(std::span<WaitFd>(&one, 1), timeout_ms, wake);
  return one.ready;
}

int EarlierTimeout(int a, int b) {
  if (b < 0) return a;
  if (a < 0) return b;
  return a < b ? a : b;
}

}  // namespace tallyon

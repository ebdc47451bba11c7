// The door's one wait on descriptors: the caller's line, the keyboard, the consoles,
// a child's end and the signal wake pipe, each with the events asked for, blocking in
// poll() so that an idle door uses no processor time. When the wake pipe is watched
// and wakes the wait, the wait empties it, so that the next wait sleeps again.
#pragma once

#include <poll.h>  // the event bits (POLLIN, POLLOUT, ...)

#include <span>

namespace tallyon {

// A descriptor a wait looks at, the events it waits for and, after the wait, the
// events that came (poll()'s revents; 0 when none came).
struct WaitFd {
  int fd = -1;  // below 0: left out of the wait
  short events = 0;
  short ready = 0;
};

// Whether a signal that arrives during the wait ends it.
enum class SignalWake { kWatched, kIgnored };

struct WaitResult {
  int ready = 0;           // how many of the descriptors have events
  bool signalled = false;  // the wake pipe woke the wait (and was emptied)
};

// Blocks until one of `fds` has an event, `timeout_ms` passed (-1: no limit, 0: only
// a look) or, with the wake pipe watched, a signal came. A signal that cuts poll()
// short without a wake (EINTR) ends the wait too, with nothing ready.
WaitResult WaitForEvents(std::span<WaitFd> fds, int timeout_ms,
                         SignalWake wake = SignalWake::kWatched);

// One descriptor: the events that came, 0 when none did.
short WaitForFd(int fd, short events, int timeout_ms, SignalWake wake = SignalWake::kIgnored);

// The sooner of two time-outs, where -1 is none.
int EarlierTimeout(int a, int b);

}  // namespace tallyon

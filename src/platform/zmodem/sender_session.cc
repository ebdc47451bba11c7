// The session driver of the sender: runs the steps, waits in poll() on the line,
// watches the carrier, asks the abort test and reports the progress.
#include <poll.h>
#include <sched.h>

#include <chrono>

#include "platform/zmodem/sender.h"

namespace tallyon::zmodem {
namespace {

// While data flows, the receiver's replies, the carrier and the abort test are
// looked at this often (and after every wait); a wait lasts at most kWaitMs.
constexpr int kWatchUs = 2000;
constexpr int kWaitMs = 50;
// The status procedure is called at most this often between the first and last call.
constexpr int kReportMs = 250;
// Ticks the last bytes (a cancel, "OO") are given to leave the line.
constexpr int kDrainTicks = 36;
// The longest wait for output room that is spent awake, and the pause between two
// looks at the line in it (see WaitForRoom).
constexpr int kSpinUs = 300;
constexpr int kLookGapUs = 3;

using Steady = std::chrono::steady_clock;

long long MicrosSince(Steady::time_point then) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - then).count();
}

// Waits until the line has room (or input, or the time is up). A receiver that reads
// at memory speed (a pty, a local socket) makes room again within microseconds of
// the line filling: a sleep in poll() then costs a wake-up each way for every
// refill, and the receiver runs dry meanwhile. While the last wait for room was that
// short, the line is looked at again for a moment without sleeping, and the next
// bytes go the moment there is room. Between looks the processor is offered to
// whoever else wants it (the receiver may share it), and the line is left alone for
// a few microseconds: each look reads what the kernel's worker is changing as it
// moves the bytes on to the receiver. A serial line makes room far slower: its waits
// are plain sleeps.
void WaitForRoom(pollfd& fd, int timeout_ms, bool& room_comes_fast) {
  const Steady::time_point start = Steady::now();
  bool ready = false;
  while (room_comes_fast && MicrosSince(start) < kSpinUs) {
    ready = ::poll(&fd, 1, 0) > 0;
    if (ready) break;
    ::sched_yield();
    const Steady::time_point yielded = Steady::now();
    while (MicrosSince(yielded) < kLookGapUs) continue;
  }
  if (!ready) ::poll(&fd, 1, timeout_ms);
  room_comes_fast = MicrosSince(start) < kSpinUs;
}

void WaitOnLine(SerialPort& port, Sender::Need need, int timeout_ms, bool& room_comes_fast) {
  pollfd fd{port.PollFd(), port.PollEvents(), 0};
  if (fd.fd >= 0) {
    if (need == Sender::Need::kOutputRoom) {
      fd.events = static_cast<short>(fd.events | POLLOUT);
      WaitForRoom(fd, timeout_ms, room_comes_fast);
    } else {
      ::poll(&fd, 1, timeout_ms);
    }
  }
  port.Pump();
}

}  // namespace

void Sender::Report(bool starting, bool ending) {
  if (status_proc_) status_proc_(*this, starting, ending);
}

std::uint16_t Sender::Transmit() {
  if (status_ != kSendOk) return status_;
  if (path_.empty()) return kSendNotRun;
  start_ticks_ = clock_.Ticks();
  started_ = true;
  Report(true, false);
  if (!OpenFile()) {
    Report(false, true);
    return kSendNoFile;
  }
  port_.SetBinary(true);
  Steady::time_point reported = Steady::now();
  Steady::time_point watched = reported;
  bool look = true;
  bool room_comes_fast = false;
  for (;;) {
    Need need = Step(look);
    if (need == Need::kNothing) break;
    bool waiting = need == Need::kInput || need == Need::kOutputRoom;
    // A full line is no reason to look sooner: the next bytes should go the moment
    // it has room.
    look = need == Need::kInput || MicrosSince(watched) >= kWatchUs;
    if (look) {
      watched = Steady::now();
      if (!port_.CarrierPresent()) {
        Fail(kSendCarrierLost);
        continue;
      }
      if (abort_test_ && abort_test_()) {
        Fail(kSendAborted);
        continue;
      }
    }
    if (MicrosSince(reported) >= kReportMs * 1000) {
      reported = Steady::now();
      Report(false, false);
    }
    if (waiting) {
      int timeout = need == Need::kInput ? std::min(MillisToDeadline(), kWaitMs) : kWaitMs;
      WaitOnLine(port_, need, timeout, room_comes_fast);
    }
  }
  if (!line_stuck_) port_.DrainOutput(kDrainTicks);
  port_.SetBinary(false);
  Report(false, true);
  ::close(fd_);
  fd_ = -1;
  return result_;
}

}  // namespace tallyon::zmodem

// The session driver of the sender: runs the steps, waits on the line, watches the
// carrier, asks the abort test and reports the progress. Time comes from the door's
// clock; the waits from LineWaits.
#include <poll.h>
#include <sched.h>
#include <time.h>

#include "platform/signals.h"
#include "platform/zmodem/sender.h"

namespace tallyon::zmodem {
namespace {

// While data flows, the receiver's replies, the carrier and the abort test are
// looked at after this many line bytes (and at every wait); a wait lasts at most
// kWaitMs, so a key or a signal is seen within that.
constexpr std::size_t kLookEveryBytes = 32 * 1024;
constexpr std::size_t kReadSerialEveryBytes = 4 * 1024;
constexpr int kWaitMs = 50;
constexpr std::int64_t kLookTicks = 2;
// The status procedure is called at most this often between the first and last
// call (about 275 ms).
constexpr std::int64_t kReportTicks = 5;
// Ticks the last bytes (a cancel, "OO") are given to leave the line.
constexpr int kDrainTicks = 9;
// The longest wait for output room that is spent awake, and the pause between two
// looks at the line in it (see PollLineWaits::WaitForRoom).
constexpr long kSpinUs = 300;
constexpr long kLookGapUs = 3;

long long NowMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

class PollLineWaits final : public LineWaits {
 public:
  void Wait(SerialPort& port, bool for_room, int timeout_ms) override {
    pollfd fds[2] = {{port.PollFd(), port.PollEvents(), 0}, {SignalWakeFd(), POLLIN, 0}};
    nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    if (fds[0].fd >= 0) {
      if (for_room) {
        fds[0].events = static_cast<short>(fds[0].events | POLLOUT);
        WaitForRoom(fds, count, timeout_ms);
      } else {
        ::poll(fds, count, timeout_ms);
      }
    }
    port.Pump();
  }

 private:
  // Waits until the line has room (or input, or the time is up). A receiver that
  // reads at memory speed (a pty, a local socket) makes room again within
  // microseconds of the line filling: a sleep in poll() then costs a wake-up each
  // way for every refill, and the receiver runs dry meanwhile. While the last wait
  // for room was that short, the line is looked at again for a moment without
  // sleeping, and the next bytes go the moment there is room. Between looks the
  // processor is offered to whoever else wants it (the receiver may share it), and
  // the line is left alone for a few microseconds: each look reads what the
  // kernel's worker is changing as it moves the bytes on to the receiver. A serial
  // line makes room far slower: its waits are plain sleeps.
  void WaitForRoom(pollfd* fds, nfds_t count, int timeout_ms) {
    const long long start = NowMicros();
    bool ready = false;
    while (room_comes_fast_ && NowMicros() - start < kSpinUs) {
      ready = ::poll(fds, count, 0) > 0;
      if (ready) break;
      ::sched_yield();
      const long long yielded = NowMicros();
      while (NowMicros() - yielded < kLookGapUs) continue;
    }
    if (!ready) ::poll(fds, count, timeout_ms);
    room_comes_fast_ = NowMicros() - start < kSpinUs;
  }

  bool room_comes_fast_ = false;
};

}  // namespace

std::unique_ptr<LineWaits> MakePollLineWaits() { return std::make_unique<PollLineWaits>(); }

SendStatus Sender::Transmit() {
  if (status_ != SendStatus::kOk) return status_;
  if (path_.empty()) return SendStatus::kNotRun;
  Report(true, false);
  if (!Begin()) {
    Report(false, true);
    return SendStatus::kNoFile;
  }
  port_.SetBinary(true);
  try {
    result_ = Run();
  } catch (...) {
    // Whatever unwinds through the send still ends it for the receiver.
    Fail(SendStatus::kAborted);
    while (Step(false) == Need::kOutputRoom) waits_->Wait(port_, true, MillisToDeadline());
    End();
    throw;
  }
  End();
  return result_;
}

SendStatus Sender::Run() {
  std::int64_t reported = clock_.Ticks();
  std::int64_t looked = reported;
  std::size_t handed = 0;  // line bytes since the last look
  std::size_t unread = 0;  // line bytes since the receiver's replies were last read
  // A serial line is noisy: a ZRPOS is read soon, so that little goes out in vain.
  const std::size_t read_every = port_.IsTelnet() ? kLookEveryBytes : kReadSerialEveryBytes;
  bool look = true;
  bool read = true;
  for (;;) {
    Need need = Step(read);
    if (need == Need::kNothing) break;
    const bool waiting = need == Need::kInput || need == Need::kOutputRoom;
    // A line that is full now and then is no reason to look sooner: the next bytes
    // should go the moment it has room. One that stays full is looked at all the
    // same, so that ESC and the end of the run are seen.
    const std::int64_t now = clock_.Ticks();
    const std::size_t moved = TakeHandedCount();
    handed += moved;
    unread += moved;
    look = need == Need::kInput || handed >= kLookEveryBytes || now - looked >= kLookTicks;
    if (look) {
      looked = now;
      handed = 0;
    }
    read = look || unread >= read_every;
    if (read) unread = 0;
    if (look && stage_ != Stage::kDone) {
      if (!port_.CarrierPresent()) {
        Fail(SendStatus::kCarrierLost);
        continue;
      }
      if (abort_test_ && abort_test_()) {
        Fail(SendStatus::kAborted);
        continue;
      }
    }
    if (clock_.Ticks() - reported >= kReportTicks) {
      reported = clock_.Ticks();
      Report(false, false);
    }
    if (waiting) {
      int timeout = std::min(MillisToDeadline(), kWaitMs);
      if (need == Need::kOutputRoom && stage_ != Stage::kDone) timeout = kWaitMs;
      waits_->Wait(port_, need == Need::kOutputRoom, timeout);
    }
  }
  return result_;
}

// The line back to text and the window closed, whatever the end was.
void Sender::End() {
  if (!line_stuck_) (void)port_.DrainOutput(kDrainTicks);  // what is left is lost anyway
  port_.SetBinary(false);
  file_.Close();
  Report(false, true);
}

}  // namespace tallyon::zmodem

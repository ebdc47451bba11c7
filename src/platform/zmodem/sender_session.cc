// The session driver of the sender: does what the steps ask (writes to the port,
// drops what it holds, reads the file, waits), feeds them the receiver's bytes and
// the line's state, watches the carrier, asks the abort test and reports the
// progress. Time comes from the door's clock; the waits from LineWaits, the one
// place that polls.
#include <poll.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <span>

#include "platform/fd_wait.h"
#include "platform/zmodem/sender.h"

namespace tallyon::zmodem {
namespace {

// The receiver's replies are read after every wait and, while data flows, after
// this many line bytes; the carrier and the abort test are looked at after every
// wait for input, after kLookEveryBytes and at least every kLookMs. A wait lasts at
// most kWaitMs, so a key or a signal is seen within that.
constexpr std::size_t kReadTelnetEveryBytes = 32 * 1024;
constexpr std::size_t kLookEveryBytes = 32 * 1024;
constexpr std::size_t kReadSerialEveryBytes = 4 * 1024;
constexpr int kWaitMs = 50;
constexpr std::int64_t kLookMs = 110;
// The status procedure is called at most this often between the first and last
// call (about 275 ms).
constexpr std::int64_t kReportTicks = 5;
// Line bytes handed to a terminal line in one go.
constexpr std::size_t kTerminalHandOver = 1024;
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
    // The wait empties the signal wake pipe when it wakes on it: a wake-up left
    // there would make every later wait return at once.
    WaitFd line{port.PollFd(), port.PollEvents(), 0};
    if (line.fd >= 0) {
      if (for_room) {
        line.events = static_cast<short>(line.events | POLLOUT);
        WaitForRoom(line, timeout_ms);
      } else {
        WaitForEvents(std::span<WaitFd>(&line, 1), timeout_ms);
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
  void WaitForRoom(WaitFd& line, int timeout_ms) {
    const long long start = NowMicros();
    bool ready = false;
    while (room_comes_fast_ && NowMicros() - start < kSpinUs) {
      const WaitResult look = WaitForEvents(std::span<WaitFd>(&line, 1), 0);
      ready = look.ready > 0 || look.signalled;
      if (ready) break;
      ::sched_yield();
      const long long yielded = NowMicros();
      while (NowMicros() - yielded < kLookGapUs) continue;
    }
    if (!ready) WaitForEvents(std::span<WaitFd>(&line, 1), timeout_ms);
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
    steps_->Fail(SendStatus::kAborted, clock_.Millis());
    Action action = steps_->Next(Now());
    while (Do(action)) action = steps_->Next(Now());
    End(action.drain_ms);
    throw;
  }
  return result_;
}

SendStatus Sender::Run() {
  reported_ = clock_.Ticks();
  looked_ms_ = clock_.Millis();
  Action action = steps_->Next(Now());
  while (Do(action)) {
    const bool waited = action.kind == ActionKind::kWait;
    if (waited || unread_ >= (port_.IsTelnet() ? kReadTelnetEveryBytes : kReadSerialEveryBytes)) {
      ReadReplies();
    }
    if ((waited && !action.for_room) || unlooked_ >= kLookEveryBytes ||
        clock_.Millis() - looked_ms_ >= kLookMs) {
      Look();
    }
    action = steps_->Next(Now());
  }
  End(action.drain_ms);
  return action.status;
}

bool Sender::Do(const Action& action) {
  switch (action.kind) {
    case ActionKind::kWrite: {
      // A terminal line's discipline takes 4 KiB at a time and is refilled from the
      // device's buffer only after the receiver emptied it: bytes handed over a
      // kilobyte at a time reach it as they come. A socket takes large writes best.
      const std::size_t offered =
          port_.IsTelnet() ? action.count : std::min(action.count, kTerminalHandOver);
      const std::size_t taken = port_.SendBlock(action.bytes, offered);
      unread_ += taken;
      unlooked_ += taken;
      steps_->Wrote(taken, offered, clock_.Millis());
      return true;
    }
    case ActionKind::kDropQueued:
      port_.DropOutput();
      steps_->Dropped(port_.LineQueued());
      return true;
    case ActionKind::kReadFile: {
      const std::uint8_t* data = nullptr;
      const std::int64_t got = file_.Bytes(action.position, action.length, data);
      steps_->FileRead(data, got);
      return true;
    }
    case ActionKind::kFileCrc:
      steps_->FileCrc(file_.Crc32Of(static_cast<std::uint32_t>(action.length)));
      return true;
    case ActionKind::kWait: {
      const std::int64_t left = action.until_ms - clock_.Millis();
      const int ms = static_cast<int>(std::clamp<std::int64_t>(left, 0, kWaitMs));
      waits_->Wait(port_, action.for_room, ms);
      return true;
    }
    case ActionKind::kDone:
      return false;
  }
  return false;
}

void Sender::ReadReplies() {
  unread_ = 0;
  std::uint8_t chunk[512];
  for (int i = 0; i < 64 && steps_->stage() != SendSteps::Stage::kDone; ++i) {
    const std::size_t got = port_.ReadBlock(chunk, sizeof chunk);
    if (got > 0) steps_->Received(chunk, got, Now());
    if (got < sizeof chunk) return;
  }
}

// The carrier, the abort test and the progress report.
void Sender::Look() {
  looked_ms_ = clock_.Millis();
  unlooked_ = 0;
  if (steps_->stage() != SendSteps::Stage::kDone) {
    if (!port_.CarrierPresent()) {
      steps_->Fail(SendStatus::kCarrierLost, looked_ms_);
    } else if (abort_test_ && abort_test_()) {
      steps_->Fail(SendStatus::kAborted, looked_ms_);
    }
  }
  if (clock_.Ticks() - reported_ >= kReportTicks) {
    reported_ = clock_.Ticks();
    Report(false, false);
  }
}

// The line back to text and the window closed, whatever the end was: what the port
// holds is given its time to leave (none when the line took nothing).
void Sender::End(int drain_ms) {
  if (drain_ms > 0) (void)port_.DrainOutput(static_cast<int>(MillisToTicks(drain_ms)) + 1);
  port_.SetBinary(false);
  file_.Close();
  Report(false, true);
}

}  // namespace tallyon::zmodem

// The key wait with both sides typing, on a fake clock. The input is a script of
// events, two bytes each: the first says which side and how many milliseconds after
// the one before (bit 0: the caller; bits 1 to 7: the pause), the second is the
// caller's byte or the sysop's key (an index into the keys below). The door reads
// keys as chat and the pause do until the run ends.
//
// The caller's bytes are input and nothing else: run with the caller alone, they
// never change the record or the time, and the run ends only by the inactivity end;
// run with both sides and with the sysop alone (same keys at the same times), the
// record, the time and the end are the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "session/run_end.h"
#include "support/fakes.h"
#include "sysop/key_input.h"

namespace {

using tallyon::LocalKey;

// Keys of the sysop's that act at once: characters, the status bar, the Shift keys
// for level, time and flags, and the ends. Keys that open a prompt or a window of
// their own (Alt-C, Alt-T, Alt-Z, Alt-J) read the keyboard by themselves and are
// fuzzed elsewhere.
const LocalKey kSysopKeys[] = {
    {'a', 0, false},  {'Z', 0, false},   {'\r', 0, false},  {27, 1, false},    {'[', 0, false},
    {0, 0x3B, false}, {0, 0x3C, false},  {0, 0x3D, false},  {0, 0x3E, false},  {0, 0x3F, false},
    {0, 0x43, false}, {0, 0x44, false},  {0, 0x49, true},   {0, 0x51, true},   {0, 0x48, true},
    {0, 0x50, true},  {0, 0x4D, true},   {0, 0x4B, true},   {0, 0x52, true},   {0, 0x53, true},
    {0, 0x47, true},  {0, 0x4F, true},   {0, 0x48, false},  {0, 0x1F, false},  {0, 0x22, false},
    {0, 0x10, false}, {0, 0x23, false},  {0, 0x26, false},  {0xAE, 0, false},
};
constexpr std::size_t kKeyCount = sizeof kSysopKeys / sizeof kSysopKeys[0];

struct Event {
  std::int64_t at_ms;
  bool caller;
  std::uint8_t value;
};

// Delivers the script's events as the fake clock reaches them.
class ScriptWaiter final : public tallyon::Waiter {
 public:
  ScriptWaiter(tallyon::testing::FakeClock& clock, tallyon::testing::FakeKeyboard& keyboard,
               std::deque<Event> events)
      : clock_(clock), keyboard_(keyboard), events_(std::move(events)) {}
  tallyon::testing::FakeSerialPort* line = nullptr;

  void DeliverDue() {
    while (!events_.empty() && events_.front().at_ms <= clock_.elapsed_ms) {
      const Event e = events_.front();
      events_.pop_front();
      if (e.caller) {
        line->input.push_back(e.value);
      } else {
        keyboard_.keys.push_back(kSysopKeys[e.value % kKeyCount]);
      }
    }
  }
  void WaitForInput(tallyon::Keyboard&, tallyon::SerialPort* port, int timeout_ms) override {
    if (timeout_ms == 0) timeout_ms = 1;
    const std::int64_t until = clock_.elapsed_ms + (timeout_ms < 0 ? 24 * 3600 * 1000 : timeout_ms);
    if (!events_.empty() && events_.front().at_ms <= until) {
      if (events_.front().at_ms > clock_.elapsed_ms) clock_.elapsed_ms = events_.front().at_ms;
    } else {
      clock_.elapsed_ms = until;
    }
    DeliverDue();
    if (port != nullptr) port->Pump();
  }
  void WaitForOutputRoom(tallyon::SerialPort& port, int) override {
    port.Pump();
    DeliverDue();
  }

 private:
  tallyon::testing::FakeClock& clock_;
  tallyon::testing::FakeKeyboard& keyboard_;
  std::deque<Event> events_;
};

struct Outcome {
  int level = -1;
  std::array<std::uint8_t, tallyon::kUserRecordSize> record{};
  std::int16_t time_limit = 0;
  bool inactivity_end = false;
};

constexpr std::int16_t kTimeLimit = 60;

Outcome Run(const std::deque<Event>& events) {
  using namespace tallyon;
  testing::FakeClock clock;
  testing::FakeKeyboard keyboard;
  testing::FakeScreen screen;
  ScriptWaiter waiter(clock, keyboard, events);
  Door door{Platform{clock, keyboard, screen, waiter}};
  door.platform.log = [](std::string_view) {};
  door.hot_keys = HandleSysopKey;
  auto port = std::make_unique<testing::FakeSerialPort>();
  port->open = true;
  testing::FakeSerialPort& line = *port;
  door.port = std::move(port);
  waiter.line = &line;
  DoorSession& s = door.session;
  s.Local = false;
  s.Ansi = true;
  s.UserLoaded = true;
  s.TimeLimit = kTimeLimit;
  s.InactivityWarning = 3000;  // far beyond the script's last event
  s.InactivityLimit = 3600;
  door.user.SetSecurityLevel(100);
  door.user.SetMinutesLeft(kTimeLimit);
  // The display files (LOCKOUT, TIMEOUT) are looked for where there are none.
  PutText(door.config.bytes.data(), door.config.bytes.size(), NodeConfig::kDisplayFileDir, 80,
          "/nonexistent/");

  Outcome outcome;
  waiter.DeliverDue();
  const std::size_t most_reads = events.size() * 4 + 16;
  try {
    for (std::size_t reads = 0;; ++reads) {
      if (reads > most_reads) std::abort();  // the wait went on without taking input
      DoorReadKey(door);
    }
  } catch (const EndOfRun& end) {
    outcome.level = end.level;
  }
  outcome.record = door.user.bytes;
  outcome.time_limit = s.TimeLimit;
  outcome.inactivity_end = line.sent.find("QORVEX: Inactivity occured at") != std::string::npos;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::deque<Event> both, sysop, caller;
  std::int64_t at = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    at += data[i] >> 1;
    const Event e{at, (data[i] & 1) != 0, data[i + 1]};
    both.push_back(e);
    (e.caller ? caller : sysop).push_back(e);
  }
  const Outcome alone = Run(caller);
  Outcome untouched;
  {
    tallyon::UserRecord fresh;
    fresh.SetSecurityLevel(100);
    fresh.SetMinutesLeft(kTimeLimit);
    untouched.record = fresh.bytes;
  }
  if (alone.level != 0 || !alone.inactivity_end) std::abort();
  if (alone.record != untouched.record || alone.time_limit != kTimeLimit) std::abort();

  const Outcome with_caller = Run(both);
  const Outcome without_caller = Run(sysop);
  if (with_caller.level != without_caller.level) std::abort();
  if (with_caller.record != without_caller.record) std::abort();
  if (with_caller.time_limit != without_caller.time_limit) std::abort();
  return 0;
}

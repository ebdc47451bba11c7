// In-memory stand-ins for the platform services, so that door logic can be tested
// without a terminal, a line or a clock. Each records what the door did to it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/local_console.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/local_screen.h"
#include "platform/serial_port.h"
#include "platform/waiter.h"
#include "sysop/door.h"
#include "sysop/hot_keys.h"

namespace tallyon::testing {

class FakeClock final : public Clock {
 public:
  std::int64_t start_ticks = 1000;
  std::int64_t elapsed_ms = 0;
  ClockTime time{12, 0, 0, 0};
  CalendarDate date{1995, 3, 7, 2};
  int delayed_ms = 0;
  // Called after each Delay: a test's event that happens while the door waits.
  std::function<void()> on_delay;

  std::int64_t Ticks() override { return start_ticks + MillisToTicks(elapsed_ms); }
  std::int64_t Millis() override { return elapsed_ms; }
  ClockTime Time() override { return time; }
  CalendarDate Date() override { return date; }
  void Delay(int ms) override {
    delayed_ms += ms;
    AdvanceMillis(ms);
    if (on_delay) on_delay();
  }
  void AdvanceMillis(std::int64_t ms) { elapsed_ms += ms; }
  void AdvanceSeconds(std::int64_t s) { elapsed_ms += s * 1000; }
};

class FakeKeyboard final : public Keyboard {
 public:
  std::deque<LocalKey> keys;

  void Type(std::string_view text) {
    for (char c : text) keys.push_back(LocalKey{static_cast<std::uint8_t>(c), 0, false});
  }
  void Press(std::uint8_t scan, bool shift = false) { keys.push_back(LocalKey{0, scan, shift}); }

  bool KeyWaiting() override { return !keys.empty(); }
  LocalKey ReadKey() override {
    if (keys.empty()) return LocalKey{};
    LocalKey k = keys.front();
    keys.pop_front();
    return k;
  }
  bool AtEnd() const override { return keys.empty(); }
  int PollFd() const override { return -1; }
  int PendingTimeoutMs() const override { return -1; }
  bool BreakTyped() override {
    for (const LocalKey& k : keys) {
      if (k.ch == 3) return true;
    }
    return false;
  }
  bool suspended = false;
  void Suspend() override { suspended = true; }
  void Resume() override { suspended = false; }
};

class FakeSerialPort final : public SerialPort {
 public:
  OpenStatus open_status = OpenStatus::kOk;
  bool open = false;
  bool carrier = true;
  bool dtr = false, rts = false, keep_lines = false;
  std::size_t flow_full = 0, flow_resume = 0;
  int opened_com = 0;
  int hangups = 0;
  std::size_t room = 5000;  // bytes the output queue takes before TransmitReady is false
  bool stuck = false;       // the caller's terminal takes nothing: Pump makes no room
  std::string sent;         // every byte queued for the caller
  std::deque<std::uint8_t> input;
  std::uint32_t speed = 38400;
  bool telnet = false;  // a telnet socket line

  OpenStatus Open(int com, std::size_t, std::size_t) override {
    opened_com = com;
    open = open_status == OpenStatus::kOk;
    return open_status;
  }
  PortStatus SetDtr(bool on) override { dtr = on; return PortStatus::kOk; }
  PortStatus SetRts(bool on) override { rts = on; return PortStatus::kOk; }
  PortStatus SetFlowControl(std::size_t full, std::size_t resume) override {
    flow_full = full;
    flow_resume = resume;
    return PortStatus::kOk;
  }
  PortStatus KeepLinesAtClose() override { keep_lines = true; return PortStatus::kOk; }
  bool TransmitReady() override { return room > 0; }
  PortStatus SendByte(std::uint8_t b) override {
    sent.push_back(static_cast<char>(b));
    if (room > 0) --room;
    return PortStatus::kOk;
  }
  bool ByteAvailable() override {
    if (on_byte_available) on_byte_available();
    return !input.empty();
  }
  std::function<void()> on_byte_available;  // the line looked at: a test may end it there
  std::uint8_t ReadByte() override {
    if (input.empty()) return 0;
    std::uint8_t b = input.front();
    input.pop_front();
    return b;
  }
  bool IsTelnet() const override { return telnet; }
  void TakeDescriptor(int fd, std::string) override { taken_fd = fd; }
  int taken_fd = -1;  // the descriptor the session handed the FOSSIL slot
  bool CarrierPresent() override { return carrier; }
  bool TransmitterEmpty() override { return true; }
  PortStatus DrainOutput(int) override { return PortStatus::kOk; }
  PortStatus FlushInput() override { input.clear(); return PortStatus::kOk; }
  std::uint32_t LineSpeed() override { return speed; }
  PortStatus Close() override { open = false; return PortStatus::kOk; }
  PortStatus HangUp() override { ++hangups; return PortStatus::kOk; }
  bool IsOpen() const override { return open; }
  void Pump() override {
    if (!stuck) room = 5000;
    if (on_pump) on_pump();
  }
  // The line's opening negotiation (a telnet line's options); a test may hold it off.
  bool settled = true;
  std::function<void()> on_pump;
  bool NegotiationSettled() const override { return settled; }
  CallerCharset charset_set = CallerCharset::kCp437;
  void SetCallerCharset(CallerCharset charset) override { charset_set = charset; }
  int PollFd() const override { return -1; }
  short PollEvents() const override { return 0; }

  void Receive(std::string_view bytes) {
    for (char c : bytes) input.push_back(static_cast<std::uint8_t>(c));
  }
};

class FakeScreen final : public LocalScreen {
 public:
  std::string stream;  // every byte that reached the local screen
  std::vector<std::pair<int, int>> tones;
  int presents = 0;
  bool stream_forced = false;
  bool restored = false;
  int terminal_rows = 0;  // rows the sysop's terminal shows; 0: there is none

  int merged_beeps = 0;
  // When set, a tone's time passes on this clock, as it does on a terminal.
  Clock* tone_clock = nullptr;

  void Tone(int hz, int ms) override {
    tones.emplace_back(hz, ms);
    if (tone_clock != nullptr) tone_clock->Delay(ms);
  }
  void SpeakerOff() override {}
  void MergedBeep() override { ++merged_beeps; }
  void Stream(std::string_view bytes) override { stream.append(bytes); }
  void Present(const LocalConsole&) override { ++presents; }
  void ForceStream() override { stream_forced = true; }
  int TerminalRows() const override { return terminal_rows; }
  bool Mono() const override { return false; }
  bool suspended = false;
  int resumes = 0;
  void Suspend() override { suspended = true; }
  void Resume(const LocalConsole&) override {
    suspended = false;
    ++resumes;
  }
  void Restore() override { restored = true; }
};

// Waiting lets the fake clock run on by the time the door would have slept.
class FakeWaiter final : public Waiter {
 public:
  explicit FakeWaiter(FakeClock& clock) : clock_(clock) {}
  int waits = 0;
  void WaitForInput(Keyboard&, SerialPort* port, int timeout_ms) override {
    ++waits;
    clock_.AdvanceMillis(timeout_ms < 0 ? 1000 : (timeout_ms == 0 ? 1 : timeout_ms));
    if (port != nullptr) port->Pump();
  }
  // Returns at once when the port has room; else after the timeout.
  void WaitForOutputRoom(SerialPort& port, int timeout_ms) override {
    ++waits;
    port.Pump();
    if (!port.TransmitReady()) clock_.AdvanceMillis(timeout_ms);
  }

 private:
  FakeClock& clock_;
};

// The diagnostics fake doors wrote for the host's logs, oldest first.
inline std::vector<std::string>& LoggedLines() {
  static std::vector<std::string> lines;
  return lines;
}
inline void RecordLog(std::string_view text) { LoggedLines().emplace_back(text); }

// A door with fakes for every platform service; the test reaches both. Its
// diagnostics go to LoggedLines(), which each new fake door empties.
struct FakeDoor {
  FakeDoor() {
    door.platform.log = RecordLog;
    door.hot_keys = HandleSysopKey;
    LoggedLines().clear();
  }

  FakeClock clock;
  FakeKeyboard keyboard;
  FakeScreen screen;
  FakeWaiter waiter{clock};
  Door door{Platform{clock, keyboard, screen, waiter}};

  // Puts a fake line in place, as if the session had opened it.
  FakeSerialPort& UseLine() {
    auto port = std::make_unique<FakeSerialPort>();
    port->open = true;
    FakeSerialPort& ref = *port;
    door.port = std::move(port);
    door.session.Local = false;
    return ref;
  }
  FakeSerialPort& line() { return static_cast<FakeSerialPort&>(*door.port); }
};

}  // namespace tallyon::testing

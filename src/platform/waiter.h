// Blocking waits of the door: poll() on the keyboard, the caller's line and the
// signal pipe, so that an idle door uses no processor time.
#pragma once

namespace tallyon {

class Keyboard;
class SerialPort;

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Returns when a key or a line byte may be waiting, the line changed state (its
  // carrier, room for output), a signal came, or `timeout_ms` passed (-1: no limit).
  // `port` may be null (local mode). Runs the port's Pump() before returning.
  virtual void WaitForInput(Keyboard& keyboard, SerialPort* port, int timeout_ms) = 0;
  // Returns when the port can take more output, its carrier is gone, a signal came,
  // or `timeout_ms` passed.
  virtual void WaitForOutputRoom(SerialPort& port, int timeout_ms) = 0;
};

class PollWaiter final : public Waiter {
 public:
  void WaitForInput(Keyboard& keyboard, SerialPort* port, int timeout_ms) override;
  void WaitForOutputRoom(SerialPort& port, int timeout_ms) override;
};

}  // namespace tallyon

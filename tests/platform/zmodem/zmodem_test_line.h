// The caller's line of the ZMODEM tests: the door's end through the real port code
// (a pty in the UART slot, or a loopback TCP socket handed over as a telnet line) and
// the receiver's end for rz.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/port_test_helpers.h"
#include "platform/serial_port.h"

namespace tallyon::testing {

// rz gives up after this many tenths of a second without data.
inline const std::vector<std::string> kRzArgs = {"-q", "-y", "-t", "30"};

enum class LineKind { kPty, kTelnet };

// The door's end of the caller's line and the receiver's end.
class TestLine {
 public:
  explicit TestLine(LineKind kind) {
    if (kind == LineKind::kPty) {
      ::setenv("TALLYON_COM1", pty_.slave_path().c_str(), 1);
      port_ = MakeUartPort();
      port_->Open(1, kPortBufferSize, kPortBufferSize);
      receiver_fd_ = pty_.master();
    } else {
      ::setenv("TALLYON_LINE_FD", std::to_string(tcp_.door).c_str(), 1);
      port_ = MakeFossilPort();
      port_->Open(1, kPortBufferSize, kPortBufferSize);
      receiver_fd_ = tcp_.peer;
    }
  }
  ~TestLine() {
    port_->Close();
    ::unsetenv("TALLYON_COM1");
    ::unsetenv("TALLYON_LINE_FD");
  }
  SerialPort& port() { return *port_; }
  // The receiver's end goes away: a hang-up on the door's side.
  void HangUpReceiver() {
    pty_.CloseMaster();
    if (tcp_.peer >= 0) ::close(tcp_.peer);
    tcp_.peer = -1;
    receiver_fd_ = -1;
  }
  int receiver_fd() const { return receiver_fd_; }

 private:
  PtyPair pty_;
  TcpPair tcp_;
  std::unique_ptr<SerialPort> port_;
  int receiver_fd_ = -1;
};

inline const char* KindName(LineKind kind) { return kind == LineKind::kPty ? "pty" : "telnet"; }

}  // namespace tallyon::testing

// The caller's line of the ZMODEM tests: the door's end through the real port code
// (a pty in the UART slot, or a loopback TCP socket handed over as a telnet line) and
// the receiver's end for rz.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/port_test_helpers.h"
#include "platform/serial_port.h"
#include "support/host_dir.h"
#include "support/line_relay.h"
#include "support/rz_receiver.h"

namespace tallyon::testing {

// rz gives up after this many tenths of a second without data.
inline const std::vector<std::string> kRzArgs = {"-q", "-y", "-t", "30"};

enum class LineKind { kPty, kTelnet };

// The door's end of the caller's line and the receiver's end. On a telnet socket the
// receiver sits behind the caller's telnet client (a relay of the tests).
class TestLine {
 public:
  // `raw_socket`: on a telnet socket the receiver is its own telnet client.
  explicit TestLine(LineKind kind, bool raw_socket = false) {
    if (kind == LineKind::kPty) {
      port_ = MakeUartPort(ComDeviceSettings(1, pty_.slave_path()));
      (void)port_->Open(1, kPortBufferSize, kPortBufferSize);
      receiver_fd_ = pty_.master();
    } else {
      port_ = MakeFossilPort(HandedFdSettings(tcp_.door));
      (void)port_->Open(1, kPortBufferSize, kPortBufferSize);
      int pair[2] = {-1, -1};
      if (raw_socket) {
        receiver_fd_ = tcp_.peer;
      } else if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
        client_end_ = pair[0];
        receiver_fd_ = pair[1];
        RelayOptions options;
        options.telnet_client = true;
        client_ = std::make_unique<LineRelay>(tcp_.peer, client_end_, options);
      }
    }
  }
  ~TestLine() {
    HangUpReceiver();
    (void)port_->Close();
  }
  SerialPort& port() { return *port_; }
  // The receiver's end goes away: a hang-up on the door's side.
  void HangUpReceiver() {
    const bool on_pty = receiver_fd_ >= 0 && receiver_fd_ == pty_.master();
    pty_.CloseMaster();
    // The receiver's end first, so that the client's relay stops writing to it.
    if (receiver_fd_ >= 0 && !on_pty && receiver_fd_ != tcp_.peer) ::close(receiver_fd_);
    receiver_fd_ = -1;
    client_.reset();
    if (client_end_ >= 0) ::close(client_end_);
    client_end_ = -1;
    if (tcp_.peer >= 0) ::close(tcp_.peer);
    tcp_.peer = -1;
  }
  int receiver_fd() const { return receiver_fd_; }

 private:
  PtyPair pty_;
  TcpPair tcp_;
  std::unique_ptr<SerialPort> port_;
  std::unique_ptr<LineRelay> client_;
  int client_end_ = -1;
  int receiver_fd_ = -1;
};

// Every byte that needs care on some line: ZDLE, XON and XOFF in both parities,
// IAC, CR after "@", CR LF and CR NUL, and plain text between, in runs.
inline std::string EscapeRuns() {
  std::string bytes;
  const std::string pieces[] = {"\xff",     "\xff\xff", "\x18",   "\x98", "\x11", "\x91",
                                "\x13",     "\x93",     "@\r",    "@\x8d", "\r\n", "\r",
                                std::string("\r\0", 2), "\x10",   "\x90",  "text", "*\x18" "B",
                                std::string(300, '\x18'), std::string(300, '\xff')};
  for (int round = 0; round < 300; ++round) {
    for (const std::string& p : pieces) bytes += p;
  }
  return bytes;
}

inline const char* KindName(LineKind kind) { return kind == LineKind::kPty ? "pty" : "telnet"; }

}  // namespace tallyon::testing

// The sender's tests on a real line are written in the engine's namespace; these are
// the names of the line and of the receivers they all use.
namespace tallyon::zmodem {
using testing::KindName;
using testing::kRzArgs;
using testing::LineKind;
using testing::RandomBytes;
using testing::RzReceiver;
using testing::TempDir;
using testing::TestLine;
}  // namespace tallyon::zmodem

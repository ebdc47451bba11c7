// What the program's invocation says about the caller's line: the descriptor a host
// hands over, the devices of the COM ports, the line's protocol and a host to connect
// back to. Read once by the program and handed to the ports.
#pragma once

#include <array>
#include <string>

namespace tallyon {

// How the bytes on a socket are spoken: telnet (0xFF doubled, commands taken out) or
// raw (an SSH or RLogin caller passed through by the host).
enum class LineProtocol {
  kAuto,    // telnet on a TCP socket; raw on a Unix socket, a pipe, a pty, a connection made
  kTelnet,
  kRaw,
};

// "telnet" or "raw", for the messages and the log, of a protocol settled for a line
// (kAuto, never settled, reads as raw).
const char* LineProtocolName(LineProtocol protocol);

inline constexpr int kLastComPort = 8;

struct LineSettings {
  // The descriptor named by TALLYON_LINE_FD, -1 when none; `handed_fd_problem` says
  // why there is none ("not set", "not a descriptor number").
  int handed_fd = -1;
  std::string handed_fd_problem = "not set";
  bool handed_fd_named = false;  // TALLYON_LINE_FD is set, to a number or not
  // TALLYON_COM<n> by n (1 to 8); empty: /dev/ttyS<n-1>.
  std::array<std::string, kLastComPort + 1> com_devices;
  LineProtocol protocol = LineProtocol::kAuto;
  // The host and port the door connects to as the caller's line, for hosts that wait
  // for their door to connect back; empty: none.
  std::string connect_host;
  std::string connect_port;

  // The device of COM `com` (1 to 8) as TALLYON_COM<com> names it; empty when it
  // names none.
  const std::string& ComDevice(int com) const;
};

}  // namespace tallyon

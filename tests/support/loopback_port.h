// TCP ports for tests that start listeners of their own: one free just now, and the
// wait until a listener has it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/deadline.h"

namespace tallyon::testing {

// A loopback port that no one listens on just now.
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Whether some socket listens on `port` (IPv4 or IPv6), as the kernel's tables say:
// found without connecting, so that a listener that takes one connection keeps it for
// the test's caller.
inline bool Listening(int port) {
  char local[8];
  std::snprintf(local, sizeof local, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // "  sl  local_address rem_address   st ...": the state 0A is LISTEN.
      char address[64], remote[64], state[8];
      int slot;
      if (std::sscanf(line.c_str(), "%d: %63s %63s %7s", &slot, address, remote, state) == 4 &&
          std::string(address).ends_with(local) && std::string(state) == "0A") {
        return true;
      }
    }
  }
  return false;
}

inline bool WaitForListening(int port, int timeout_ms) {
  return WaitUntil([port] { return Listening(port); }, timeout_ms);
}

}  // namespace tallyon::testing

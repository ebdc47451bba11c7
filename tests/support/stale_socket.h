// Console sockets made by hand: one left behind as a killed door leaves it (the file
// is there, and nobody listens on it), or one bound where a test's own door listens.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace tallyon::testing {

// A socket bound at `path`, nobody listening on it yet; -1 when it could not be made.
inline int BindSocketAt(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

// False when the socket could not be made.
inline bool LeaveStaleSocket(const std::string& path) {
  const int fd = BindSocketAt(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace tallyon::testing

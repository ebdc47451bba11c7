// A pty pair and a connected socket pair for the caller's-line tests, and small
// helpers that wait for bytes without spinning.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/line_settings.h"
#include "platform/serial_port.h"
#include "support/deadline.h"

namespace tallyon::testing {

// The line settings of a test: COM `com` on `device` (as TALLYON_COM<com> names it).
inline LineSettings ComDeviceSettings(int com, const std::string& device) {
  LineSettings settings;
  settings.com_devices[static_cast<std::size_t>(com)] = device;
  return settings;
}

// The line settings of a test: the descriptor `fd` handed over (as TALLYON_LINE_FD
// names it), spoken as `protocol`.
inline LineSettings HandedFdSettings(int fd, LineProtocol protocol = LineProtocol::kAuto) {
  LineSettings settings;
  settings.handed_fd = fd;
  settings.handed_fd_problem.clear();
  settings.handed_fd_named = true;
  settings.protocol = protocol;
  return settings;
}

// The master side stays with the test; the slave's path is given to the port.
class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      const char* name = ::ptsname(master_);
      if (name != nullptr) slave_path_ = name;
    }
  }
  ~PtyPair() { CloseMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && !slave_path_.empty(); }
  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_path_;
};

inline void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Reads from `fd` until `count` bytes came or `ms` passed.
inline std::string ReadFor(int fd, std::size_t count, int ms) {
  return ReadWhileWanted(fd, ms, [count](const std::string& got) { return count - got.size(); });
}

// Reads from `fd` until what came holds `needle`, the line ended, or `ms` passed;
// returns all that came.
inline std::string ReadUntil(int fd, std::string_view needle, int ms) {
  return ReadWhileWanted(fd, ms, [needle](const std::string& got) -> std::size_t {
    return got.find(needle) == std::string::npos ? SIZE_MAX : 0;
  });
}

// What arrives in one read of at most `max` bytes within `ms`; "" at the end or
// when nothing came.
inline std::string ReadSome(int fd, std::size_t max, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return "";
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, max));
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

// A caller that takes the door's output slowly, `chunk` bytes at a time with a pause
// after each. It reads nothing until Start(), so the door's queue fills for sure
// (DoorSendAll starts it once the port has no room); it stops when `limit` bytes
// came or the line ended. Join() gives what it read.
class SlowCaller {
 public:
  SlowCaller(int fd, std::size_t chunk, int pause_us, std::size_t limit = SIZE_MAX)
      : thread_([this, fd, chunk, pause_us, limit] {
          {
            std::unique_lock<std::mutex> lock(mutex_);
            started_.wait(lock, [this] { return start_; });
          }
          while (received_.size() < limit) {
            std::string got = ReadSome(fd, chunk, kPatientMs);
            if (got.empty()) return;
            received_ += got;
            std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
          }
        }) {}
  ~SlowCaller() {
    if (thread_.joinable()) Join();
  }
  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    start_ = true;
    started_.notify_all();
  }
  std::string Join() {
    Start();
    thread_.join();
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable started_;
  bool start_ = false;
  std::string received_;
  std::thread thread_;
};

// Reads bytes for the door from `port` until `count` came or `ms` passed; waits in
// poll() on the port's descriptor and reads through ByteAvailable/ReadByte only.
inline std::string DoorReadFor(SerialPort& port, std::size_t count, int ms) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < count) {
    while (got.size() < count && port.ByteAvailable()) {
      got.push_back(static_cast<char>(port.ReadByte()));
    }
    if (got.size() >= count) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || port.PollFd() < 0) break;
    pollfd p{port.PollFd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
  return got;
}

// Sends every byte, waiting in poll() for room as the door does. The first time the
// port has no room, `was_full` is set and `caller` (when given) starts reading.
inline void DoorSendAll(SerialPort& port, const std::string& bytes, bool* was_full = nullptr,
                        SlowCaller* caller = nullptr) {
  for (char c : bytes) {
    while (!port.TransmitReady()) {
      if (was_full != nullptr) *was_full = true;
      if (caller != nullptr) caller->Start();
      pollfd p{port.PollFd(), port.PollEvents(), 0};
      if (p.fd < 0) return;
      ::poll(&p, 1, 1000);
      port.Pump();
    }
    (void)port.SendByte(static_cast<std::uint8_t>(c));
  }
}

// A regular file for the length of a test, open for reading at `fd`.
class TempFile {
 public:
  TempFile() {
    char name[] = "/tmp/tallyon-port-XXXXXX";
    fd_ = ::mkstemp(name);
    if (fd_ >= 0) path_ = name;
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// A connected TCP pair on the loopback address.
// A loopback listener on a port of the kernel's choice, as a host (or a telnet
// server) that waits for a connection.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 1) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackListener() { Close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // The next connection, or -1 when none came within `timeout_ms`.
  int Accept(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  // Stops listening: a connection to the port is refused from now on.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct TcpPair {
  int door = -1;
  int peer = -1;

  TcpPair() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (listener >= 0) ::close(listener);
      return;
    }
    peer = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(peer, reinterpret_cast<sockaddr*>(&address), length) == 0) {
      door = ::accept(listener, nullptr, nullptr);
    }
    ::close(listener);
  }
  ~TcpPair() {
    if (door >= 0) ::close(door);
    if (peer >= 0) ::close(peer);
  }
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;
  bool ok() const { return door >= 0 && peer >= 0; }
};

}  // namespace tallyon::testing

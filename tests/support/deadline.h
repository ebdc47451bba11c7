// The deadline of every wait of a test for a process or a descriptor, and the waits
// that keep it: a test that fails on a fault fails within its own deadline, never
// only when ctest's time-out ends it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace tallyon::testing {

// The deadline of a wait for bytes or an outcome that is sure to come: met only when
// something is wrong, so it is generous (a busy machine with two cores is slow).
inline constexpr int kPatientMs = 30000;

// Asks `done` every 20 ms until it says yes or `timeout_ms` have passed; its last answer.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = kPatientMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Waits up to `ms` for the child `pid` to end and reaps it; false when it had not
// ended by then (it is killed and reaped, `status` then says so).
inline bool WaitForExit(pid_t pid, int* status, int ms = kPatientMs) {
  int ignored = 0;
  if (status == nullptr) status = &ignored;
  // A pidfd becomes readable when the child ends: the wait sleeps in poll().
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (::waitpid(pid, status, WNOHANG) == pid) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, status, 0);
      if (pidfd >= 0) ::close(pidfd);
      return false;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      ::usleep(5000);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return true;
}

// Reads from `fd` as long as `wanted(got)` asks for more (at most that many bytes a
// read), the line lasts and `ms` have not passed; returns all that came.
template <typename Wanted>
std::string ReadWhileWanted(int fd, int ms, Wanted wanted) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (std::size_t want = wanted(got); want > 0; want = wanted(got)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, want));
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Everything `fd` gives until its end, or until `ms` have passed.
inline std::string ReadToEnd(int fd, int ms = kPatientMs) {
  return ReadWhileWanted(fd, ms, [](const std::string&) -> std::size_t { return SIZE_MAX; });
}

}  // namespace tallyon::testing

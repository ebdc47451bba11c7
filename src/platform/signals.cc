#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tallyon {
namespace {

// Signal handlers may touch only these.
std::atomic<int> g_pending{0};
int g_wake[2] = {-1, -1};
std::atomic<bool> g_resized{false};

// Makes the waits return. Called from signal handlers: the code it interrupts may
// look at errno right after, so errno is kept.
void Wake() {
  const int saved_errno = errno;
  if (g_wake[1] >= 0) {
    char byte = 1;
    ssize_t ignored = ::write(g_wake[1], &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

void OnResize(int) {
  g_resized.store(true);
  Wake();
}

// The first end asked for is the one that counts.
void OnSignal(int signo) {
  int want = signo == SIGHUP ? 2 : 1;
  int expected = 0;
  g_pending.compare_exchange_strong(expected, want);
  Wake();
}

}  // namespace

void InstallSignalHandlers() {
  if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_wake[0] = g_wake[1] = -1;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking call returns and the door looks
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // A write past the file size limit fails (EFBIG) instead of killing the door in the
  // middle of a write-back, so that the old bytes can go back.
  sigaction(SIGXFSZ, &ignore, nullptr);
}

int SignalWakeFd() { return g_wake[0]; }

void DrainSignalWake() {
  if (g_wake[0] < 0) return;
  char buffer[64];
  while (::read(g_wake[0], buffer, sizeof buffer) > 0) {
  }
}

void WatchTerminalSize() {
  struct sigaction action {};
  action.sa_handler = OnResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // only the waits (poll) need to notice
  sigaction(SIGWINCH, &action, nullptr);
}

bool TakeTerminalResize() { return g_resized.exchange(false); }

SignalEnd PendingSignalEnd() {
  switch (g_pending.load()) {
    case 1: return SignalEnd::kBreak;
    case 2: return SignalEnd::kHangUp;
    default: return SignalEnd::kNone;
  }
}

}  // namespace tallyon

#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace tallyon {
namespace {

// Signal handlers may touch only these.
std::atomic<int> g_pending{0};
int g_wake[2] = {-1, -1};

void OnSignal(int signo) {
  int want = signo == SIGHUP ? 2 : 1;
  int expected = 0;
  g_pending.compare_exchange_strong(expected, want);
  if (g_wake[1] >= 0) {
    char byte = 1;
    ssize_t ignored = ::write(g_wake[1], &byte, 1);
    (void)ignored;
  }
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
}

int SignalWakeFd() { return g_wake[0]; }

SignalEnd PendingSignalEnd() {
  switch (g_pending.load()) {
    case 1: return SignalEnd::kBreak;
    case 2: return SignalEnd::kHangUp;
    default: return SignalEnd::kNone;
  }
}

}  // namespace tallyon

#include "platform/signals.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "support/deadline.h"

namespace tallyon {
namespace {

using testing::WaitForExit;

// The handlers write to the wake pipe; once it is full that write fails, and the
// code the signal interrupted must still see its own errno. In a child, so that the
// pending end stays out of the other tests.
TEST(SignalsTest, HandlersKeepErrnoAlsoWhenTheWakePipeIsFull) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallSignalHandlers();
    WatchTerminalSize();
    // More signals than the pipe holds bytes: the last writes fail with EAGAIN.
    for (int i = 0; i < 70000; ++i) {
      errno = EDOM;
      ::raise(i % 2 == 0 ? SIGWINCH : SIGTERM);
      if (errno != EDOM) _exit(1);
    }
    _exit(PendingSignalEnd() == SignalEnd::kBreak && TakeTerminalResize() ? 0 : 2);
  }
  int status = -1;
  ASSERT_TRUE(WaitForExit(child, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: errno changed; 2: the signals were not recorded";
}

}  // namespace
}  // namespace tallyon

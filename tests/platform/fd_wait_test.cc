#include "platform/fd_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/signals.h"
#include "support/deadline.h"

namespace tallyon {
namespace {

using testing::kPatientMs;
using testing::WaitForExit;

TEST(FdWaitTest, TellsWhichDescriptorsAreReadyAndLeavesOutThoseBelowZero) {
  int quiet[2], talking[2];
  ASSERT_EQ(::pipe(quiet), 0);
  ASSERT_EQ(::pipe(talking), 0);
  ASSERT_EQ(::write(talking[1], "x", 1), 1);
  WaitFd fds[3] = {{quiet[0], POLLIN, 0}, {-1, POLLIN, 0}, {talking[0], POLLIN, 0}};
  const WaitResult result = WaitForEvents(fds, kPatientMs);
  EXPECT_EQ(result.ready, 1);
  EXPECT_FALSE(result.signalled);
  EXPECT_EQ(fds[0].ready, 0);
  EXPECT_EQ(fds[1].ready, 0);
  EXPECT_EQ(fds[2].ready, POLLIN);
  EXPECT_EQ(WaitForFd(quiet[0], POLLIN, 0), 0);
  EXPECT_EQ(WaitForFd(quiet[1], POLLOUT, kPatientMs), POLLOUT);
  for (int fd : {quiet[0], quiet[1], talking[0], talking[1]}) ::close(fd);
}

// A signal wakes one wait that watches for it, and that wait empties the wake pipe:
// the waits after it sleep to their deadlines (a wait that left the pipe full would
// be woken again at once, every time). A wait that does not watch for signals leaves
// the pipe to the next one that does.
TEST(FdWaitTest, ASignalWakesOneWatchingWaitAndIsDrained) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallSignalHandlers();
    WatchTerminalSize();
    int faults = 0;
    ::raise(SIGWINCH);
    if (WaitForEvents({}, 0, SignalWake::kIgnored).signalled) faults |= 1;
    int woken = 0;
    for (int i = 0; i < 5; ++i) {
      if (WaitForEvents({}, 1).signalled) ++woken;
    }
    if (woken != 1) faults |= 2;
    ::raise(SIGWINCH);
    int never[2];
    if (::pipe(never) != 0) _exit(64);
    WaitFd line{never[0], POLLIN, 0};
    const WaitResult woke = WaitForEvents(std::span<WaitFd>(&line, 1), kPatientMs);
    if (!woke.signalled || woke.ready != 0) faults |= 4;
    if (WaitForEvents(std::span<WaitFd>(&line, 1), 1).signalled) faults |= 8;
    if (!TakeTerminalResize()) faults |= 16;
    _exit(faults);
  }
  int status = 0;
  ASSERT_TRUE(WaitForExit(child, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: a wait that ignores signals was woken; 2: a wake was not drained (or none "
         "woke); 4: a wait on a pipe was not woken by the signal; 8: nor was its wake drained; "
         "16: the resize was lost";
}

}  // namespace
}  // namespace tallyon

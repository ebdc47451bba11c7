#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "platform/port_test_helpers.h"
#include "platform/serial_port.h"
#include "platform/waiter.h"

namespace tallyon {
namespace {

using testing::kPatientMs;

// True once the thread `tid` of this process is blocked in poll(): the kernel shows
// the number of the call it sleeps in, and "running" while it runs.
bool SleepsInPoll(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  for (int looks = 0; looks < kPatientMs; ++looks) {
    std::ifstream in(path);
    long number = -1;
    if (in >> number) {
#ifdef SYS_poll
      if (number == SYS_poll) return true;
#endif
      if (number == SYS_ppoll) return true;
    }
    ::poll(nullptr, 0, 1);
  }
  return false;
}

// The caller's line on a local socket nobody reads: it stays full (a pty hands its
// bytes on a little later, so a full pty may have room again without a reader).
class PollWaiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
    int small = 4096;
    ::setsockopt(pair_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    port_ = MakeFossilPort(testing::HandedFdSettings(pair_[0]));
    ASSERT_EQ(port_->Open(1, kPortBufferSize, kPortBufferSize), OpenStatus::kOk);
    while (port_->TransmitReady()) (void)port_->SendByte('q');
  }
  void TearDown() override {
    (void)port_->Close();
    ::close(pair_[1]);
  }
  // The caller takes everything that has reached it.
  void CallerReadsAll() {
    char buffer[65536];
    while (::recv(pair_[1], buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }

  int pair_[2] = {-1, -1};
  std::unique_ptr<SerialPort> port_;
};

TEST_F(PollWaiterTest, ATimedWaitForRoomEndsWithNoRoomStill) {
  PollWaiter waiter;
  waiter.WaitForOutputRoom(*port_, 1);
  EXPECT_FALSE(port_->TransmitReady());
}

TEST_F(PollWaiterTest, WaitsForRoomAsleepUntilTheCallerReads) {
  PollWaiter waiter;
  std::atomic<pid_t> tid{0};
  std::atomic<bool> returned{false};
  std::thread waiting([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    waiter.WaitForOutputRoom(*port_, -1);
    returned = true;
  });
  while (tid == 0) std::this_thread::yield();
  // A waiter that spins would be seen running, or back with no room.
  const bool slept = SleepsInPoll(tid);
  EXPECT_FALSE(returned);
  CallerReadsAll();
  waiting.join();
  EXPECT_TRUE(slept) << "the waiter never slept";
  EXPECT_TRUE(port_->TransmitReady());
}

}  // namespace
}  // namespace tallyon

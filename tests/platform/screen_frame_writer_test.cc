#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/frame_writer.h"
#include "platform/port_test_helpers.h"

namespace tallyon::testing {
namespace {

// Takes what the pipe holds at this moment. The write end stays open in the test, so the read end
// must be nonblocking; otherwise the last read would wait for ever instead of ending the loop.
std::string ReadAll(int fd) {
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  return got;
}

TEST(ScreenFrameWriterTest, WritesEverythingInOrderAndDrainWaitsForIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  FrameWriter writer(fds[1], std::chrono::milliseconds(20));
  std::string expected;
  // The frames come to 1890 bytes, which the pipe can hold although nothing reads until Drain has
  // returned.
  for (int i = 0; i < 200; ++i) {
    const std::string frame = "frame " + std::to_string(i) + ";";
    writer.Submit(frame);
    expected += frame;
  }
  writer.Drain();
  EXPECT_EQ(ReadAll(fds[0]), expected);
  writer.Stop();
  writer.Submit("after a stop");  // starts the thread again
  writer.Stop();
  EXPECT_EQ(ReadAll(fds[0]), "after a stop");
  EXPECT_FALSE(writer.Dead());
  ::close(fds[0]);
  ::close(fds[1]);
}

struct ClosedOnExit {
  int fd;
  ~ClosedOnExit() { ::close(fd); }
};

// Fills a socket nobody reads yet with packets of `size` bytes; returns how many.
int FillWithPackets(int fd, std::size_t size) {
  const std::string packet(size, 'x');
  int count = 0;
  while (::send(fd, packet.data(), packet.size(), MSG_DONTWAIT) == static_cast<ssize_t>(size)) ++count;
  return count;
}

// A socket that keeps the bounds of each write shows how the frames were written.
// The writer is held in its write of the first frame by a full line, so the frames
// after it are queued while it writes, whatever the machine's speed; they go out
// together in its next write, no sooner than the interval after the first (a busy
// machine only makes that later).
TEST(ScreenFrameWriterTest, FramesQueuedDuringAWriteShareTheNextOne) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  constexpr std::chrono::milliseconds kInterval{300};
  FrameWriter writer(fds[1], kInterval);
  // Closed first on any way out: a writer still held in its write then fails instead
  // of holding the test's end.
  ClosedOnExit reader{fds[0]};
  const int fillers = FillWithPackets(fds[1], 1000);
  ASSERT_GT(fillers, 0);
  writer.Submit("first");  // written at once: nothing was written before
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatientMs);
  while (writer.Pending() != 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(writer.Pending(), 0u);  // "first" is in its write, which the full line holds
  writer.Submit("second");
  writer.Submit("third");
  const auto freed = std::chrono::steady_clock::now();
  for (int i = 0; i < fillers; ++i) ASSERT_EQ(ReadSome(fds[0], 4096, kPatientMs).size(), 1000u) << i;
  EXPECT_EQ(ReadSome(fds[0], 4096, kPatientMs), "first");
  EXPECT_EQ(ReadSome(fds[0], 4096, kPatientMs), "secondthird");
  EXPECT_GE(std::chrono::steady_clock::now() - freed, kInterval);
  ::close(fds[1]);
}

// A drain does not wait for the interval, and what it finds goes out in one write.
// The interval is an hour: only the drain lets the frames after the first out.
TEST(ScreenFrameWriterTest, ADrainWritesWhatWaitsAtOnceInOneWrite) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  FrameWriter writer(fds[1], std::chrono::hours(1));
  writer.Submit("first");  // written at once: nothing was written before
  EXPECT_EQ(ReadSome(fds[0], 4096, kPatientMs), "first");
  writer.Submit("second");
  writer.Submit("third");
  writer.Drain();
  EXPECT_EQ(ReadSome(fds[0], 4096, 0), "secondthird");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(ScreenFrameWriterTest, AGoneReaderMakesItDeadWithoutHanging) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  FrameWriter writer(fds[1], std::chrono::milliseconds(1));
  writer.Submit("nobody reads this");  // EPIPE, not SIGPIPE: the thread blocks signals
  writer.Drain();
  EXPECT_TRUE(writer.Dead());
  // Once the writer is dead, Submit and Stop must still return.
  writer.Submit("dropped");
  writer.Stop();
  ::close(fds[1]);
}

}  // namespace
}  // namespace tallyon::testing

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

// A socket that keeps the bounds of each write shows how the frames were written;
// the frames after the first are held back for the interval at least (a busy machine
// only makes that longer), and go out together.
TEST(ScreenFrameWriterTest, FramesCloseTogetherShareOneWrite) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  constexpr std::chrono::milliseconds kInterval{300};
  FrameWriter writer(fds[1], kInterval);
  const auto start = std::chrono::steady_clock::now();
  writer.Submit("first");  // written at once: nothing was written before
  EXPECT_EQ(testing::ReadSome(fds[0], 4096, testing::kPatientMs), "first");
  writer.Submit("second");
  writer.Submit("third");
  EXPECT_EQ(testing::ReadSome(fds[0], 4096, testing::kPatientMs), "secondthird");
  EXPECT_GE(std::chrono::steady_clock::now() - start, kInterval);
  // A drain does not wait for the interval, and what it finds goes out in one write.
  writer.Submit("fourth");
  writer.Submit("fifth");
  writer.Drain();
  EXPECT_EQ(testing::ReadSome(fds[0], 4096, 0), "fourthfifth");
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
  writer.Submit("dropped");
  writer.Stop();
  ::close(fds[1]);
}

}  // namespace
}  // namespace tallyon::testing

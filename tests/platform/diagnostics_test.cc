// The host's log lines: held while the sysop's screen is drawn on the same terminal,
// and never written where they must not go.
#include "platform/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace tallyon {
namespace {

std::string ReadNow(int fd) {
  std::string got;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  return got;
}

TEST(DiagnosticsTest, HeldLinesComeOutAtTheReleaseAndNoTargetWritesNothing) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_NONBLOCK), 0);
  SetDiagnosticTarget(pipe_fds[1], true);
  WriteDiagnostic("first");
  WriteDiagnostic("second\r\nline");
  EXPECT_EQ(ReadNow(pipe_fds[0]), "");
  ReleaseDiagnostics();
  EXPECT_EQ(ReadNow(pipe_fds[0]), "tallyon: first\ntallyon: second??line\n");
  WriteDiagnostic("after");  // no longer held
  EXPECT_EQ(ReadNow(pipe_fds[0]), "tallyon: after\n");
  SetDiagnosticTarget(-1, false);
  WriteDiagnostic("nowhere");
  ReleaseDiagnostics();
  EXPECT_EQ(ReadNow(pipe_fds[0]), "");
  SetDiagnosticTarget(STDERR_FILENO, false);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace tallyon

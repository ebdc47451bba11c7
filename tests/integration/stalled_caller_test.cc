// A caller whose terminal stops reading while the line stays up: the door must not
// hold the node for ever. Its output makes no progress for the inactivity limit, and
// the run ends with 0, the records written back, the inactivity line on the local
// screen only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

const std::string kDoor = TALLYON_BINARY;

std::string ReadWhatIsThere(int fd) {
  std::string got;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

timespec ModifiedAt(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

TEST(StalledCallerTest, OutputWithoutProgressEndsTheRunAtTheInactivityLimit) {
  TempDir host;
  NodeConfig config = PlainConfig();
  WriteNodeFiles(host, 1, RemoteCaller(1), config);
  host.WriteFile("TALLYON.INI", PausingIni());
  // Far more than the pty holds: the door is still sending when the caller stops.
  std::string art;
  while (art.size() < 512 * 1024) art += "\x1b[1;34m\xDB\xDB\xB2\xB1\xB0 a line of the time-out file\r\n";
  host.WriteFile("TIMEOUT.ANS", art);
  const std::string record = host.path() + "PCEDOOR.DA1";
  const timespec before = ModifiedAt(record);

  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  const std::string slave_path = ::ttyname(slave);
  const std::string out_path = host.path() + "stdout.txt";

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close(master);
    if (::chdir(host.path().c_str()) != 0) ::_exit(126);
    ::setenv("PCEXPRESS", host.path().c_str(), 1);
    ::setenv("TALLYON_COM1", slave_path.c_str(), 1);
    ::setenv("TALLYON_TEST_INACTIVITY", "1,2", 1);
    ::unsetenv("TALLYON_LINE_FD");
    ::execl(kDoor.c_str(), kDoor.c_str(), "-N1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The caller reads nothing at all; the line stays up.
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the door held the node";
  }
  const std::string caller = ReadWhatIsThere(master);
  ::close(master);
  ::close(slave);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string local = host.ReadFile("stdout.txt");
  EXPECT_NE(local.find("QORVEX: Inactivity occured at"), std::string::npos) << local.substr(0, 300);
  EXPECT_EQ(local.find("not written back"), std::string::npos);
  EXPECT_FALSE(caller.empty());
  EXPECT_EQ(caller.find("QORVEX"), std::string::npos);
  const timespec after = ModifiedAt(record);
  EXPECT_TRUE(after.tv_sec != before.tv_sec || after.tv_nsec != before.tv_nsec) << "not written back";
}

}  // namespace
}  // namespace tallyon::testing

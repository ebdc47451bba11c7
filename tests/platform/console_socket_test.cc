#include "platform/console_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/port_test_helpers.h"
#include "support/host_dir.h"
#include "support/stale_socket.h"

namespace tallyon {
namespace {

using testing::kPatientMs;
using testing::TempDir;

ConsoleAccess OwnAccess() {
  ConsoleAccess access;
  access.owner = ::geteuid();
  return access;
}

// Whether a door listens at `path`. Without blocking: the doors of these tests accept
// nothing, and a backlog full of the other doors' probes answers EAGAIN.
bool Listening(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int e = errno;
  ::close(fd);
  return result == 0 || e == EAGAIN;
}

// Reads lines from `fd` until `count` have come or the deadline passes.
std::vector<std::string> ReadLines(int fd, std::size_t count) {
  std::vector<std::string> lines;
  std::string pending;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatientMs);
  while (lines.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      lines.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  return lines;
}

// Twelve doors that start at the same moment on a node whose node5.sock is stale each
// get a socket that listens: one takes node5.sock over, the others take
// node5-<pid>.sock. Many rounds, since a race shows only now and then.
TEST(ConsoleSocketRaceTest, DoorsRacingForAStaleSocketAllGetOne) {
  constexpr int kDoors = 12;
  constexpr int kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    const std::string consoles = dir.path() + "consoles";
    std::string why;
    ASSERT_TRUE(PrepareConsoleDirectory(consoles, OwnAccess(), &why)) << why;
    ASSERT_TRUE(testing::LeaveStaleSocket(consoles + "/node5.sock"));
    int start[2], results[2], finish[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(finish), 0);
    std::vector<pid_t> doors;
    for (int i = 0; i < kDoors; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(start[1]);
        ::close(results[0]);
        ::close(finish[1]);
        char go;
        (void)::read(start[0], &go, 1);  // all go at once, when the test closes its end
        std::string path, failure;
        const int fd = ListenConsoleSocket(consoles, 5, OwnAccess(), path, &failure);
        const std::string line = (fd >= 0 ? path : "FAILED " + failure) + "\n";
        (void)::write(results[1], line.data(), line.size());
        (void)::read(finish[0], &go, 1);  // listening until the test has looked
        ::_exit(fd >= 0 ? 0 : 1);
      }
      doors.push_back(pid);
    }
    ::close(start[0]);
    ::close(results[1]);
    ::close(finish[0]);
    ::close(start[1]);
    std::vector<std::string> paths = ReadLines(results[0], kDoors);
    ::close(results[0]);
    ASSERT_EQ(paths.size(), static_cast<std::size_t>(kDoors));
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());
    EXPECT_EQ(std::count(paths.begin(), paths.end(), consoles + "/node5.sock"), 1);
    for (const std::string& path : paths) {
      EXPECT_TRUE(path == consoles + "/node5.sock" || path.rfind(consoles + "/node5-", 0) == 0) << path;
      EXPECT_TRUE(Listening(path)) << path;
    }
    EXPECT_EQ(ConsoleSocketNames(consoles).size(), static_cast<std::size_t>(kDoors));
    ::close(finish[1]);
    for (const pid_t pid : doors) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    if (::testing::Test::HasFailure()) break;
  }
}

// A door's end removes its socket only while the name still leads to the socket it
// bound: not when the console directory was made anew and another door took the
// name, and not a file of another kind put there. Its own socket goes.
TEST(ConsoleSocketRaceTest, TheEndRemovesOnlyTheDoorsOwnSocket) {
  TempDir dir;
  const std::string consoles = dir.path() + "consoles";
  std::string why, path;
  ASSERT_TRUE(PrepareConsoleDirectory(consoles, OwnAccess(), &why)) << why;

  int mine = ListenConsoleSocket(consoles, 1, OwnAccess(), path, &why);
  ASSERT_GE(mine, 0) << why;
  RemoveConsoleSocketAtEnd(path);
  RemoveConsoleSocket();
  EXPECT_TRUE(ConsoleSocketNames(consoles).empty());
  ::close(mine);

  mine = ListenConsoleSocket(consoles, 1, OwnAccess(), path, &why);
  ASSERT_GE(mine, 0) << why;
  RemoveConsoleSocketAtEnd(path);
  std::filesystem::remove_all(consoles);
  ASSERT_TRUE(PrepareConsoleDirectory(consoles, OwnAccess(), &why)) << why;
  std::string theirs_path;
  const int theirs = ListenConsoleSocket(consoles, 1, OwnAccess(), theirs_path, &why);
  ASSERT_GE(theirs, 0) << why;
  ASSERT_EQ(theirs_path, path);  // the same name, another socket
  ::close(mine);
  RemoveConsoleSocket();
  EXPECT_TRUE(Listening(theirs_path));
  ::close(theirs);

  // A stale socket taken over by another door while this one was ending.
  std::filesystem::remove_all(consoles);
  ASSERT_TRUE(PrepareConsoleDirectory(consoles, OwnAccess(), &why)) << why;
  mine = ListenConsoleSocket(consoles, 2, OwnAccess(), path, &why);
  ASSERT_GE(mine, 0) << why;
  RemoveConsoleSocketAtEnd(path);
  ::close(mine);  // stale now
  std::string taker_path;
  const int taker = ListenConsoleSocket(consoles, 2, OwnAccess(), taker_path, &why);
  ASSERT_GE(taker, 0) << why;
  ASSERT_EQ(taker_path, path);
  RemoveConsoleSocket();
  EXPECT_TRUE(Listening(taker_path));
  ::close(taker);
}

// Only a stale socket is taken over: a file of another kind under the name is left
// alone, and the door takes its own name.
TEST(ConsoleSocketRaceTest, AFileThatIsNoSocketIsNeverReplaced) {
  TempDir dir;
  dir.WriteFile("node3.sock", "keep me");
  std::string why, path;
  const int fd = ListenConsoleSocket(dir.path() + ".", 3, OwnAccess(), path, &why);
  ASSERT_GE(fd, 0) << why;
  EXPECT_EQ(path, dir.path() + "./node3-" + std::to_string(::getpid()) + ".sock");
  EXPECT_EQ(dir.ReadFile("node3.sock"), "keep me");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::close(fd);
}

}  // namespace
}  // namespace tallyon

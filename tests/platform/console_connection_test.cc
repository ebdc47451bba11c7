#include "platform/console_connection.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/console_protocol.h"
#include "platform/console_socket.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

class ConsoleConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    access.owner = ::geteuid();
    ASSERT_EQ(::mkdir((dir.path() + "consoles").c_str(), 0700), 0);
    std::string why;
    const int fd = ListenConsoleSocket(dir.path() + "consoles", 1, access, path, &why);
    ASSERT_GE(fd, 0) << why;
    listener = MakeConsoleListener(fd, access);
  }
  // A console's end connected, and the door's end taken from the listener.
  std::unique_ptr<ConsoleConnection> Connect(int& console_fd) {
    std::string why;
    console_fd = ConnectConsoleSocket(path, &why);
    EXPECT_GE(console_fd, 0) << why;
    for (int round = 0; round < 1000; ++round) {
      pollfd p{listener->PollFd(), POLLIN, 0};
      ::poll(&p, 1, 30000);
      listener->Poll();
      if (auto link = listener->Accept()) return link;
    }
    return nullptr;
  }

  TempDir dir;
  ConsoleAccess access;
  std::string path;
  std::unique_ptr<ConsoleListener> listener;
};

// Messages arrive whole however the bytes are cut, both ways; a console that goes
// away, or sends what is no message, leaves a connection that is gone.
TEST_F(ConsoleConnectionTest, MessagesBothWaysAndTheEnds) {
  int console = -1;
  auto link = Connect(console);
  ASSERT_NE(link, nullptr);
  link->SendMessage(ConsoleMessage::kInfo, "{}");
  std::string got(7, '\0');
  ASSERT_EQ(::read(console, got.data(), got.size()), 7);
  EXPECT_EQ(got, std::string("I\x02\x00\x00\x00{}", 7));

  std::string wire;
  AppendConsoleMessage(wire, ConsoleMessage::kKeys, "abc");
  AppendConsoleMessage(wire, ConsoleMessage::kAttach, "");
  ConsoleMessage type;
  std::string payload;
  std::vector<std::string> seen;
  for (char c : wire) {
    ASSERT_EQ(::write(console, &c, 1), 1);
    link->Wait(false, 30000);
    while (link->Take(type, payload) == TakeStatus::kMessage) seen.push_back(static_cast<char>(type) + payload);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Kabc", "A"}));
  EXPECT_FALSE(link->Gone());
  ::close(console);
  link->Wait(false, 30000);
  EXPECT_EQ(link->Take(type, payload), TakeStatus::kBroken);
  EXPECT_TRUE(link->Gone());

  auto second = Connect(console);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(::write(console, "Zjunk", 5), 5);
  second->Wait(false, 30000);
  EXPECT_EQ(second->Take(type, payload), TakeStatus::kBroken);
  EXPECT_TRUE(second->Gone());
  ::close(console);
}

// A console that does not read: what it cannot take waits in the queue, and the
// listener's descriptor wakes when the console takes it at last.
TEST_F(ConsoleConnectionTest, AFullSocketQueuesAndNeverBlocks) {
  int console = -1;
  auto link = Connect(console);
  ASSERT_NE(link, nullptr);
  const std::string block(64 * 1024, 'x');
  for (int i = 0; i < 64 && link->Queued() == 0; ++i) link->Send(block);
  ASSERT_GT(link->Queued(), 0u);
  std::vector<char> buffer(1 << 20);
  while (::recv(console, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
  }
  pollfd p{listener->PollFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1);
  listener->Poll();
  while (link->Queued() != 0) {
    link->Flush();
    while (::recv(console, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
    }
    link->Wait(true, 30000);
  }
  EXPECT_FALSE(link->Gone());
  ::close(console);
}

// Another user is told so in one line and closed; with a console group its members
// are let in. The socket is opened up so that only the door's own check stands.
TEST_F(ConsoleConnectionTest, OnlyTheDoorsUserRootAndTheGroupMayConnect) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  ::chmod(dir.path().c_str(), 0711);
  ::chmod((dir.path() + "consoles").c_str(), 0711);
  ::chmod(path.c_str(), 0666);
  struct Case {
    bool group_set;
    gid_t child_group;
    const char* first_line;
  } cases[] = {
      {false, 4242, "tallyon: console refused: uid 65534 is not the door's user or root\n"},
      {true, 4243, "tallyon: console refused: uid 65534 is not the door's user, root or a member of group test\n"},
      {true, 4242, "let in\n"},
  };
  for (const Case& c : cases) {
    ConsoleAccess rule = access;
    rule.has_group = c.group_set;
    rule.group = 4242;
    rule.group_name = "test";
    listener.reset();
    std::string why;
    ::unlink(path.c_str());
    const int fd = ListenConsoleSocket(dir.path() + "consoles", 1, rule, path, &why);
    ASSERT_GE(fd, 0) << why;
    ::chmod(path.c_str(), 0666);
    listener = MakeConsoleListener(fd, rule);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      const gid_t groups[] = {c.child_group};
      if (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      std::string ignored;
      const int s = ConnectConsoleSocket(path, &ignored);
      if (s < 0) ::_exit(3);
      char buffer[256];
      const ssize_t n = ::read(s, buffer, sizeof buffer);
      if (n > 0 && ::write(out[1], buffer, static_cast<std::size_t>(n)) != n) ::_exit(4);
      ::_exit(0);
    }
    ::close(out[1]);
    std::string line;
    char buffer[256];
    std::vector<std::unique_ptr<ConsoleConnection>> let_in;
    while (true) {
      listener->Poll();
      while (auto link = listener->Accept()) {
        link->Send("let in\n");
        let_in.push_back(std::move(link));
      }
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(line, c.first_line);
  }
}

}  // namespace
}  // namespace tallyon::testing

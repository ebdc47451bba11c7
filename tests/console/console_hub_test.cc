#include "console/console_hub.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/cp437.h"
#include "console/local_ansi.h"
#include "console/local_console.h"
#include "platform/console_protocol.h"
#include "platform/console_socket.h"
#include "platform/model_terminal.h"
#include "support/fakes.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

// The console's end of a connection, as `tallyon --attach` speaks it.
class TestConsole {
 public:
  explicit TestConsole(const std::string& path) {
    std::string why;
    fd_ = ConnectConsoleSocket(path, &why);
    EXPECT_GE(fd_, 0) << why;
  }
  ~TestConsole() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  void Send(ConsoleMessage type, std::string_view payload) {
    std::string out;
    AppendConsoleMessage(out, type, payload);
    ASSERT_EQ(::write(fd_, out.data(), out.size()), static_cast<ssize_t>(out.size()));
  }
  // Reads what has arrived, while the hub is pumped.
  std::string ReadNow(ConsoleHub& hub) {
    std::string got;
    char buffer[65536];
    for (int round = 0; round < 20; ++round) {
      hub.Pump();
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, round == 0 ? 100 : 10) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        ended_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // The greeting line off the front of the bytes, then the messages: screen bytes go
  // into `screen`, other messages are listed as "type:payload".
  std::vector<std::string> Messages(std::string& bytes, std::string* screen = nullptr) {
    std::vector<std::string> seen;
    in_ += bytes;
    bytes.clear();
    if (!greeted_) {
      const std::size_t line = in_.find('\n');
      if (line == std::string::npos) return seen;
      greeting_ = in_.substr(0, line + 1);
      in_.erase(0, line + 1);
      greeted_ = true;
    }
    ConsoleMessage type;
    std::string payload;
    while (TakeConsoleMessage(in_, type, payload) == TakeStatus::kMessage) {
      if (type == ConsoleMessage::kScreen && screen != nullptr) {
        *screen += payload;
      } else {
        seen.push_back(std::string(1, static_cast<char>(type)) + ":" + payload);
      }
    }
    return seen;
  }
  const std::string& greeting() const { return greeting_; }
  bool ended() const { return ended_; }

 private:
  int fd_ = -1;
  std::string in_;
  std::string greeting_;
  bool greeted_ = false;
  bool ended_ = false;
};

class ConsoleHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    access.owner = ::geteuid();
    std::string why;
    const int fd = ListenConsoleSocket(dir.path() + "consoles", 1, access, path, &why);
    ASSERT_LT(fd, 0) << "the directory is not there yet";
    ::mkdir((dir.path() + "consoles").c_str(), 0700);
    const int listen_fd = ListenConsoleSocket(dir.path() + "consoles", 1, access, path, &why);
    ASSERT_GE(listen_fd, 0) << why;
    hub.ListenOn(listen_fd, access, [] { return std::string("{\"node\":1}"); });
  }

  // A console attached with a terminal of this size, its greeting checked.
  void Attach(TestConsole& console, int rows = 25, int columns = 80) {
    std::string bytes = console.ReadNow(hub);
    console.Messages(bytes);
    EXPECT_EQ(console.greeting(), kConsoleGreeting);
    console.Send(ConsoleMessage::kAttach, TerminalSizePayload(rows, columns, false));
    hub.Pump();
  }

  TempDir dir;
  ConsoleAccess access;
  std::string path;
  FakeClock clock;
  ConsoleHub hub{clock};
  LocalConsole grid;
  LocalAnsi ansi{grid};
};

TEST_F(ConsoleHubTest, AConsoleGetsTheWholeScreenThenTheChanges) {
  ansi.ShowLocal("\x1b[1;33mfirst\r\n");
  hub.Present(grid);
  TestConsole console(path);
  Attach(console);
  std::string screen;
  std::string bytes = console.ReadNow(hub);
  console.Messages(bytes, &screen);
  ModelTerminal model(25, 80);
  ASSERT_TRUE(model.Feed(screen)) << model.Error();
  EXPECT_EQ(model.RowText(1, 1, 5), U"first");
  EXPECT_EQ(model.At(1, 1).pen.fg, 11);

  ansi.ShowLocal("second");
  clock.AdvanceMillis(20);
  hub.Present(grid);
  screen.clear();
  bytes = console.ReadNow(hub);
  console.Messages(bytes, &screen);
  // The same renderer's difference, nothing more: the pen stood at row 2 already.
  EXPECT_EQ(screen, "\x1b[93msecond");
  ASSERT_TRUE(model.Feed(screen));
  EXPECT_EQ(model.RowText(2, 1, 6), U"second");
}

TEST_F(ConsoleHubTest, KeysFromAConsoleAreLocalKeysWithTheirSource) {
  TestConsole console(path);
  Attach(console);
  EXPECT_FALSE(hub.KeyWaiting());
  console.Send(ConsoleMessage::kKeys, std::string("x\x1bOP\x03", 5));
  ASSERT_TRUE(hub.KeyWaiting() || (console.ReadNow(hub), hub.KeyWaiting()));
  EXPECT_TRUE(hub.BreakTyped());
  EXPECT_EQ(hub.ReadKey().ch, 'x');
  EXPECT_EQ(hub.LastKeySource(), 1);
  const LocalKey f1 = hub.ReadKey();
  EXPECT_EQ(f1.ch, 0);
  EXPECT_EQ(f1.scan, 0x3B);
  EXPECT_EQ(hub.ReadKey().ch, kCtrlBreakKey);
  // A lone ESC waits for its rest for a moment, then is the ESC key.
  console.Send(ConsoleMessage::kKeys, "\x1b");
  console.ReadNow(hub);
  EXPECT_FALSE(hub.KeyWaiting());
  EXPECT_GE(hub.PendingTimeoutMs(), 0);
  clock.AdvanceMillis(60);
  ASSERT_TRUE(hub.KeyWaiting());
  EXPECT_EQ(hub.ReadKey().ch, 0x1B);
  // Keys before the console attached, and kinds of message a console does not send,
  // count for nothing.
  TestConsole early(path);
  early.Send(ConsoleMessage::kKeys, "q");
  early.Send(ConsoleMessage::kEnd, "0");
  early.ReadNow(hub);
  EXPECT_FALSE(hub.KeyWaiting());
}

// A console that stops reading costs the door nothing: frames are merged while its
// socket is full, and when it reads again it ends on the grid as it is.
TEST_F(ConsoleHubTest, AConsoleThatStopsReadingGetsMergedFrames) {
  TestConsole console(path);
  Attach(console);
  int sndbuf = 4096;
  ::setsockopt(console.fd(), SOL_SOCKET, SO_RCVBUF, &sndbuf, sizeof sndbuf);
  std::size_t drawn = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "\x1b[1;3" + std::to_string(i % 8) + "mline " + std::to_string(i) + " " +
                             std::string(60, static_cast<char>('a' + i % 26)) + "\r\n";
    drawn += line.size();
    ansi.ShowLocal(line);
    clock.AdvanceMillis(20);
    hub.Present(grid);
  }
  std::string screen;
  std::string all;
  for (int round = 0; round < 50; ++round) {
    clock.AdvanceMillis(20);
    hub.Present(grid);
    std::string bytes = console.ReadNow(hub);
    if (bytes.empty() && round > 5) break;
    all += bytes;
  }
  console.Messages(all, &screen);
  EXPECT_LT(screen.size(), drawn / 2);
  ModelTerminal model(25, 80);
  ASSERT_TRUE(model.Feed(screen)) << model.Error();
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      ASSERT_EQ(model.At(col, row).ch, Cp437ToUnicode(grid.At(col, row).ch)) << col << "," << row;
    }
  }
}

TEST_F(ConsoleHubTest, AConsoleThatGoesAwayMidFrameIsForgotten) {
  TestConsole console(path);
  Attach(console);
  for (int i = 0; i < 200; ++i) ansi.ShowLocal("\x1b[3" + std::to_string(i % 8) + "m" + std::string(79, 'x') + "\r\n");
  hub.Present(grid);
  EXPECT_TRUE(hub.AnyAttached());
  console.Close();
  for (int i = 0; i < 5; ++i) {
    ansi.ShowLocal("more\r\n");
    clock.AdvanceMillis(20);
    hub.Present(grid);
    hub.Pump();
  }
  EXPECT_FALSE(hub.AnyAttached());
  EXPECT_FALSE(hub.KeyWaiting());
}

TEST_F(ConsoleHubTest, AQueryIsAnsweredAndTheEndGivesTheLastScreenAndTheLevel) {
  TestConsole asking(path);
  std::string bytes = asking.ReadNow(hub);
  asking.Messages(bytes);
  asking.Send(ConsoleMessage::kQuery, "");
  bytes = asking.ReadNow(hub);
  EXPECT_EQ(asking.Messages(bytes), std::vector<std::string>{"I:{\"node\":1}"});
  EXPECT_TRUE(asking.ended());
  EXPECT_FALSE(hub.AnyAttached());  // a query is no console

  TestConsole console(path);
  Attach(console);
  ansi.ShowLocal("bye");
  hub.Present(grid);
  hub.Finish(7);
  std::string screen;
  bytes = console.ReadNow(hub);
  EXPECT_EQ(console.Messages(bytes, &screen), std::vector<std::string>{"E:7"});
  EXPECT_NE(screen.find("bye"), std::string::npos);
  EXPECT_TRUE(console.ended());
}

// Another user is told so in one line and closed; with a console group its members
// are let in. The socket is opened up so that only the door's own check stands.
TEST_F(ConsoleHubTest, OnlyTheDoorsUserRootAndTheGroupMayAttach) {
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
      {true, 4242, "TALLYON-CONSOLE 1\n"},
  };
  for (const Case& c : cases) {
    ConsoleAccess rule = access;
    rule.has_group = c.group_set;
    rule.group = 4242;
    rule.group_name = "test";
    hub.Finish(0);
    std::string why;
    ::unlink(path.c_str());
    const int fd = ListenConsoleSocket(dir.path() + "consoles", 1, rule, path, &why);
    ASSERT_GE(fd, 0) << why;
    ::chmod(path.c_str(), 0666);
    hub.ListenOn(fd, rule, nullptr);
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
    while (true) {
      hub.Pump();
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

// A console believes a door of its own user or root, or of the owner of a directory
// the sysop named; a socket where this user's default directory should be, in a
// directory of someone else's, or in one that others may write, is not believed.
TEST(ConsoleTrustTest, AConsoleBelievesOnlyDoorsItsUserCanVouchFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0711);
  const std::string theirs = dir.path() + "theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const std::string path = theirs + "/node1.sock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ConsoleAccess access;
    access.owner = 65534;
    std::string made, why;
    if (ListenConsoleSocket(theirs, 1, access, made, &why) < 0) ::_exit(3);
    if (::write(ready[1], "r", 1) != 1) ::_exit(4);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  std::string why;
  const int fd = ConnectConsoleSocket(path, &why);
  ASSERT_GE(fd, 0) << why;
  EXPECT_FALSE(DoorMayBeTrusted(fd, path, false, &why));
  EXPECT_EQ(why, theirs + ": belongs to uid 65534, not to you: not attached");
  EXPECT_TRUE(DoorMayBeTrusted(fd, path, true, &why)) << why;  // the sysop named it
  ::chmod(theirs.c_str(), 0733);
  EXPECT_FALSE(DoorMayBeTrusted(fd, path, true, &why));
  EXPECT_EQ(why, theirs + ": others may write in it, so its sockets prove nothing: not attached");
  ::close(fd);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);

  // A door of this user in this user's directory.
  ConsoleAccess mine;
  mine.owner = ::geteuid();
  const std::string own_dir = dir.path() + "own";
  ASSERT_TRUE(PrepareConsoleDirectory(own_dir, mine, &why)) << why;
  std::string own_path;
  const int listening = ListenConsoleSocket(own_dir, 2, mine, own_path, &why);
  ASSERT_GE(listening, 0) << why;
  const int own = ConnectConsoleSocket(own_path, &why);
  ASSERT_GE(own, 0) << why;
  EXPECT_TRUE(DoorMayBeTrusted(own, own_path, false, &why)) << why;
  ::close(own);
  ::close(listening);
}

TEST(ConsoleDirectoryTest, MadeWhenMissingAndRefusedWhenOthersMayWriteOrItIsNotOurs) {
  TempDir dir;
  ConsoleAccess access;
  access.owner = ::geteuid();
  std::string why;
  const std::string made = dir.path() + "made";
  ASSERT_TRUE(PrepareConsoleDirectory(made, access, &why)) << why;
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string open_dir = dir.path() + "open";
  ::mkdir(open_dir.c_str(), 0777);
  ::chmod(open_dir.c_str(), 0777);
  EXPECT_FALSE(PrepareConsoleDirectory(open_dir, access, &why));
  EXPECT_EQ(why, open_dir + ": others may write in it");

  dir.WriteFile("file", "x");
  EXPECT_FALSE(PrepareConsoleDirectory(dir.path() + "file", access, &why));
  EXPECT_EQ(why, dir.path() + "file: not a directory");

  ConsoleAccess someone_else = access;
  someone_else.owner = access.owner + 1;
  EXPECT_FALSE(PrepareConsoleDirectory(made, someone_else, &why));
  EXPECT_NE(why.find("not to the door's user"), std::string::npos) << why;
}

// node1.sock of a door that is gone is taken over; one whose door still listens is
// left to it, and the second door takes node1-<pid>.sock.
TEST(ConsoleSocketTest, AStaleSocketIsReplacedAndALiveOneKept) {
  TempDir dir;
  ConsoleAccess access;
  access.owner = ::geteuid();
  std::string path, why;
  int first = ListenConsoleSocket(dir.path() + ".", 1, access, path, &why);
  ASSERT_GE(first, 0) << why;
  ::close(first);  // gone without removing its socket
  first = ListenConsoleSocket(dir.path() + ".", 1, access, path, &why);
  ASSERT_GE(first, 0) << why;
  EXPECT_EQ(path, dir.path() + "./node1.sock");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string second_path;
  const int second = ListenConsoleSocket(dir.path() + ".", 1, access, second_path, &why);
  ASSERT_GE(second, 0) << why;
  EXPECT_EQ(second_path, dir.path() + "./node1-" + std::to_string(::getpid()) + ".sock");
  EXPECT_EQ(ConsoleSocketNames(dir.path() + "."),
            (std::vector<std::string>{"node1-" + std::to_string(::getpid()) + ".sock", "node1.sock"}));
  ::close(first);
  ::close(second);
  for (const auto& [name, node] : std::vector<std::pair<std::string, int>>{
           {"node3.sock", 3}, {"node12-99.sock", 12}, {"node.sock", -1}, {"nodeX.sock", -1},
           {"node3.socket", -1}, {"other3.sock", -1}, {"node3_1.sock", -1}}) {
    EXPECT_EQ(NodeOfSocketName(name), node) << name;
  }
}

TEST(ConsoleProtocolTest, MessagesSurviveAnySplitAndBadOnesAreRefused) {
  std::string wire;
  AppendConsoleMessage(wire, ConsoleMessage::kKeys, "ab");
  AppendConsoleMessage(wire, ConsoleMessage::kScreen, std::string(300, 'x'));
  std::string in;
  std::vector<std::string> got;
  for (char c : wire) {
    in.push_back(c);
    ConsoleMessage type;
    std::string payload;
    while (TakeConsoleMessage(in, type, payload) == TakeStatus::kMessage) {
      got.push_back(std::string(1, static_cast<char>(type)) + std::to_string(payload.size()));
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"K2", "S300"}));
  ConsoleMessage type;
  std::string payload;
  std::string junk = "X\x01\x00\x00\x00y";
  EXPECT_EQ(TakeConsoleMessage(junk, type, payload), TakeStatus::kBroken);
  std::string huge = std::string("S") + std::string("\xff\xff\xff\x7f", 4);
  EXPECT_EQ(TakeConsoleMessage(huge, type, payload), TakeStatus::kBroken);
  int rows = 0, columns = 0;
  bool mono = true;
  EXPECT_TRUE(ReadTerminalSize(TerminalSizePayload(24, 132, false), rows, columns, mono));
  EXPECT_EQ(rows, 24);
  EXPECT_EQ(columns, 132);
  EXPECT_FALSE(mono);
  EXPECT_FALSE(ReadTerminalSize(TerminalSizePayload(0, 80, false), rows, columns, mono));
  EXPECT_FALSE(ReadTerminalSize("abc", rows, columns, mono));
}

}  // namespace
}  // namespace tallyon::testing

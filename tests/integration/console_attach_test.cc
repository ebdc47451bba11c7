// Consoles attached to running doors: `tallyon --attach` in a tmux pane as the local
// screen of a headless door, several at once, consoles that stop reading or die,
// access, `tallyon --nodes`, and the shell on a console's terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text_helpers.h"
#include "platform/console_protocol.h"
#include "platform/frame_writer.h"
#include "platform/console_socket.h"
#include "platform/port_test_helpers.h"
#include "support/door_process.h"
#include "support/fakes.h"
#include "support/host_dir.h"
#include "support/stale_socket.h"
#include "support/tmux_pane.h"

namespace tallyon::testing {
namespace {

const std::string kDoor = TALLYON_BINARY;
constexpr char kPausePrompt[] = "Enter to continue";

struct Host {
  TempDir dir;
  std::string consoles = dir.path() + "consoles";
  explicit Host(const std::string& ini = PausingIni()) {
    WriteDisplayHost(dir, 1, RemoteCaller(), ini);
    dir.WriteFile("CHATSTART", "[start]");
    dir.WriteFile("CHATEND", "[end]");
  }
  // A headless door: the caller on a pty, the keyboard a pipe that stays open, the
  // screen a pipe, no terminal.
  DoorOptions Headless() const {
    DoorOptions options;
    options.args = {"-N1"};
    options.host_dir = dir.path();
    options.line = DoorOptions::Line::kPty;
    options.close_keys = false;
    options.no_terminal = true;
    options.env = {{"TALLYON_CONSOLE_DIR", consoles}};
    return options;
  }
  std::string Env() const { return "env TALLYON_CONSOLE_DIR=" + Quote(consoles) + " "; }
  std::string Attach(const std::string& target = "", const std::string& door = kDoor) const {
    return Env() + Quote(door) + " --attach " + target + "; echo ATTACH=$?";
  }
  std::vector<std::string> Sockets() const { return ConsoleSocketNames(consoles); }
};

std::string Shell(const std::string& command) { return Run(command); }

// `tallyon --attach 1` as a process of its own, its screen a pipe (`*screen` the end
// to read), its keyboard /dev/null, its error output dropped; `comspec` its shell.
pid_t StartConsole(const std::string& consoles, int* screen, const std::string& comspec = "") {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const pid_t console = ::fork();
  if (console == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    if (::freopen("/dev/null", "r", stdin) == nullptr || ::freopen("/dev/null", "w", stderr) == nullptr) {
      ::_exit(126);
    }
    if (!comspec.empty()) ::setenv("COMSPEC", comspec.c_str(), 1);
    ::setenv("TALLYON_CONSOLE_DIR", consoles.c_str(), 1);
    ::execl(kDoor.c_str(), kDoor.c_str(), "--attach", "1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  *screen = out[0];
  return console;
}

// Reads a console's screen until `text` has come; false when it ended first or did
// not come within the test's deadline.
bool ReadUntil(int screen, const std::string& text) {
  const std::string seen = ReadWhileWanted(screen, kPatientMs, [&text](const std::string& got) {
    return got.find(text) == std::string::npos ? std::size_t{4096} : std::size_t{0};
  });
  return seen.find(text) != std::string::npos;
}

class ConsoleAttachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  }
};

TEST_F(ConsoleAttachTest, AHeadlessDoorIsRunFromAConsoleInAPane) {
  Host host;
  DoorProcess door(host.Headless());
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt));
  ASSERT_TRUE(WaitUntil([&] { return host.Sockets().size() == 1; }));
  EXPECT_EQ(host.Sockets()[0], "node1.sock");

  TmuxPane pane("attach", host.dir.path(), 80, 25);
  pane.Line(host.Attach());
  EXPECT_TRUE(pane.WaitForAll({"Number User", kPausePrompt})) << pane.Screen();
  pane.Keys("F1");
  ASSERT_TRUE(pane.WaitFor(" User [")) << pane.Screen();
  pane.Keys("M-c");
  ASSERT_TRUE(door.WaitForCaller("[start]"));
  door.SendCaller("hello from the caller");
  ASSERT_TRUE(pane.WaitFor("hello from the caller")) << pane.Screen();
  const std::string listed = Shell(host.Env() + Quote(kDoor) + " --nodes");
  EXPECT_NE(listed.find("  chat since "), std::string::npos) << listed;

  pane.Keys("C-]");
  ASSERT_TRUE(pane.WaitFor("ATTACH=0")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("detached from node1.sock; the door goes on"), std::string::npos)
      << pane.Screen();
  EXPECT_TRUE(door.Running());

  pane.Line("clear; " + host.Attach("1"));
  // The second console's screen, not what the first one left in the pane.
  ASSERT_TRUE(pane.WaitForGone("ATTACH=0")) << pane.Screen();
  EXPECT_TRUE(pane.WaitForAll({"hello from the caller", " User ["})) << pane.Screen();
  pane.Keys("Escape");
  ASSERT_TRUE(door.WaitForCaller("[end]"));
  pane.Enter();
  ASSERT_TRUE(pane.WaitFor("ended with exit level 0")) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("ATTACH=0")) << pane.Screen();
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_TRUE(host.Sockets().empty());
}

TEST_F(ConsoleAttachTest, TwoConsolesWatchAndTypeAtOnce) {
  Host host;
  DoorProcess door(host.Headless());
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt));
  TmuxPane wide("wide", host.dir.path(), 100, 30);
  TmuxPane small("small", host.dir.path(), 60, 20);
  wide.Line(host.Attach("1"));
  small.Line(host.Attach("node1"));
  ASSERT_TRUE(wide.WaitFor(kPausePrompt)) << wide.Screen();
  ASSERT_TRUE(small.WaitFor("(Pause)")) << small.Screen();  // the view follows the cursor
  small.Keys("F2");
  ASSERT_TRUE(wide.WaitFor(" LvL [")) << wide.Screen();
  // Made large enough, the small console is drawn again whole.
  small.Resize(90, 28);
  ASSERT_TRUE(small.WaitFor("Number User")) << small.Screen();
  ASSERT_TRUE(small.WaitFor(" LvL [")) << small.Screen();
  wide.Keys("M-c");
  ASSERT_TRUE(door.WaitForCaller("[start]"));
  small.Type("typed on the small one");  // echoed to the caller and on every screen
  ASSERT_TRUE(wide.WaitFor("typed on the small one")) << wide.Screen();
  wide.Keys("Escape");
  ASSERT_TRUE(door.WaitForCaller("[end]"));
  small.Enter();
  ASSERT_TRUE(wide.WaitFor("ended with exit level 0")) << wide.Screen();
  ASSERT_TRUE(small.WaitFor("ended with exit level 0")) << small.Screen();
  EXPECT_EQ(door.Wait(), 0);
}

// A console that is stopped, or killed, while a large display file goes out: the
// caller gets every byte and the door ends as it would without one.
TEST_F(ConsoleAttachTest, AConsoleThatStopsOrDiesNeverHoldsTheCaller) {
  for (const int stop_with : {SIGSTOP, SIGKILL}) {
    Host host(PausingIni());
    std::string art;
    for (int line = 0; art.size() < (2u << 20); ++line) {
      art += "\x1b[1;3" + std::to_string(line % 8) + "m" + std::string(78, static_cast<char>('A' + line % 26)) + "\r\n";
    }
    art += "END-OF-ART";
    host.dir.WriteFile("TIMEOUT.ANS", art);
    DoorOptions options = host.Headless();
    options.env.push_back({"TALLYON_TEST_INACTIVITY", "2,4"});
    DoorProcess door(options);
    ASSERT_TRUE(door.WaitForCaller(kPausePrompt));
    // The console's screen is read until the door's screen is there, then not at all.
    int screen = -1;
    const pid_t console = StartConsole(host.consoles, &screen);
    ASSERT_GT(console, 0);
    ASSERT_TRUE(ReadUntil(screen, kPausePrompt));
    ::kill(console, stop_with);
    EXPECT_TRUE(door.WaitForCaller("END-OF-ART")) << "signal " << stop_with;
    EXPECT_EQ(door.Wait(), 0);
    ::kill(console, SIGKILL);
    WaitForExit(console, nullptr);
    ::close(screen);
    EXPECT_NE(door.CallerBytes().find(art), std::string::npos);
  }
}

TEST_F(ConsoleAttachTest, DoorsOfOneNodeGetASocketEachAndNodesListsThem) {
  Host host;
  DoorProcess first(host.Headless());
  ASSERT_TRUE(first.WaitForCaller(kPausePrompt));
  Host other;
  DoorOptions options = other.Headless();
  options.env = {{"TALLYON_CONSOLE_DIR", host.consoles}};
  DoorProcess second(options);
  ASSERT_TRUE(second.WaitForCaller(kPausePrompt));
  ASSERT_TRUE(WaitUntil([&] { return host.Sockets().size() == 2; }));
  const std::vector<std::string> names = host.Sockets();
  EXPECT_EQ(names[1], "node1.sock");
  EXPECT_EQ(names[0].rfind("node1-", 0), 0u) << names[0];

  const std::string listed = Shell(host.Env() + Quote(kDoor) + " --nodes");
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2) << listed;
  EXPECT_NE(listed.find("node 1  "), std::string::npos) << listed;
  EXPECT_NE(listed.find("min left  COM1 (/dev/pts/"), std::string::npos) << listed;
  const std::string json = Shell(host.Env() + Quote(kDoor) + " --nodes --json");
  EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 2) << json;
  EXPECT_NE(json.find("{\"node\":1,\"socket\":\"node1.sock\",\"pid\":"), std::string::npos) << json;
  EXPECT_NE(json.find("\"doing\":\"screen\""), std::string::npos) << json;

  // Killed at once: its socket stays, nobody listens; the next door takes it over.
  first.Signal(SIGKILL);
  first.Wait();
  EXPECT_EQ(host.Sockets().size(), 2u);
  const std::string after_kill = Shell(host.Env() + Quote(kDoor) + " --nodes --json");
  EXPECT_EQ(std::count(after_kill.begin(), after_kill.end(), '\n'), 1) << after_kill;
  Host third_host;
  options = third_host.Headless();
  options.env = {{"TALLYON_CONSOLE_DIR", host.consoles}};
  DoorProcess third(options);
  ASSERT_TRUE(third.WaitForCaller(kPausePrompt));
  const std::string now = Shell(host.Env() + Quote(kDoor) + " --nodes --json");
  EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 2) << now;
  EXPECT_NE(now.find("\"socket\":\"node1.sock\""), std::string::npos) << now;
  EXPECT_EQ(host.Sockets().size(), 2u);
  second.SendCaller("\r");
  third.SendCaller("\r");
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(third.Wait(), 0);
  EXPECT_TRUE(host.Sockets().empty());
}

// A copy of the door in `dir` that every user may run, wherever the checkout and its
// build are (a clone in root's home, or under a directory others may not enter); the
// door needs no file of the build beside it.
std::string DoorOthersMayRun(const TempDir& dir) {
  const std::string copy = dir.path() + "tallyon";
  std::filesystem::copy_file(kDoor, copy);
  ::chmod(copy.c_str(), 0755);
  ::chmod(dir.path().c_str(), 0711);
  return copy;
}

TEST_F(ConsoleAttachTest, OtherUsersAreRefusedAndTheConsoleGroupLetIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  if (std::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
  TempDir runnable;
  const std::string others_door = DoorOthersMayRun(runnable);
  Host host;
  ::chmod(host.dir.path().c_str(), 0711);  // the test's own directory is no hurdle
  DoorProcess door(host.Headless());
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt));
  const std::string nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  const std::string refused = Shell("(" + nobody + host.Attach("1", others_door) + ") 2>&1 </dev/null");
  EXPECT_NE(refused.find("Permission denied"), std::string::npos) << refused;
  EXPECT_NE(refused.find("ATTACH=1"), std::string::npos) << refused;
  // Opened up by hand: the door's own check still refuses, in one line.
  ::chmod(host.consoles.c_str(), 0711);
  ::chmod((host.consoles + "/node1.sock").c_str(), 0666);
  const std::string told = Shell("(" + nobody + host.Attach("1", others_door) + ") 2>&1 </dev/null");
  EXPECT_NE(told.find("tallyon: console refused: uid 65534 is not the door's user or root"),
            std::string::npos) << told;
  door.SendCaller("\r");
  EXPECT_EQ(door.Wait(), 0);

  Host grouped;
  ::chmod(grouped.dir.path().c_str(), 0711);
  DoorOptions options = grouped.Headless();
  options.env.push_back({"TALLYON_CONSOLE_GROUP", "users"});
  DoorProcess member_door(options);
  ASSERT_TRUE(member_door.WaitForCaller(kPausePrompt));
  struct stat st {};
  ASSERT_EQ(::stat((grouped.consoles + "/node1.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  const std::string member = Shell("setpriv --reuid=nobody --regid=nogroup --groups=100 " +
                                 grouped.Env() + Quote(others_door) + " --nodes --json 2>&1");
  EXPECT_NE(member.find("{\"node\":1,"), std::string::npos) << member;
  const std::string stranger = Shell(nobody + grouped.Env() + Quote(others_door) + " --nodes --json 2>&1");
  EXPECT_EQ(stranger.find("{\"node\":1,"), std::string::npos) << stranger;
  member_door.SendCaller("\r");
  EXPECT_EQ(member_door.Wait(), 0);
}

// Twenty connections that never attach or ask: `--nodes` and `--attach` still get
// in, and the door drops the idle ones by itself after their few seconds.
TEST_F(ConsoleAttachTest, IdleConnectionsKeepNoConsoleOutAndAreDropped) {
  Host host;
  DoorProcess door(host.Headless());
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt));
  ASSERT_TRUE(WaitUntil([&] { return host.Sockets().size() == 1; }));
  const std::string path = host.consoles + "/node1.sock";
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    std::string why;
    idle.push_back(ConnectConsoleSocket(path, &why));
    ASSERT_GE(idle.back(), 0) << why;
  }
  const std::string json = Shell(host.Env() + Quote(kDoor) + " --nodes --json 2>&1");
  EXPECT_NE(json.find("{\"node\":1,\"socket\":\"node1.sock\""), std::string::npos) << json;
  int screen = -1;
  const pid_t console = StartConsole(host.consoles, &screen);
  ASSERT_GT(console, 0);
  EXPECT_TRUE(ReadUntil(screen, kPausePrompt));
  ::kill(console, SIGKILL);
  ::waitpid(console, nullptr, 0);
  ::close(screen);
  // Each idle connection gets the greeting, then its end.
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatientMs);
  for (int fd : idle) {
    std::string got;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, kConsoleGreeting);
    ::close(fd);
  }
  door.SendCaller("\r");
  EXPECT_EQ(door.Wait(), 0);
}

// The socket goes at every end: a signal, a fatal fault, a hang-up.
TEST_F(ConsoleAttachTest, TheSocketGoesAtEveryEnd) {
  struct Case {
    const char* name;
    int signo;         // sent once the door waits; 0: none
    const char* fault;  // TALLYON_TEST_FAULT
  } cases[] = {{"SIGTERM", SIGTERM, ""}, {"SIGHUP", SIGHUP, ""}, {"a fatal fault", 0, "segv"}};
  for (const Case& c : cases) {
    Host host;
    DoorOptions options = host.Headless();
    if (*c.fault != '\0') options.env.push_back({"TALLYON_TEST_FAULT", c.fault});
    DoorProcess door(options);
    if (c.signo != 0) {
      ASSERT_TRUE(door.WaitForCaller(kPausePrompt)) << c.name;
      ASSERT_TRUE(WaitUntil([&] { return host.Sockets().size() == 1; })) << c.name;
      door.Signal(c.signo);
    }
    door.Wait();
    EXPECT_TRUE(host.Sockets().empty()) << c.name;
  }
}

TEST_F(ConsoleAttachTest, ADirectoryOthersMayWriteIsRefusedAndTheRunGoesOn) {
  Host host;
  ::mkdir(host.consoles.c_str(), 0777);
  ::chmod(host.consoles.c_str(), 0777);
  DoorProcess door(host.Headless());
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt));
  door.SendCaller("\r");
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_TRUE(host.Sockets().empty());
  EXPECT_NE(door.StderrBytes().find("tallyon: no console for this node: " + host.consoles +
                                    ": others may write in it"),
            std::string::npos)
      << door.StderrBytes();
}

// Alt-J on a console: the shell is a child of the console's own process, on its
// terminal; the caller waits and the door goes on afterwards.
TEST_F(ConsoleAttachTest, TheShellFromAConsoleRunsOnTheConsolesTerminal) {
  Host host;
  DoorProcess door(host.Headless());
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt));
  TmuxPane pane("shell", host.dir.path(), 80, 25);
  pane.Line("COMSPEC=/bin/sh " + host.Env() + Quote(kDoor) + " --attach 1; echo ATTACH=$?");
  ASSERT_TRUE(pane.WaitFor(kPausePrompt)) << pane.Screen();
  pane.Keys("M-j");
  ASSERT_TRUE(door.WaitForCaller("SysOp has left the building..."));
  ASSERT_TRUE(pane.WaitFor("to return to QORVEX v2.66")) << pane.Screen();
  pane.Line("echo PARENT=$PPID:");
  ASSERT_TRUE(pane.WaitFor(":\n")) << pane.Screen();
  const std::string shown = pane.Screen();
  const std::size_t at = shown.rfind("PARENT=") + 7;
  const std::string parent = shown.substr(at, shown.find(':', at) - at);
  EXPECT_NE(Shell("ps -o args= -p " + parent).find("--attach 1"), std::string::npos) << shown;
  EXPECT_FALSE(door.CallerBytes().find("Thnx for waiting.") != std::string::npos);
  pane.Line("exit");
  ASSERT_TRUE(door.WaitForCaller("Thnx for waiting."));
  ASSERT_TRUE(pane.WaitFor(kPausePrompt)) << pane.Screen();
  pane.Enter();
  ASSERT_TRUE(pane.WaitFor("ended with exit level 0")) << pane.Screen();
  EXPECT_EQ(door.Wait(), 0);
}

// A door of the console's own user that means harm, speaking the protocol on a
// socket of its own: each connection in turn gets its part of the script.
class ForgedDoor {
 public:
  using Part = std::function<void(int fd)>;
  // On node 1's socket, or on `socket_name` in the directory (any name a door could
  // give its socket there).
  ForgedDoor(const std::string& consoles, std::vector<Part> parts, const std::string& socket_name = "") {
    ConsoleAccess access;
    access.owner = ::geteuid();
    std::string why, path;
    EXPECT_TRUE(PrepareConsoleDirectory(consoles, access, &why)) << why;
    listening_ = socket_name.empty() ? ListenConsoleSocket(consoles, 1, access, path, &why)
                                     : ListenAt(consoles + "/" + socket_name);
    EXPECT_GE(listening_, 0) << why;
    thread_ = std::thread([this, parts = std::move(parts)] {
      for (const Part& part : parts) {
        pollfd p{listening_, POLLIN, 0};
        if (::poll(&p, 1, kPatientMs) != 1) return;
        const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        part(fd);
        ::close(fd);
      }
    });
  }
  ~ForgedDoor() {
    thread_.join();
    ::close(listening_);
  }

  static void Write(int fd, const std::string& bytes) { EXPECT_TRUE(tallyon::WriteAll(fd, bytes)); }
  // `bytes` one at a time a moment apart, for as long as the console stays.
  static void Trickle(int fd, const std::string& bytes) {
    for (char c : bytes) {
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  static void Send(int fd, ConsoleMessage type, std::string_view payload) {
    std::string out;
    AppendConsoleMessage(out, type, payload);
    Write(fd, out);
  }
  // Reads the console's messages until one of `type` comes (its payload); nullopt
  // when the console went away.
  static std::optional<std::string> Await(int fd, ConsoleMessage type) {
    static thread_local std::string in;
    while (true) {
      ConsoleMessage got;
      std::string payload;
      while (TakeConsoleMessage(in, got, payload) == TakeStatus::kMessage) {
        if (got == type) return payload;
      }
      pollfd p{fd, POLLIN, 0};
      char buffer[4096];
      if (::poll(&p, 1, kPatientMs) != 1) return std::nullopt;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        in.clear();
        return std::nullopt;
      }
      in.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  static int ListenAt(const std::string& path) {
    const int fd = BindSocketAt(path);
    if (fd >= 0 && ::listen(fd, 4) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  int listening_ = -1;
  std::thread thread_;
};

// A forged door cannot run a command, set the terminal's title or write a sequence
// to it through a console: its screen's bytes show as glyphs, its shell request
// without this console's Alt-J runs nothing, its texts and its level are read as
// data. After the sysop's own Alt-J the shell runs, with the console's environment
// and a prompt of the console's own.
TEST_F(ConsoleAttachTest, AForgedDoorGetsNothingRunOrWrittenAsASequence) {
  Host host;
  const std::string marks = host.dir.path();
  host.dir.WriteFile("shell.sh", "#!/bin/sh\nprintf '%s|%s|%s' \"$PROMPT\" \"$PS1\" \"$EVIL\" >\"$MARK\"\n");
  ::chmod((marks + "shell.sh").c_str(), 0755);
  const std::string evil = "$(touch " + marks + "evil)";
  const std::string osc = "\x1b]2;PWNED\x07";
  std::string cells;
  for (char c : osc + "ESC " + evil) cells += std::string(1, c) + "\x1e";
  cells.resize(kRowCellBytes, ' ');
  bool unarmed_refused = false, armed_ran = false;
  std::string keys;
  ForgedDoor door(
      host.consoles,
      {
          // --nodes: an answer of hostile texts.
          [&](int fd) {
            ForgedDoor::Write(fd, std::string(kConsoleGreeting));
            if (!ForgedDoor::Await(fd, ConsoleMessage::kQuery)) return;
            ForgedDoor::Send(fd, ConsoleMessage::kInfo,
                             "{\"node\":1,\"caller\":\"" + osc + evil + "\\u001b]2;PWNED\\u0007\",\"pid\":\"" + evil + "\"}");
          },
          // An attach refused with a hostile line.
          [&](int fd) { ForgedDoor::Write(fd, "tallyon: console refused: " + osc + evil + "\n"); },
          // An attach: a hostile screen, a shell request out of turn, then one after
          // the sysop's Alt-J, then an end with no level.
          [&](int fd) {
            ForgedDoor::Write(fd, std::string(kConsoleGreeting));
            if (!ForgedDoor::Await(fd, ConsoleMessage::kAttach)) return;
            ForgedDoor::Send(fd, ConsoleMessage::kGrid, GridPayload(25));
            ForgedDoor::Send(fd, ConsoleMessage::kRow, RowPayload(3, cells));
            ForgedDoor::Send(fd, ConsoleMessage::kCursor, CursorPayload(1, 4, true));
            ForgedDoor::Send(fd, ConsoleMessage::kFrame, "");
            ForgedDoor::Send(fd, ConsoleMessage::kShell, "");
            unarmed_refused = ForgedDoor::Await(fd, ConsoleMessage::kShellDone).has_value();
            while (keys.find("\x1bj") == std::string::npos) {
              const std::optional<std::string> typed = ForgedDoor::Await(fd, ConsoleMessage::kKeys);
              if (!typed) return;
              keys += *typed;
            }
            ForgedDoor::Send(fd, ConsoleMessage::kShell, "");
            armed_ran = ForgedDoor::Await(fd, ConsoleMessage::kShellDone).has_value();
            ForgedDoor::Send(fd, ConsoleMessage::kEnd, "0" + osc + evil);
          },
      });
  TmuxPane pane("forged", host.dir.path(), 80, 25);
  // The check of the title can fail: a sequence that does reach the pane sets it.
  pane.Line("printf '\\033]2;CONTROL\\007'");
  ASSERT_TRUE(WaitUntil([&] { return pane.Title().find("CONTROL") != std::string::npos; })) << pane.Title();
  pane.Line("printf '\\033]2;clean\\007'; clear");
  ASSERT_TRUE(WaitUntil([&] { return pane.Title().find("clean") != std::string::npos; })) << pane.Title();
  const std::string env = "env MARK=" + Quote(marks + "ran") + " EVIL=sysop COMSPEC=" + Quote(marks + "shell.sh") +
                          " TALLYON_CONSOLE_DIR=" + Quote(host.consoles) + " ";
  pane.Line(env + Quote(kDoor) + " --nodes; " + env + Quote(kDoor) + " --attach 1; echo REFUSED=$?");
  ASSERT_TRUE(pane.WaitFor("REFUSED=1")) << pane.Screen();
  std::string shown = pane.Screen();
  EXPECT_NE(shown.find("node 1  ?]2;PWNED?" + evil + "?]2;PWNED?  "), std::string::npos) << shown;
  EXPECT_NE(shown.find("pid )"), std::string::npos) << shown;
  EXPECT_NE(shown.find("tallyon: console refused: ?]2;PWNED?" + evil), std::string::npos) << shown;

  pane.Line(env + Quote(kDoor) + " --attach 1; echo ATTACH=$?");
  ASSERT_TRUE(pane.WaitFor("\xe2\x86\x90]2;PWNED")) << pane.Screen();  // ESC's glyph, then the text
  ASSERT_TRUE(WaitUntil([&] { return unarmed_refused; }));
  EXPECT_FALSE(host.dir.Exists("ran")) << "a shell ran without Alt-J";
  pane.Keys("M-j");
  ASSERT_TRUE(pane.WaitFor("ATTACH=0")) << pane.Screen();
  EXPECT_TRUE(armed_ran);
  EXPECT_TRUE(host.dir.Exists("ran")) << "the sysop's own Alt-J ran no shell";
  EXPECT_EQ(host.dir.ReadFile("ran"),
            "Type \"EXIT\" to return to QORVEX v2.66$_$p$g|Type \"EXIT\" to return to QORVEX v2.66\n$PWD> |sysop");
  shown = pane.Screen();
  EXPECT_NE(shown.find("node1.sock ended with an unknown exit level"), std::string::npos) << shown;
  EXPECT_FALSE(host.dir.Exists("evil"));
  EXPECT_NE(pane.Title().find("clean"), std::string::npos) << pane.Title();
}

// The name of a socket in the console directory is the door's to choose: a console
// that attaches to the only door there shows it as text.
TEST(ForgedDoorTest, ASocketsNameReachesTheConsolesTerminalAsText) {
  Host host;
  ForgedDoor door(
      host.consoles,
      {
          [&](int fd) {
            ForgedDoor::Write(fd, std::string(kConsoleGreeting));
            if (ForgedDoor::Await(fd, ConsoleMessage::kQuery)) ForgedDoor::Send(fd, ConsoleMessage::kInfo, "{\"node\":1}");
          },
          [&](int fd) {
            ForgedDoor::Write(fd, std::string(kConsoleGreeting));
            if (ForgedDoor::Await(fd, ConsoleMessage::kAttach)) ForgedDoor::Send(fd, ConsoleMessage::kEnd, "0");
          },
      },
      "node1-\x1b]2;PWNED\x07.sock");
  const CommandRun run = RunCommand(host.Env() + Quote(kDoor) + " --attach </dev/null 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("attached to node1-?]2;PWNED?.sock"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("node1-?]2;PWNED?.sock ended with exit level 0"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("]2;PWNED\x07"), std::string::npos) << "the name was written as a sequence";
}

// A door that answers a byte at a time holds neither a query nor an attach for longer
// than a door has to answer.
TEST(ForgedDoorTest, ADoorThatTricklesItsAnswerHoldsNoConsole) {
  Host host;
  ForgedDoor door(host.consoles, {
                                     [&](int fd) {
                                       ForgedDoor::Write(fd, std::string(kConsoleGreeting));
                                       ForgedDoor::Trickle(fd, std::string("I\xff\xff\0\0", 5) + std::string(400, ' '));
                                     },
                                     [&](int fd) { ForgedDoor::Trickle(fd, "TALLYON" + std::string(500, 'x')); },
                                 });
  // A deadline of its own, far past the door's time to answer and far short of the
  // trickle's end: the command that waits for the trickle is stopped there.
  const std::string limit = "timeout " + std::to_string(kPatientMs / 1000) + " ";
  CommandRun run = RunCommand(host.Env() + limit + Quote(kDoor) + " --nodes 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("no answer"), std::string::npos) << run.output;
  run = RunCommand(host.Env() + limit + Quote(kDoor) + " --attach 1 </dev/null 2>&1");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("no answer from the door"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace tallyon::testing

// The door on a real terminal: run in a tmux pane in local mode, the sysop's screen
// must show the CP437 box characters and the colours, and after the door ends (at its
// normal end, on Ctrl-C, on a lost carrier) the terminal must be usable again: echo
// and line editing back, a command typed shows and runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command and returns what it printed.
std::string Run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0) out.append(buffer.data(), n);
  ::pclose(p);
  return out;
}

bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

// One tmux server of our own (a socket no one else uses) with one 100x30 pane running
// a plain shell whose prompt is "READY> ".
class TmuxPane {
 public:
  explicit TmuxPane(const std::string& name, const std::string& cwd)
      : socket_("tallyon-test-" + std::to_string(::getpid()) + "-" + name) {
    Tmux("-f /dev/null new-session -d -x 100 -y 30 -c " + Quote(cwd) +
         " \"env PS1='READY> ' ENV= sh\"");
    WaitFor("READY> ");
  }
  ~TmuxPane() { Tmux("kill-server"); }

  void Type(const std::string& text) { Tmux("send-keys -l -- " + Quote(text)); }
  void Enter() { Tmux("send-keys Enter"); }
  void Line(const std::string& text) {
    Type(text);
    Enter();
  }
  void CtrlC() { Tmux("send-keys C-c"); }

  // The pane's text; with escapes, its colours as SGR sequences too.
  std::string Screen(bool escapes = false) {
    return Tmux(std::string("capture-pane -p -J") + (escapes ? " -e" : ""));
  }

  bool WaitFor(const std::string& text, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string Tmux(const std::string& args) {
    return Run("tmux -L " + Quote(socket_) + " " + args + " 2>/dev/null");
  }

  std::string socket_;
};

const std::string kDoor = TALLYON_BINARY;

// The command line that runs the door on node 1 of `host` and then says how it ended.
std::string DoorCommand(const TempDir& host, const std::string& env = "") {
  return env + " PCEXPRESS=" + Quote(host.path()) + " " + Quote(kDoor) + " -N1; echo EXIT=$?";
}

// Checks that the terminal the door left behind takes a command like any shell's:
// the typed text is echoed, line discipline and echo are on, the command runs.
void ExpectTerminalUsable(TmuxPane& pane) {
  pane.Line("stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e -icanon -e echo -e -echo | "
            "tr '\\n' , ; echo :STTY");
  EXPECT_TRUE(pane.WaitFor(",:STTY")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("icanon,echo,:STTY"), std::string::npos) << pane.Screen();
  pane.Line("echo he''llo-there");
  EXPECT_TRUE(pane.WaitFor("hello-there")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("READY> echo he''llo-there"), std::string::npos)
      << "typed text is not echoed:\n" << pane.Screen();
}

std::string IniWithPause() {
  std::string text = "[Tallyon colours]\r\n";
  const char* names[] = {"Title", "Label", "Value", "Colon", "Heading", "Row", "RatioColon", "Rule"};
  const char* colours[] = {"0E", "0B", "0F", "08", "0A", "07", "0C", "09"};
  for (int k = 0; k < 8; ++k) text += std::string(names[k]) + "=@X" + colours[k] + "\r\n";
  return text + "; spare\r\n; spare\r\nPause=Yes\r\n";
}

// A host whose caller is waiting at the pause of the statistics screen.
void WritePausingHost(const TempDir& host, const UserRecord& caller) {
  WriteNodeFiles(host, 1, caller, PlainConfig());
  host.WriteFile("TALLYON.INI", IniWithPause());
}

class TmuxScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    if (::access(kDoor.c_str(), X_OK) != 0) GTEST_SKIP() << "no door binary at " << kDoor;
  }
};

TEST_F(TmuxScreenTest, BannerShowsBoxCharactersInColourAndTheTerminalIsUsableAfter) {
  TempDir host;  // no caller record: the banner and "No dropfile!"
  TmuxPane pane("banner", host.path());
  pane.Line(DoorCommand(host));
  ASSERT_TRUE(pane.WaitFor("EXIT=0")) << pane.Screen();

  const std::string text = pane.Screen();
  std::string rule;
  for (int i = 0; i < 36; ++i) rule += "─";
  EXPECT_NE(text.find("┌" + rule), std::string::npos) << text;
  EXPECT_NE(text.find("─┐"), std::string::npos) << text;
  EXPECT_NE(text.find("└──"), std::string::npos) << text;
  EXPECT_NE(text.find("│ TALLYON v1.5b"), std::string::npos) << text;
  EXPECT_NE(text.find("No dropfile!"), std::string::npos) << text;

  // The frame is dark grey (bright black), the logo and the title bright white.
  const std::string colours = pane.Screen(true);
  EXPECT_NE(colours.find("\x1b[90m┌─"), std::string::npos) << colours;
  EXPECT_NE(colours.find("\x1b[97mTALLYON v1.5b"), std::string::npos) << colours;
  EXPECT_NE(colours.find("\x1b[97m______"), std::string::npos) << colours;

  // The door's screen stays; the shell goes on below it.
  EXPECT_LT(text.find("No dropfile!"), text.find("EXIT=0"));
  ExpectTerminalUsable(pane);
}

TEST_F(TmuxScreenTest, CtrlCAtThePauseEndsTheDoorAndGivesTheTerminalBack) {
  TempDir host;
  WritePausingHost(host, LocalCaller());
  TmuxPane pane("ctrlc", host.path());
  pane.Line(DoorCommand(host));
  ASSERT_TRUE(pane.WaitFor("Enter to continue")) << pane.Screen();
  pane.CtrlC();
  ASSERT_TRUE(pane.WaitFor("EXIT=255")) << pane.Screen();
  ExpectTerminalUsable(pane);
}

TEST_F(TmuxScreenTest, ALostCarrierEndsTheDoorAndGivesTheTerminalBack) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Neither end may leak into the tmux server, or the line would never be hung up.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  const std::string slave_path = ::ttyname(slave);
  TempDir host;
  WritePausingHost(host, RemoteCaller(1));
  TmuxPane pane("carrier", host.path());
  pane.Line(DoorCommand(host, "TALLYON_COM1=" + Quote(slave_path)));
  const bool paused = pane.WaitFor("Enter to continue");
  // The caller hangs up: the line's other end goes away.
  ::close(master);
  ::close(slave);
  ASSERT_TRUE(paused) << pane.Screen();
  ASSERT_TRUE(pane.WaitFor("EXIT=99")) << pane.Screen();
  ExpectTerminalUsable(pane);
}

// A fatal signal while the door draws the screen: the sysop sees the prepared error
// screen in its glyphs, the door ends with 0, and the terminal is usable again.
TEST_F(TmuxScreenTest, AFatalSignalShowsTheErrorScreenAndGivesTheTerminalBack) {
  TempDir host;
  WritePausingHost(host, LocalCaller());
  TmuxPane pane("fault", host.path());
  pane.Line(DoorCommand(host, "TALLYON_TEST_FAULT=segv"));
  ASSERT_TRUE(pane.WaitFor("EXIT=0")) << pane.Screen();
  const std::string text = pane.Screen();
  EXPECT_NE(text.find("QORVEX has intercepted a run-time error!"), std::string::npos) << text;
  EXPECT_NE(text.find("──[ ERROR INFORMATION ]──"), std::string::npos) << text;
  EXPECT_NE(text.find("  FATAL ERROR: Bad pointer operation"), std::string::npos) << text;
  EXPECT_LT(text.find("QORVEX has intercepted"), text.find("EXIT=0"));
  ExpectTerminalUsable(pane);
}

}  // namespace
}  // namespace tallyon::testing

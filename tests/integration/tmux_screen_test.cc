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
#include <vector>

#include "support/host_dir.h"
#include "support/tmux_pane.h"

namespace tallyon::testing {
namespace {

const std::string kDoor = TALLYON_BINARY;

// The command line that runs the door on node 1 of `host` and then says how it ended.
std::string DoorCommand(const TempDir& host, const std::string& env = "") {
  return env + " PCEXPRESS=" + Quote(host.path()) + " " + Quote(kDoor) + " -N1; echo EXIT=$?";
}

// Checks that the terminal the door left behind takes a command like any shell's:
// the typed text is echoed, line discipline and echo are on, the command runs.
void ExpectTerminalUsable(TmuxPane& pane, const std::string& prompt = "READY> ") {
  pane.Line("stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e -icanon -e echo -e -echo | "
            "tr '\\n' , ; echo :STTY");
  EXPECT_TRUE(pane.WaitFor(",:STTY")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("icanon,echo,:STTY"), std::string::npos) << pane.Screen();
  pane.Line("echo he''llo-there");
  EXPECT_TRUE(pane.WaitFor("hello-there")) << pane.Screen();
  EXPECT_NE(pane.Screen().find(prompt + "echo he''llo-there"), std::string::npos)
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

// On the common 80 x 24 terminal (one row less than the local screen) the row being
// written stays in view: the caller's pause prompt is on the sysop's screen.
TEST_F(TmuxScreenTest, AnEightyByTwentyFourTerminalShowsThePausePrompt) {
  TempDir host;
  WritePausingHost(host, LocalCaller());
  TmuxPane pane("small", host.path(), 80, 24);
  pane.Line(DoorCommand(host));
  EXPECT_TRUE(pane.WaitFor("Enter to continue")) << pane.Screen();
  pane.Enter();
  EXPECT_TRUE(pane.WaitFor("EXIT=0")) << pane.Screen();
}

// A terminal resized while the door waits for a key is drawn again at once: made
// small, the row being written stays in view; made large again, the whole screen is
// back.
TEST_F(TmuxScreenTest, AResizeWhileTheDoorWaitsRedrawsAtOnce) {
  TempDir host;
  WritePausingHost(host, LocalCaller());
  TmuxPane pane("resize", host.path(), 100, 30);
  pane.Line(DoorCommand(host));
  ASSERT_TRUE(pane.WaitFor("Enter to continue")) << pane.Screen();
  const std::string before = pane.Screen();
  pane.Resize(60, 12);
  EXPECT_TRUE(pane.WaitFor("Enter to continue")) << pane.Screen();
  pane.Resize(100, 30);
  // Back at its size, the terminal shows the whole screen again, as before.
  EXPECT_TRUE(pane.WaitForScreen(before)) << pane.Screen();
  pane.Enter();
  EXPECT_TRUE(pane.WaitFor("EXIT=0")) << pane.Screen();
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

// Ctrl-C still ends the door while the path prompt reads the keyboard by itself.
TEST_F(TmuxScreenTest, CtrlCInThePathPromptEndsTheDoor) {
  TempDir host;
  WritePausingHost(host, LocalCaller());
  TmuxPane pane("prompt", host.path());
  pane.Line(DoorCommand(host));
  ASSERT_TRUE(pane.WaitFor("Enter to continue")) << pane.Screen();
  pane.Keys("M-t");
  ASSERT_TRUE(pane.WaitFor("Enter path + filename")) << pane.Screen();
  pane.CtrlC();
  ASSERT_TRUE(pane.WaitFor("EXIT=255")) << pane.Screen();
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

// Alt-J on a real terminal: the shell gets the terminal in its own modes with the
// door's prompt, runs a command, and after "exit" the door draws its screen again and
// takes keys as before.
TEST_F(TmuxScreenTest, TheSysopsShellHasTheTerminalAndTheDoorComesBack) {
  TempDir host;
  WritePausingHost(host, LocalCaller());
  TmuxPane pane("shell", host.path());
  pane.Line(DoorCommand(host, "COMSPEC= SHELL=/bin/sh"));
  ASSERT_TRUE(pane.WaitFor("Enter to continue")) << pane.Screen();
  pane.Keys("M-j");
  ASSERT_TRUE(pane.WaitFor("Type \"EXIT\" to return to QORVEX v2.66")) << pane.Screen();
  EXPECT_TRUE(pane.WaitFor(host.path() + "> ")) << pane.Screen();  // $PWD as the door had it
  ExpectTerminalUsable(pane, "> ");
  pane.Line("exit");
  ASSERT_TRUE(pane.WaitFor("Thnx for waiting.")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("SysOp has left the building...Thnx for waiting."), std::string::npos)
      << pane.Screen();
  pane.Enter();
  ASSERT_TRUE(pane.WaitFor("EXIT=0")) << pane.Screen();
  ExpectTerminalUsable(pane);
}

// The pane's rows, first to last.
std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (std::size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
    rows.push_back(screen.substr(start, end - start));
  }
  return rows;
}

// The sysop's keys on a real terminal: F1 and F2 draw the bar's pages on the top two
// rows, Shift-End switches to 50 rows (the pane has room for them), and text then
// reaches the 50th row.
TEST_F(TmuxScreenTest, StatusBarAndTallModeOnTheSysopsTerminal) {
  TempDir host;
  WritePausingHost(host, LocalCaller());
  TmuxPane pane("bar", host.path(), 100, 52);
  pane.Line(DoorCommand(host));
  ASSERT_TRUE(pane.WaitFor("Enter to continue")) << pane.Screen();
  pane.Keys("F1");
  ASSERT_TRUE(pane.WaitFor(" User [JOHN DOE")) << pane.Screen();
  std::vector<std::string> rows = Rows(pane.Screen());
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].rfind(" User [JOHN DOE", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind(" Comment [", 0), 0u) << rows[1];

  pane.Keys("F2");
  ASSERT_TRUE(pane.WaitFor(" LvL [ 20]")) << pane.Screen();
  rows = Rows(pane.Screen());
  EXPECT_EQ(rows[0].rfind(" LvL [ 20] UL(#/Mb) [", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind(" Min [", 0), 0u) << rows[1];

  // Alt-T asks for a path on the bar's rows; ESC gives up and page 2 comes back.
  pane.Keys("M-t");
  ASSERT_TRUE(pane.WaitFor("[ Enter path + filename to display or Esc to quit ]")) << pane.Screen();
  pane.Type("abc");
  ASSERT_TRUE(pane.WaitFor(" [abc··")) << pane.Screen();
  rows = Rows(pane.Screen());
  EXPECT_EQ(rows[0].rfind(" ───", 0), 0u) << rows[0];
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitFor(" LvL [ 20]")) << pane.Screen();

  // Shift-End, then chat to write lines down to the last row of the screen.
  pane.Keys("S-End");
  pane.Keys("M-c");
  std::string enters;
  for (int i = 0; i < 60; ++i) enters += " Enter";
  pane.Keys(enters);
  pane.Type("LASTROW");
  ASSERT_TRUE(pane.WaitFor("LASTROW")) << pane.Screen();
  rows = Rows(pane.Screen());
  std::size_t last = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].find("LASTROW") != std::string::npos) last = i;
  }
  EXPECT_EQ(last, 49u) << pane.Screen();
  EXPECT_EQ(rows[0].rfind(" LvL [ 20] UL(#/Mb) [", 0), 0u) << pane.Screen();
  pane.CtrlC();
  ASSERT_TRUE(pane.WaitFor("EXIT=255")) << pane.Screen();
}

// A caller record holding control characters and a date longer than its room: the
// bar's pages keep to the top two rows, and the rest of the sysop's screen stays as
// it was.
TEST_F(TmuxScreenTest, ARecordWithControlCharactersKeepsTheBarOnItsRows) {
  UserRecord caller = LocalCaller();
  const std::string long_date(40, '9');
  PutText(caller.bytes.data(), caller.bytes.size(), UserRecord::kComment, 46,
          "Two\r\nlines\x1b[2J");
  PutText(caller.bytes.data(), caller.bytes.size(), UserRecord::kLastDate, 100, long_date);
  TempDir host;
  WritePausingHost(host, caller);
  TmuxPane pane("record", host.path(), 100, 30);
  pane.Line(DoorCommand(host));
  ASSERT_TRUE(pane.WaitFor("Enter to continue")) << pane.Screen();
  const std::vector<std::string> before = Rows(pane.Screen());
  for (const char* key : {"F1", "F4"}) {
    pane.Keys(key);
    ASSERT_TRUE(pane.WaitFor(key == std::string("F1") ? " Comment [Two" : " Baud rate"))
        << pane.Screen();
    const std::vector<std::string> rows = Rows(pane.Screen());
    ASSERT_EQ(rows.size(), before.size());
    for (std::size_t i = 2; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i], before[i]) << key << " row " << i + 1 << "\n" << pane.Screen();
    }
  }
  const std::vector<std::string> rows = Rows(pane.Screen());
  EXPECT_NE(rows[0].find("Lastdate [" + long_date.substr(0, 31)), std::string::npos) << rows[0];
  pane.Enter();
  EXPECT_TRUE(pane.WaitFor("EXIT=0")) << pane.Screen();
}

}  // namespace
}  // namespace tallyon::testing

// The README's recipes as they stand: each command block is taken from README.md,
// its fixed paths (/tmp, /opt/tallyon) and port turned into ones of the test's own,
// and run in a tmux pane started in the repository's directory, as a sysop would paste
// it; most of them twice, as a sysop runs them again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/port_test_helpers.h"
#include "support/command_run.h"
#include "support/deadline.h"
#include "support/host_dir.h"
#include "support/loopback_port.h"
#include "support/tmux_pane.h"

namespace tallyon::testing {
namespace {

std::string ReadmeText() {
  std::ifstream in(std::string(TALLYON_SOURCE_DIR) + "/README.md", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The commands of the first ```sh block after `marker`: lines joined where they end
// in a backslash, comments and blank lines left out.
std::vector<std::string> ReadmeCommands(const std::string& marker) {
  const std::string text = ReadmeText();
  std::size_t at = text.find(marker);
  if (at == std::string::npos) return {};
  std::size_t begin = text.find("```sh\n", at);
  std::size_t end = text.find("```", begin + 6);
  std::stringstream block(text.substr(begin + 6, end - begin - 6));
  std::vector<std::string> commands;
  std::string pending;
  for (std::string line; std::getline(block, line);) {
    if (!line.empty() && line.back() == '\\') {
      pending += line.substr(0, line.size() - 1);
      continue;
    }
    line = pending + line;
    pending.clear();
    // A comment after the command ("# terminal 1: the caller") is left out.
    std::size_t comment = line.find(" #");
    if (comment != std::string::npos) line.erase(comment);
    std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || line[first] == '#') continue;
    commands.push_back(line);
  }
  return commands;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

bool HaveTools() {
  return HaveTmux() && std::system("command -v rz >/dev/null && command -v socat >/dev/null && "
                                   "command -v telnet >/dev/null") == 0;
}

bool WaitForPath(const std::string& path, int timeout_ms) {
  struct stat info {};
  return WaitUntil([&] { return ::lstat(path.c_str(), &info) == 0; }, timeout_ms);
}

constexpr char kPause[] = "Enter to continue";
// The top of CHATSTART.ANS (code page 437 DA C4 C4 C4) as a UTF-8 terminal shows it.
constexpr char kChatBox[] = "\u250c\u2500\u2500\u2500";
constexpr char kChatEnded[] = "Chat ended; back to the door.";

// The paths and the port of a recipe, made the test's own.
struct RecipePlaces {
  TempDir work;
  std::string host = work.path() + "demo-host";
  std::string line = work.path() + "com2";
  std::string inbox = work.path() + "inbox";
  std::string prefix = work.path() + "opt";
  std::string log = work.path() + "tallyon.log";
  int port = FreePort();

  // The commands of the recipe after `marker`, as the test runs them.
  std::vector<std::string> Commands(const std::string& marker) const {
    std::vector<std::string> commands = ReadmeCommands(marker);
    for (std::string& command : commands) {
      ReplaceAll(command, "/tmp/inbox", inbox);
      ReplaceAll(command, "/tmp/demo-host", host);
      ReplaceAll(command, "/tmp/tallyon-com2", line);
      ReplaceAll(command, "/tmp/tallyon.log", log);
      ReplaceAll(command, "/opt/tallyon", prefix);
      ReplaceAll(command, "2323", std::to_string(port));
      // The door of this build, wherever it was built, and its install step.
      ReplaceAll(command, "$PWD/build/tallyon", TALLYON_BINARY);
      ReplaceAll(command, "cmake --install build ",
                 Quote(TALLYON_CMAKE) + " --install " + Quote(TALLYON_BUILD_DIR) + " ");
    }
    return commands;
  }
  // The README's fresh copy of the demo host.
  bool CopyDemoHost() const {
    const std::vector<std::string> copy = Commands("To be the caller yourself");
    return copy.size() == 1 &&
           RunCommand("cd " + Quote(TALLYON_SOURCE_DIR) + " && " + copy[0] + " 2>&1").status == 0;
  }
};

// Clears a telnet caller's pane before a round and waits until the screen the last
// round left is gone (telnet leaves the door's last screen standing): a shell slow to
// run the round's own "clear" would otherwise leave the last round's pause there to be
// taken for this round's, and the key for it would be typed before the door is there.
void ClearForTheRound(TmuxPane& pane) {
  pane.Line("clear");
  ASSERT_TRUE(pane.WaitForGone(kPause)) << pane.Screen();
}

// The sysop's Alt-C at the pause: the top of CHATSTART.ANS's box reaches the caller's
// UTF-8 terminal as box characters (the caller's charset was set); ESC ends the chat.
void ChatBoxReachesTheCaller(TmuxPane& sysop, TmuxPane& caller) {
  sysop.Keys("M-c");
  EXPECT_TRUE(caller.WaitFor(kChatBox, kPatientMs)) << caller.Screen();
  sysop.Keys("Escape");
  EXPECT_TRUE(caller.WaitFor(kChatEnded, kPatientMs)) << caller.Screen();
}

// The copy is a fresh one each time: made again over an old one, it does not nest.
TEST(ReadmeRecipeTest, TheDemoHostCopyIsFreshEachTime) {
  RecipePlaces places;
  ASSERT_TRUE(places.CopyDemoHost());
  places.work.WriteFile("demo-host/LEFT-OVER", "x");
  ASSERT_TRUE(places.CopyDemoHost());
  EXPECT_TRUE(places.work.Exists("demo-host/TALLYON.INI"));
  EXPECT_TRUE(places.work.Exists("demo-host/PCEDOOR.DA2"));
  EXPECT_FALSE(places.work.Exists("demo-host/demo-host"));
  EXPECT_FALSE(places.work.Exists("demo-host/LEFT-OVER"));
}

// "Over a pty": the caller's socat and the door, the door run twice from the same
// shell; the caller's UTF-8 terminal shows the box of the chat's start.
TEST(ReadmeRecipeTest, TheDemosPtyCallerTwice) {
  if (!HaveTools()) GTEST_SKIP() << "tmux, rz, socat or telnet is not installed";
  RecipePlaces places;
  ASSERT_TRUE(places.CopyDemoHost());
  const std::vector<std::string> commands = places.Commands("Over a pty, as if on a serial line:");
  ASSERT_EQ(commands.size(), 2u) << "the README's pty recipe has changed its shape";
  const std::string source = TALLYON_SOURCE_DIR;
  TmuxPane caller("pty-caller", source);
  caller.Line(commands[0]);
  ASSERT_TRUE(WaitForPath(places.line, kPatientMs)) << caller.Screen();
  TmuxPane sysop("pty-sysop", source);
  for (int round = 0; round < 2; ++round) {
    const std::string end = "DOOR-END-" + std::to_string(round) + "=";
    sysop.Line("clear; " + commands[1] + "; echo " + end + "$?");
    ASSERT_TRUE(sysop.WaitFor(kPause, kPatientMs)) << round << sysop.Screen();
    if (round == 0) {
      ASSERT_TRUE(caller.WaitFor(kPause, kPatientMs)) << caller.Screen();
      ChatBoxReachesTheCaller(sysop, caller);
    }
    sysop.Enter();
    EXPECT_TRUE(sysop.WaitFor(end + "0", kPatientMs)) << round << sysop.Screen();
  }
}

// "Over telnet": the listener and Debian's telnet as the caller, twice; the telnet
// caller's charset is found out and is UTF-8.
TEST(ReadmeRecipeTest, TheDemosTelnetCallerTwice) {
  if (!HaveTools()) GTEST_SKIP() << "tmux, rz, socat or telnet is not installed";
  RecipePlaces places;
  ASSERT_TRUE(places.CopyDemoHost());
  const std::vector<std::string> commands = places.Commands("Over telnet (the socket becomes");
  ASSERT_EQ(commands.size(), 2u) << "the README's telnet recipe has changed its shape";
  const std::string source = TALLYON_SOURCE_DIR;
  TmuxPane sysop("telnet-sysop", source);
  TmuxPane caller("telnet-caller", source);
  for (int round = 0; round < 2; ++round) {
    const std::string end = "-END-" + std::to_string(round) + "=";
    ClearForTheRound(caller);
    sysop.Line("clear; " + commands[0] + "; echo DOOR" + end + "$?");
    ASSERT_TRUE(WaitForListening(places.port, kPatientMs)) << sysop.Screen();
    caller.Line("clear; " + commands[1] + "; echo TELNET" + end + "$?");
    ASSERT_TRUE(caller.WaitFor(kPause, kPatientMs)) << round << caller.Screen();
    if (round == 0) ChatBoxReachesTheCaller(sysop, caller);
    caller.Type("x");
    EXPECT_TRUE(sysop.WaitFor("DOOR" + end + "0", kPatientMs)) << round << sysop.Screen();
    EXPECT_TRUE(caller.WaitFor("TELNET" + end, kPatientMs)) << round << caller.Screen();
  }
}

// The drop files of the demo host: DOOR.SYS's local caller twice from the same shell,
// then DOOR32.SYS's telnet caller.
TEST(ReadmeRecipeTest, TheDemosDropFilesTwice) {
  if (!HaveTools()) GTEST_SKIP() << "tmux, rz, socat or telnet is not installed";
  RecipePlaces places;
  const std::vector<std::string> commands = places.Commands("with a drop file, so these run on the demo host");
  ASSERT_EQ(commands.size(), 2u) << "the README's drop-file recipe has changed its shape";
  const std::string source = TALLYON_SOURCE_DIR;
  TmuxPane sysop("dropfile-sysop", source);
  for (int round = 0; round < 2; ++round) {
    const std::string end = "DOOR-END-" + std::to_string(round) + "=";
    sysop.Line("clear; " + commands[0] + "; echo " + end + "$?");
    ASSERT_TRUE(sysop.WaitFor(kPause, kPatientMs)) << round << sysop.Screen();
    sysop.Enter();
    EXPECT_TRUE(sysop.WaitFor(end + "0", kPatientMs)) << round << sysop.Screen();
  }
  sysop.Line("clear; " + commands[1] + "; echo DOOR32-END=$?");
  ASSERT_TRUE(WaitForListening(places.port, kPatientMs)) << sysop.Screen();
  TmuxPane caller("dropfile-caller", source);
  caller.Line("telnet 127.0.0.1 " + std::to_string(places.port));
  ASSERT_TRUE(caller.WaitFor(kPause, kPatientMs)) << caller.Screen();
  caller.Type("x");
  EXPECT_TRUE(sysop.WaitFor("DOOR32-END=0", kPatientMs)) << sysop.Screen();
}

// The pids of the processes whose command line holds `text`.
std::vector<pid_t> ProcessesWith(const std::string& text) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(text) != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

// "With no host at all": the install step, then the headless listener on a fresh copy
// of the installed demo host, a telnet caller, and the sysop's --nodes and --attach.
TEST(ReadmeRecipeTest, TheHeadlessListenerAfterTheInstall) {
  if (!HaveTools()) GTEST_SKIP() << "tmux, rz, socat or telnet is not installed";
  RecipePlaces places;
  const std::vector<std::string> commands = places.Commands("see \"The sysop's console from any terminal\"):");
  ASSERT_EQ(commands.size(), 5u) << "the README's headless recipe has changed its shape";
  const std::string source = TALLYON_SOURCE_DIR;
  TmuxPane sysop("headless-sysop", source);
  // The consoles of this test's own, not the user's default directory.
  sysop.Line("export TALLYON_CONSOLE_DIR=" + Quote(places.work.path() + "consoles"));
  sysop.Line(commands[0] + " >/dev/null; echo INSTALL-END=$?");
  ASSERT_TRUE(sysop.WaitFor("INSTALL-END=0", kPatientMs)) << sysop.Screen();
  sysop.Line(commands[1] + "; echo LISTENER-STARTED=$?");
  ASSERT_TRUE(sysop.WaitFor("LISTENER-STARTED=0", kPatientMs)) << sysop.Screen();
  // The listener was started apart from every shell: it is ended by its pid, also when
  // the test fails half-way.
  struct EndedAtTheEnd {
    std::string command_line;
    ~EndedAtTheEnd() {
      for (pid_t pid : ProcessesWith(command_line)) ::kill(pid, SIGTERM);
    }
  } listener{"TCP-LISTEN:" + std::to_string(places.port) + ","};
  ASSERT_TRUE(WaitForListening(places.port, kPatientMs)) << sysop.Screen();

  TmuxPane caller("headless-caller", source);
  caller.Line("telnet 127.0.0.1 " + std::to_string(places.port) + "; echo TELNET-END");
  EXPECT_TRUE(caller.WaitFor(kPause, kPatientMs)) << caller.Screen();
  sysop.Line("clear; " + commands[2]);
  EXPECT_TRUE(sysop.WaitFor("node3.sock", kPatientMs)) << sysop.Screen();
  sysop.Line("clear; " + commands[3] + "; echo ATTACH-END=$?");
  EXPECT_TRUE(sysop.WaitFor(kPause, kPatientMs)) << sysop.Screen();
  sysop.Enter();  // the console's key ends the caller's pause
  EXPECT_TRUE(caller.WaitFor("TELNET-END", kPatientMs)) << caller.Screen();
  EXPECT_TRUE(sysop.WaitFor("ATTACH-END=0", kPatientMs)) << sysop.Screen();
  EXPECT_EQ(ProcessesWith(listener.command_line).size(), 1u);
  EXPECT_TRUE(places.work.Exists("demo-host/TALLYON.INI"));
}

// "Sending a file to the caller": the caller's caller-rz starts rz only when the send
// begins, so nothing of rz reaches the pause before it; the file arrives whole.
TEST(ReadmeRecipeTest, ZmodemToTheCallersRz) {
  if (!HaveTools()) GTEST_SKIP() << "tmux, rz, socat or telnet is not installed";
  RecipePlaces places;
  ASSERT_TRUE(places.CopyDemoHost());
  std::vector<std::string> commands = places.Commands("From the demo (two terminals, as in");
  ASSERT_EQ(commands.size(), 2u) << "the README's ZMODEM recipe has changed its shape";
  const std::string& host = places.host;
  const std::string& inbox = places.inbox;
  const std::string source = TALLYON_SOURCE_DIR;

  TmuxPane caller("recipe-caller", source);
  caller.Line(commands[0] + "; echo CALLER-END=$?");
  ASSERT_TRUE(WaitForPath(places.line, 10000)) << caller.Screen();
  TmuxPane sysop("recipe-sysop", source);
  sysop.Line(commands[1] + "; echo DOOR-END=$?");
  ASSERT_TRUE(sysop.WaitFor("Enter to continue", 20000)) << sysop.Screen();
  ASSERT_TRUE(caller.WaitFor("Enter to continue", 20000)) << caller.Screen();

  sysop.Keys("M-z");
  sysop.Type(host + "/NEWS.ANS");
  sysop.Enter();
  // Alt-Z then counts as the key at the pause: the door ends with 0; Ctrl-] ends the
  // caller's end, and the caller's terminal is a shell's again.
  EXPECT_TRUE(sysop.WaitFor("DOOR-END=0", 30000)) << sysop.Screen();
  EXPECT_TRUE(caller.WaitFor("caller-rz: rz ended (0)", 30000)) << caller.Screen();
  caller.Keys("C-]");
  EXPECT_TRUE(caller.WaitFor("CALLER-END=0", 30000)) << caller.Screen();
  caller.Line("stty -a | grep -o ' icanon' ; echo STTY-DONE");
  EXPECT_TRUE(caller.WaitFor(" icanon\nSTTY-DONE", 10000)) << caller.Screen();
  std::ifstream sent(host + "/NEWS.ANS", std::ios::binary), got(inbox + "/NEWS.ANS", std::ios::binary);
  std::stringstream sent_bytes, got_bytes;
  sent_bytes << sent.rdbuf();
  got_bytes << got.rdbuf();
  EXPECT_FALSE(sent_bytes.str().empty());
  EXPECT_TRUE(got_bytes.str() == sent_bytes.str()) << "received " << got_bytes.str().size() << " of "
                                                   << sent_bytes.str().size() << " bytes";
}

}  // namespace
}  // namespace tallyon::testing

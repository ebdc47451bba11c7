// The door with Debian's telnet client as the caller: the client runs in a tmux pane
// (a UTF-8 terminal) and connects to a loopback listener of the test's, whose
// accepted socket the door gets as its line. The door's telnet offer must put the
// client into character-at-a-time mode without local echo before anything else, so
// that the character-set probe is answered in time and one key ends the pause.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "platform/port_test_helpers.h"
#include "support/door_process.h"
#include "support/host_dir.h"
#include "support/tmux_pane.h"

namespace tallyon::testing {
namespace {

constexpr char kPausePrompt[] = "Enter to continue";

bool HaveTelnet() { return std::system("command -v telnet >/dev/null 2>&1") == 0; }

TEST(TelnetClientTest, OneKeyAtATimeNoLocalEchoAndAutoPicksUtf8) {
  if (!HaveTmux() || !HaveTelnet()) GTEST_SKIP() << "tmux or telnet is not installed";
  TempDir host;
  // The banner's frame is hidden text on a caller's terminal; the last date carries a
  // rule and an accent of code page 437 instead.
  UserRecord caller = FossilCaller();
  PutText(caller.bytes.data(), caller.bytes.size(), UserRecord::kLastDate, 9, "\xC4\xC4\x82t\xC4");
  WriteNodeFiles(host, 1, caller, PlainConfig());
  host.WriteFile("TALLYON.INI", PausingIni());
  LoopbackListener listener;
  ASSERT_NE(listener.port(), 0);
  TmuxPane pane("telnet", host.path());
  pane.Line("telnet 127.0.0.1 " + std::to_string(listener.port()));
  int connection = listener.Accept(20000);
  ASSERT_GE(connection, 0) << pane.Screen();

  DoorOptions options;
  options.args = {"-N1"};
  options.host_dir = host.path();
  options.line = DoorOptions::Line::kTelnet;
  options.line_socket = connection;
  options.env = {{"TALLYON_CALLER_CHARSET", "auto"}};
  DoorProcess door(options);
  ::close(connection);

  ASSERT_TRUE(door.WaitForStdout(kPausePrompt, 20000)) << door.StderrBytes();
  ASSERT_TRUE(pane.WaitFor(kPausePrompt, 20000)) << pane.Screen();
  const std::string screen = pane.Screen();
  // The probe's answers came at once (the client in character mode) and said UTF-8:
  // the box is drawn, and no answer of the terminal's was left on the screen.
  EXPECT_NE(screen.find("Lst Date On: ──ét─\n"), std::string::npos) << screen;
  EXPECT_FALSE(std::regex_search(screen, std::regex("[0-9]+;[0-9]+R"))) << screen;
  EXPECT_EQ(screen.find("é\n"), std::string::npos) << screen;

  // One key, no Enter: it reaches the door on its own and is not echoed by telnet.
  pane.Type("x");
  EXPECT_EQ(door.Wait(20000), 0) << pane.Screen();
  const std::string after = pane.Screen();
  std::size_t prompt = after.find(kPausePrompt);
  ASSERT_NE(prompt, std::string::npos) << after;
  std::string prompt_line = after.substr(prompt, after.find('\n', prompt) - prompt);
  EXPECT_EQ(prompt_line.find('x'), std::string::npos) << after;
}

}  // namespace
}  // namespace tallyon::testing

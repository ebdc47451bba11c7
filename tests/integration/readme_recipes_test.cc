// The README's recipes as they stand: each command block is taken from README.md,
// its fixed /tmp paths turned into paths of the test's own, and run in a tmux pane
// started in the repository's directory, as a sysop would paste it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/host_dir.h"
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
  return HaveTmux() && std::system("command -v rz >/dev/null && command -v socat >/dev/null") == 0;
}

bool WaitForPath(const std::string& path, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  struct stat info {};
  while (std::chrono::steady_clock::now() < end) {
    if (::lstat(path.c_str(), &info) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// "Sending a file to the caller": the caller's caller-rz starts rz only when the send
// begins, so nothing of rz reaches the pause before it; the file arrives whole.
TEST(ReadmeRecipeTest, ZmodemToTheCallersRz) {
  if (!HaveTools()) GTEST_SKIP() << "tmux, rz or socat is not installed";
  std::vector<std::string> commands = ReadmeCommands("From the demo (two terminals, as in");
  ASSERT_EQ(commands.size(), 2u) << "the README's ZMODEM recipe has changed its shape";
  TempDir work;
  const std::string inbox = work.path() + "inbox";
  const std::string host = work.path() + "demo-host";
  const std::string line = work.path() + "com2";
  const std::string source = TALLYON_SOURCE_DIR;
  ASSERT_EQ(std::system(("cp -r '" + source + "/examples/demo-host' '" + host + "'").c_str()), 0);
  for (std::string& command : commands) {
    ReplaceAll(command, "/tmp/inbox", inbox);
    ReplaceAll(command, "/tmp/demo-host", host);
    ReplaceAll(command, "/tmp/tallyon-com2", line);
    // The door of this build, wherever it was built.
    ReplaceAll(command, "$PWD/build/tallyon", TALLYON_BINARY);
  }

  TmuxPane caller("recipe-caller", source);
  caller.Line(commands[0] + "; echo CALLER-END=$?");
  ASSERT_TRUE(WaitForPath(line, 10000)) << caller.Screen();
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

// The console sockets of real doors: doors started at once on a node whose socket
// is stale, and a door's end beside another door's socket of the same name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/console_socket.h"
#include "support/door_process.h"
#include "support/host_dir.h"
#include "support/stale_socket.h"
#include "support/tmux_pane.h"

namespace tallyon::testing {
namespace {

const std::string kDoor = TALLYON_BINARY;
constexpr char kPausePrompt[] = "Enter to continue";

// A host directory of its own for one door of node `node`, whose console directory is
// `consoles`: a headless door, the caller on a pty, the keyboard a pipe left open.
struct NodeHost {
  TempDir dir;
  DoorOptions options;
  NodeHost(int node, const std::string& consoles) {
    WriteNodeHost(dir, node, RemoteCaller());
    options.args = {"-N" + std::to_string(node)};
    options.host_dir = dir.path();
    options.line = DoorOptions::Line::kPty;
    options.close_keys = false;
    options.no_terminal = true;
    options.env = {{"TALLYON_CONSOLE_DIR", consoles}};
  }
};

std::string ListNodes(const std::string& consoles) {
  return Run("env TALLYON_CONSOLE_DIR=" + Quote(consoles) + " " + Quote(kDoor) + " --nodes --json");
}

std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Twelve doors of node 5 started at once, where a killed door left node5.sock: each
// gets a console, and `--nodes` reaches all twelve.
TEST(ConsoleSocketRunTest, TwelveDoorsStartedAtOnceOnAStaleSocketAllGetAConsole) {
  constexpr std::size_t kDoors = 12;
  // A race shows only now and then: a few rounds.
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds && !::testing::Test::HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir base;
    const std::string consoles = base.path() + "consoles";
    ConsoleAccess access;
    access.owner = ::geteuid();
    std::string why;
    ASSERT_TRUE(PrepareConsoleDirectory(consoles, access, &why)) << why;
    ASSERT_TRUE(LeaveStaleSocket(consoles + "/node5.sock"));
    std::vector<std::unique_ptr<NodeHost>> hosts;
    for (std::size_t i = 0; i < kDoors; ++i) hosts.push_back(std::make_unique<NodeHost>(5, consoles));
    std::vector<std::unique_ptr<DoorProcess>> doors;
    for (const auto& host : hosts) doors.push_back(std::make_unique<DoorProcess>(host->options));
    // A door offers its console before its screen: once every prompt is out, every
    // socket is in place.
    for (const auto& door : doors) ASSERT_TRUE(door->WaitForCaller(kPausePrompt)) << door->StderrBytes();
    for (const auto& door : doors) {
      EXPECT_EQ(door->StderrBytes().find("no console"), std::string::npos) << door->StderrBytes();
    }
    const std::vector<std::string> names = ConsoleSocketNames(consoles);
    EXPECT_EQ(names.size(), kDoors);
    EXPECT_EQ(std::count(names.begin(), names.end(), "node5.sock"), 1);
    const std::string listed = ListNodes(consoles);
    EXPECT_EQ(Count(listed, "{\"node\":5,\"socket\":\"node5"), kDoors) << listed;
    EXPECT_EQ(Count(listed, "\"socket\":\"node5.sock\""), 1u) << listed;
    for (const auto& door : doors) door->SendCaller("\r");
    for (const auto& door : doors) EXPECT_EQ(door->Wait(), 0);
    EXPECT_TRUE(ConsoleSocketNames(consoles).empty());
  }
}

// The console directory removed and made again under a running door: a second door
// takes node1.sock in the new one, and the first door's end leaves it there.
TEST(ConsoleSocketRunTest, ADoorsEndLeavesAnotherDoorsSocketOfTheSameName) {
  TempDir base;
  const std::string consoles = base.path() + "consoles";
  NodeHost first_host(1, consoles);
  DoorProcess first(first_host.options);
  ASSERT_TRUE(first.WaitForCaller(kPausePrompt)) << first.StderrBytes();
  ASSERT_EQ(ConsoleSocketNames(consoles), std::vector<std::string>{"node1.sock"});
  std::filesystem::remove_all(consoles);
  NodeHost second_host(1, consoles);
  DoorProcess second(second_host.options);
  ASSERT_TRUE(second.WaitForCaller(kPausePrompt)) << second.StderrBytes();
  ASSERT_EQ(ConsoleSocketNames(consoles), std::vector<std::string>{"node1.sock"});
  first.SendCaller("\r");
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(ConsoleSocketNames(consoles), std::vector<std::string>{"node1.sock"});
  const std::string listed = ListNodes(consoles);
  EXPECT_EQ(Count(listed, "{\"node\":1,\"socket\":\"node1.sock\""), 1u) << listed;
  second.SendCaller("\r");
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_TRUE(ConsoleSocketNames(consoles).empty());
}

}  // namespace
}  // namespace tallyon::testing

// The systemd units of contrib/systemd as systemd would run them, under Debian's
// systemd-socket-activate: the listener of tallyon.socket (Accept=yes: one service a
// connection), the service's ExecStart with its environment and the caller's socket
// as stdin and stdout (StandardInput=socket, as --inetd does), and the real telnet
// client as the caller.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/door_process.h"
#include "support/host_dir.h"
#include "support/tmux_pane.h"

namespace tallyon::testing {
namespace {

// How long an outcome is waited for, on a loaded machine too.
constexpr int kPatient = 30000;

// The settings of a unit file, by key; a key that comes again (Environment=) keeps
// every value.
std::multimap<std::string, std::string> UnitSettings(const std::string& path) {
  std::multimap<std::string, std::string> settings;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) settings.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return settings;
}

std::string One(const std::multimap<std::string, std::string>& settings, const std::string& key) {
  auto it = settings.find(key);
  return it == settings.end() ? "" : it->second;
}

// A loopback port that no one listens on just now.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

std::vector<std::string> FileNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(SystemdUnitsTest, ATelnetCallerThroughTheUnits) {
  if (!HaveTmux() || !Have("telnet") || !Have("systemd-socket-activate")) {
    GTEST_SKIP() << "tmux, telnet or systemd-socket-activate is not installed";
  }
  const std::string build = TALLYON_BUILD_DIR;
  const auto socket_unit = UnitSettings(std::string(TALLYON_SOURCE_DIR) + "/contrib/systemd/tallyon.socket");
  const auto service = UnitSettings(build + "/contrib/systemd/tallyon@.service");
  ASSERT_EQ(One(socket_unit, "Accept"), "yes");
  ASSERT_FALSE(One(socket_unit, "ListenStream").empty());
  ASSERT_EQ(One(service, "StandardInput"), "socket");
  ASSERT_EQ(One(service, "StandardOutput"), "socket");

  // ExecStart: the call script, here the one configured in the build directory, and
  // %i as systemd makes it for the 7th connection.
  std::string exec_start = One(service, "ExecStart");
  const std::string script = exec_start.substr(0, exec_start.find(' '));
  ASSERT_EQ(script.substr(script.rfind('/')), "/tallyon-call");
  TempDir door_dir;
  ASSERT_EQ(std::system(("cp -r '" + std::string(TALLYON_SOURCE_DIR) + "/examples/demo-host/.' '" +
                         door_dir.path() + "'").c_str()), 0);
  const std::vector<std::string> files_before = FileNames(door_dir.path());
  TempDir consoles;
  const int port = FreePort();
  ASSERT_NE(port, 0);

  DoorOptions options;
  options.program = "/usr/bin/systemd-socket-activate";
  options.args = {"--listen=127.0.0.1:" + std::to_string(port), "--accept", "--inetd"};
  for (auto [it, end] = service.equal_range("Environment"); it != end; ++it) {
    std::string setting = it->second;
    // The door directory and the console directory of this test's own.
    if (setting.rfind("TALLYON_DOOR_DIR=", 0) == 0) setting = "TALLYON_DOOR_DIR=" + door_dir.path();
    if (setting.rfind("TALLYON_CONSOLE_DIR=", 0) == 0) setting = "TALLYON_CONSOLE_DIR=" + consoles.path();
    options.args.push_back("--setenv=" + setting);
  }
  options.args.push_back(std::string("--setenv=TALLYON=") + TALLYON_BINARY);
  options.args.push_back(build + "/contrib/systemd/tallyon-call");
  options.args.push_back("6-127.0.0.1:2323-127.0.0.1:40000");
  options.no_terminal = true;
  options.close_keys = false;
  DoorProcess listener(options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatient);
  while (listener.StderrBytes().find("Listening on") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(listener.StderrBytes().find("Listening on"), std::string::npos) << listener.StderrBytes();

  TempDir pane_dir;
  TmuxPane caller("systemd-caller", pane_dir.path());
  caller.Line("telnet 127.0.0.1 " + std::to_string(port) + "; echo TELNET-END");
  ASSERT_TRUE(caller.WaitFor("Enter to continue", kPatient)) << caller.Screen() << listener.StderrBytes();
  // The drop file of the call's own gave node 7 (the 7th connection, numbered from 0):
  // the door offers node 7's console in the unit's console directory.
  EXPECT_EQ(FileNames(consoles.path()), std::vector<std::string>{consoles.path() + "node7.sock"});
  caller.Type("x");  // one key, at once: the telnet client is in character mode
  EXPECT_TRUE(caller.WaitFor("TELNET-END", kPatient)) << caller.Screen();
  listener.Signal(SIGTERM);
  listener.Wait(kPatient);
  // Drop-file mode: the door directory is as it was.
  EXPECT_EQ(FileNames(door_dir.path()), files_before);
  EXPECT_EQ(door_dir.ReadFile("PCEDOOR.DA3"),
            [] {
              std::ifstream in(std::string(TALLYON_SOURCE_DIR) + "/examples/demo-host/PCEDOOR.DA3",
                               std::ios::binary);
              std::stringstream text;
              text << in.rdbuf();
              return text.str();
            }());
}

}  // namespace
}  // namespace tallyon::testing

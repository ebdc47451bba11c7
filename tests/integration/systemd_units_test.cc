// The systemd units of contrib/systemd as the install step puts them in a prefix of
// the test's own, run as systemd would run them, under Debian's systemd-socket-activate:
// the listener of tallyon.socket (Accept=yes: one service a connection), the service's
// ExecStart with its environment and the caller's socket as stdin and stdout
// (StandardInput=socket, as --inetd does), and the real telnet client as the caller.
// The call script alone: the node of each call from systemd's %i.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/door_process.h"
#include "support/host_dir.h"
#include "support/install_run.h"
#include "support/loopback_port.h"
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
  TempDir installed;
  const std::string prefix = installed.path() + "usr";
  const CommandRun install = InstallBuild(prefix);
  ASSERT_EQ(install.status, 0) << install.output;
  const auto socket_unit = UnitSettings(prefix + "/lib/systemd/system/tallyon.socket");
  const auto service = UnitSettings(prefix + "/lib/systemd/system/tallyon@.service");
  ASSERT_EQ(One(socket_unit, "Accept"), "yes");
  ASSERT_FALSE(One(socket_unit, "ListenStream").empty());
  ASSERT_EQ(One(service, "StandardInput"), "socket");
  ASSERT_EQ(One(service, "StandardOutput"), "socket");

  // ExecStart: the installed call script, and %i as systemd makes it for the 7th
  // connection; the door directory the installed one, and the door the installed one.
  const std::string exec_start = One(service, "ExecStart");
  ASSERT_EQ(exec_start, prefix + "/libexec/tallyon/tallyon-call %i");
  const std::string door_dir = prefix + "/etc/tallyon/";
  const std::vector<std::string> files_before = FileNames(door_dir);
  ASSERT_FALSE(files_before.empty()) << door_dir;
  const std::string ini_before = installed.ReadFile("usr/etc/tallyon/TALLYON.INI");
  TempDir consoles;
  const int port = FreePort();
  ASSERT_NE(port, 0);
  // The console group of the unit: here one the test's own user is in.
  const group* own_group = ::getgrgid(::getegid());
  ASSERT_NE(own_group, nullptr);

  DoorOptions options;
  options.program = "/usr/bin/systemd-socket-activate";
  options.args = {"--listen=127.0.0.1:" + std::to_string(port), "--accept", "--inetd"};
  bool door_dir_named = false;
  for (auto [it, end] = service.equal_range("Environment"); it != end; ++it) {
    std::string setting = it->second;
    door_dir_named = door_dir_named || setting == "TALLYON_DOOR_DIR=" + door_dir.substr(0, door_dir.size() - 1);
    // The console directory of this test's own.
    if (setting.rfind("TALLYON_CONSOLE_DIR=", 0) == 0) setting = "TALLYON_CONSOLE_DIR=" + consoles.path();
    if (setting.rfind("TALLYON_CONSOLE_GROUP=", 0) == 0) {
      setting = std::string("TALLYON_CONSOLE_GROUP=") + own_group->gr_name;
    }
    options.args.push_back("--setenv=" + setting);
  }
  EXPECT_TRUE(door_dir_named) << "the service names another door directory than " << door_dir;
  options.args.push_back(exec_start.substr(0, exec_start.find(' ')));
  options.args.push_back("6-127.0.0.1:2323-127.0.0.1:40000");
  options.no_terminal = true;
  options.close_keys = false;
  DoorProcess listener(options);
  WaitUntil([&] { return listener.StderrBytes().find("Listening on") != std::string::npos; },
            kPatient);
  ASSERT_NE(listener.StderrBytes().find("Listening on"), std::string::npos) << listener.StderrBytes();

  TempDir pane_dir;
  TmuxPane caller("systemd-caller", pane_dir.path());
  caller.Line("telnet 127.0.0.1 " + std::to_string(port) + "; echo TELNET-END");
  ASSERT_TRUE(caller.WaitFor("Enter to continue", kPatient)) << caller.Screen() << listener.StderrBytes();
  // The drop file of the call's own gave node 7 (the 7th connection, numbered from 0):
  // the door offers node 7's console in the unit's console directory, to the unit's
  // group.
  EXPECT_EQ(FileNames(consoles.path()), std::vector<std::string>{consoles.path() + "node7.sock"});
  struct stat st {};
  ASSERT_EQ(::stat((consoles.path() + "node7.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, own_group->gr_gid);
  caller.Type("x");  // one key, at once: the telnet client is in character mode
  EXPECT_TRUE(caller.WaitFor("TELNET-END", kPatient)) << caller.Screen();
  listener.Signal(SIGTERM);
  listener.Wait(kPatient);
  // Drop-file mode: the door directory is as it was.
  EXPECT_EQ(FileNames(door_dir), files_before);
  EXPECT_EQ(installed.ReadFile("usr/etc/tallyon/TALLYON.INI"), ini_before);
}

// systemd's %i for a connection of tallyon.socket is "<number>-<local>-<peer>": each
// call gets a node of its own from the number, 1 to 255; a console group that does
// not exist is left out with a word, so that the call still has its console. The door
// here is a stand-in that shows what it was given.
TEST(SystemdUnitsTest, TheCallScriptGivesEachConnectionANode) {
  TempDir dir;
  dir.WriteFile("door", "#!/bin/sh\nsed -n 11p \"$TALLYON_DROPFILE\" | tr -d '\\r'\n"
                        "echo \"group=${TALLYON_CONSOLE_GROUP-unset}\"\n");
  ASSERT_EQ(::chmod((dir.path() + "door").c_str(), 0755), 0);
  const std::string call = std::string(TALLYON_SOURCE_DIR) + "/contrib/systemd/tallyon-call.in";
  const struct {
    const char* instance;
    const char* node;
  } cases[] = {{"0-127.0.0.1:2323-127.0.0.1:40000", "1"},
               {"6-[::1]:2323-[::1]:40000", "7"},
               {"253-127.0.0.1:2323-10.0.0.5:5000", "254"},
               {"254-x", "255"},
               {"255-x", "1"},
               {"", "1"},
               {"junk", "1"}};
  for (const auto& c : cases) {
    const CommandRun run = RunCommand("env TALLYON='" + dir.path() + "door' TALLYON_DOOR_DIR='" + dir.path() +
                                      "' TALLYON_CONSOLE_GROUP=tallyon-no-such-group sh '" + call + "' '" +
                                      c.instance + "' 2>&1");
    EXPECT_EQ(run.status, 0) << c.instance << "\n" << run.output;
    EXPECT_EQ(run.output, std::string("tallyon-call: no group tallyon-no-such-group: only root may attach to node ") +
                              c.node + "\n" + c.node + "\ngroup=unset\n")
        << c.instance;
  }
}

}  // namespace
}  // namespace tallyon::testing

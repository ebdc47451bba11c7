#include "program/invocation.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tallyon {
namespace {

using Environment = std::map<std::string, std::string>;

Invocation Read(const std::vector<std::string>& args, const Environment& env = {}) {
  return ReadInvocation(args, [&env](const char* name) -> std::optional<std::string> {
    const auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  });
}

TEST(InvocationTest, CommandsOfTheFirstArgument) {
  struct Case {
    std::vector<std::string> args;
    Invocation::Command command;
    std::string target;
    bool json;
  };
  const Case cases[] = {
      {{}, Invocation::Command::kDoor, "", false},
      {{"--help"}, Invocation::Command::kHelp, "", false},
      {{"--version"}, Invocation::Command::kVersion, "", false},
      {{"--attach"}, Invocation::Command::kAttach, "", false},
      {{"--attach", "node3-417"}, Invocation::Command::kAttach, "node3-417", false},
      {{"--nodes"}, Invocation::Command::kNodes, "", false},
      {{"--nodes", "--json"}, Invocation::Command::kNodes, "", true},
      {{"--attach", "--nodes"}, Invocation::Command::kWrong, "", false},
      {{"-N1", "--help"}, Invocation::Command::kWrong, "", false},
  };
  for (const Case& c : cases) {
    const Invocation got = Read(c.args);
    const std::string shown = c.args.empty() ? "(none)" : c.args[0] + " ...";
    EXPECT_EQ(got.command, c.command) << shown;
    EXPECT_EQ(got.attach_target, c.target) << shown;
    EXPECT_EQ(got.nodes_json, c.json) << shown;
  }
}

TEST(InvocationTest, SwitchesKeepTheirOrderBesideTheLongOptions) {
  const Invocation got = Read({"-N3", "--node", "12", "/l", "X", "-", "--dropfile=/bbs/door32.sys", "-Q"});
  EXPECT_EQ(got.command, Invocation::Command::kDoor);
  // Anything that is no long option is the switches' to judge, as before.
  EXPECT_EQ(got.launch.switches, (std::vector<std::string>{"-N3", "/l", "X", "-", "-Q"}));
  EXPECT_EQ(got.launch.node, std::optional<std::uint8_t>(12));
  EXPECT_EQ(got.launch.drop_file_path, "/bbs/door32.sys");
  EXPECT_EQ(got.launch.drop_file_origin, "--dropfile");
}

TEST(InvocationTest, TheDropFileAndTheLineFromArgumentsOrEnvironment) {
  const Environment env = {{"TALLYON_DROPFILE", "/env/DOOR.SYS"}, {"TALLYON_LINE", "telnet"}};
  const Invocation from_env = Read({}, env);
  EXPECT_EQ(from_env.launch.drop_file_path, "/env/DOOR.SYS");
  EXPECT_EQ(from_env.launch.drop_file_origin, "TALLYON_DROPFILE");
  EXPECT_EQ(from_env.launch.line.protocol, LineProtocol::kTelnet);
  const Invocation from_args = Read({"--dropfile", "/arg/door32.sys", "--line", "RAW"}, env);
  EXPECT_EQ(from_args.launch.drop_file_path, "/arg/door32.sys");
  EXPECT_EQ(from_args.launch.line.protocol, LineProtocol::kRaw);
  EXPECT_TRUE(from_args.notes.empty());

  const Invocation connect = Read({"--connect", "[::1]:2323"});
  EXPECT_EQ(connect.launch.line.connect_host, "::1");
  EXPECT_EQ(connect.launch.line.connect_port, "2323");
  const Invocation named = Read({"--connect=bbs.example:23", "--line=telnet"});
  EXPECT_EQ(named.launch.line.connect_host, "bbs.example");
  EXPECT_EQ(named.launch.line.protocol, LineProtocol::kTelnet);

  const Invocation odd = Read({}, {{"TALLYON_LINE", "ssh"}});
  EXPECT_EQ(odd.launch.line.protocol, LineProtocol::kAuto);
  ASSERT_EQ(odd.notes.size(), 1u);
  EXPECT_EQ(odd.notes[0].rfind("TALLYON_LINE: \"ssh\" is neither telnet nor raw", 0), 0u) << odd.notes[0];
}

TEST(InvocationTest, WrongLongOptionsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char* wrong;
  };
  const Case cases[] = {
      {{"--node", "0"}, "--node \"0\": the node number is 1 to 255"},
      {{"--node", "1000"}, "--node \"1000\": the node number is 1 to 255"},
      {{"--node", "-5"}, "--node \"-5\": the node number is 1 to 255"},
      {{"--node"}, "--node needs a value"},
      {{"--dropfile="}, "--dropfile needs the drop file's path"},
      {{"--connect", "127.0.0.1:0"}, "--connect \"127.0.0.1:0\": HOST:PORT, the port 1 to 65535"},
      {{"--connect", ":23"}, "--connect \":23\": HOST:PORT, the port 1 to 65535"},
      {{"--connect", "host:99999"}, "--connect \"host:99999\": HOST:PORT, the port 1 to 65535"},
      {{"--line", "ssh"}, "--line \"ssh\": telnet or raw"},
      {{"--drop", "x"}, "unknown option \"--drop\""},
      {{"--nodes", "x"}, "--nodes takes --json at most"},
      {{"--attach", "1", "2"}, "--attach takes one node number or socket name at most"},
  };
  for (const Case& c : cases) {
    const Invocation got = Read(c.args);
    EXPECT_EQ(got.command, Invocation::Command::kWrong) << c.wrong;
    EXPECT_EQ(got.wrong, c.wrong);
  }
  // The node's largest value.
  EXPECT_EQ(Read({"--node", "255"}).launch.node, std::optional<std::uint8_t>(255));
}

TEST(InvocationTest, TheHandedOverDescriptorIsWhollyANumber) {
  struct Case {
    std::optional<std::string> value;
    int fd;
    bool named;
    const char* problem;
  };
  const Case cases[] = {
      {std::nullopt, -1, false, "not set"},   {"", -1, false, "not set"},
      {"abc", -1, true, "not a descriptor number"}, {"12x", -1, true, "not a descriptor number"},
      {"-1", -1, true, "not a descriptor number"},  {" 5", -1, true, "not a descriptor number"},
      {"99999999999", -1, true, "not a descriptor number"}, {"5", 5, true, ""},
      {"0", 0, true, ""},
  };
  for (const Case& c : cases) {
    Environment env;
    if (c.value) env["TALLYON_LINE_FD"] = *c.value;
    const LineSettings line = Read({}, env).launch.line;
    const std::string shown = c.value.value_or("(unset)");
    EXPECT_EQ(line.handed_fd, c.fd) << shown;
    EXPECT_EQ(line.handed_fd_named, c.named) << shown;
    EXPECT_EQ(line.handed_fd_problem, c.problem) << shown;
  }
}

TEST(InvocationTest, TheOtherSettingsOfTheEnvironment) {
  const Environment env = {
      {"PCEXPRESS", "/srv/pce"},        {"TALLYON_COM2", "/dev/ttyUSB0"},
      {"TALLYON_COM9", "/dev/ttyUSB9"}, {"TALLYON_CALLER_CHARSET", "UTF-8"},
      {"TALLYON_TEST_INACTIVITY", "2,4"}, {"TALLYON_TEST_FAULT", "segv"},
      {"TALLYON_LOG", "/var/log/tallyon.log"}, {"TALLYON_CONSOLE_DIR", "/run/c"},
      {"XDG_RUNTIME_DIR", "/run/user/7"}, {"TALLYON_CONSOLE_GROUP", "bbs"},
      {"TERM", "xterm"},                {"HOME", "/home/sysop"},
      {"COMSPEC", "/bin/bash"},         {"PATH", "/usr/bin"},
  };
  const Invocation got = Read({}, env);
  EXPECT_EQ(got.launch.host_dir, "/srv/pce");
  EXPECT_EQ(got.launch.line.ComDevice(2), "/dev/ttyUSB0");
  EXPECT_EQ(got.launch.line.ComDevice(1), "");
  EXPECT_EQ(got.launch.line.ComDevice(9), "");  // no COM 9
  EXPECT_EQ(got.launch.charset, CharsetChoice::kUtf8);
  EXPECT_EQ(got.launch.inactivity_warning, 2);
  EXPECT_EQ(got.launch.inactivity_limit, 4);
  EXPECT_EQ(got.test_fault, "segv");
  EXPECT_EQ(got.log_path, "/var/log/tallyon.log");
  EXPECT_EQ(got.console.consoles.dir, "/run/c");
  EXPECT_EQ(got.console.consoles.runtime_dir, "/run/user/7");
  EXPECT_EQ(got.console.consoles.group, "bbs");
  EXPECT_EQ(got.console.terminal.term, "xterm");
  EXPECT_EQ(got.console.terminal.home, "/home/sysop");
  EXPECT_EQ(got.console.terminal.terminfo_dirs, std::nullopt);
  EXPECT_EQ(got.console.shell.comspec, "/bin/bash");
  EXPECT_EQ(got.console.shell.path, std::optional<std::string>("/usr/bin"));
  EXPECT_TRUE(got.notes.empty());

  struct Charset {
    const char* value;
    CharsetChoice choice;
    bool noted;
  };
  const Charset charsets[] = {{"cp437", CharsetChoice::kCp437, false}, {"Auto", CharsetChoice::kAuto, false},
                              {"utf8", CharsetChoice::kUtf8, false}, {"latin1", CharsetChoice::kCp437, true}};
  for (const Charset& c : charsets) {
    const Invocation read = Read({}, {{"TALLYON_CALLER_CHARSET", c.value}});
    EXPECT_EQ(read.launch.charset, c.choice) << c.value;
    EXPECT_EQ(read.notes.size(), c.noted ? 1u : 0u) << c.value;
  }
  for (const char* bad : {"4,2", "0,3", "x,3", "3", "2,100000"}) {
    EXPECT_EQ(Read({}, {{"TALLYON_TEST_INACTIVITY", bad}}).launch.inactivity_warning, 0) << bad;
  }
}

}  // namespace
}  // namespace tallyon

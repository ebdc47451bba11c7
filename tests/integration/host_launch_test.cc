// Each host starts the door with its own launch line, as its documentation writes it,
// and hands the caller over its own way: an inherited socket, stdin and stdout as
// pipes or as a socket, or a connection the door makes back to the host. No wrapper:
// the drop file and the node come as arguments.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/port_test_helpers.h"
#include "support/count.h"
#include "support/door_process.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

constexpr char kPausePrompt[] = "Enter to continue";
// What the door offers first on a telnet line: WILL ECHO, WILL SGA, DO SGA.
constexpr char kTelnetOffer[] = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03";

// A door directory with TALLYON.INI and one drop file.
struct DoorDir {
  TempDir dir;
  DoorDir(const std::string& name, const std::string& text) {
    dir.WriteFile("TALLYON.INI", PausingIni());
    dir.WriteFile(name, text);
  }
  std::string Path(const std::string& name) const { return dir.path() + name; }
};

// The caller on a socket: the screen and the pause reach it, Enter ends the run.
void ExpectScreenAndPauseOnTheSocket(DoorProcess& door, const std::string& what) {
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt)) << what << "\n" << door.StderrBytes();
  EXPECT_NE(door.CallerBytes().find("Security Lv"), std::string::npos) << what;
  door.SendCaller("\r");
  EXPECT_EQ(door.Wait(), 0) << what << "\n" << door.StderrBytes();
  // Once: the sysop's screen never goes to the caller's socket as well.
  EXPECT_EQ(Count(door.CallerBytes(), kPausePrompt), 1) << what;
}

// The caller on stdin and stdout pipes: the same, the caller's bytes being stdout.
void ExpectScreenAndPauseOnThePipes(DoorProcess& door, const std::string& what) {
  ASSERT_TRUE(door.WaitForStdout(kPausePrompt)) << what << "\n" << door.StderrBytes();
  EXPECT_NE(door.StdoutBytes().find("Security Lv"), std::string::npos) << what;
  door.SendKeys("\r");
  EXPECT_EQ(door.Wait(), 0) << what << "\n" << door.StderrBytes();
}

// A host that runs the door with the caller on stdin and stdout as pipes, without a
// terminal of the sysop's.
DoorOptions PipeHost(const DoorDir& host, std::vector<std::string> args) {
  DoorOptions options;
  options.cwd = host.dir.path();
  options.args = std::move(args);
  options.close_keys = false;
  options.no_terminal = true;
  return options;
}

// The call's start line on stderr names the node.
bool StartLineNamesNode(const DoorProcess& door, int node) {
  const std::string needle = " node " + std::to_string(node) + " pid ";
  const std::string err = door.StderrBytes();
  const std::size_t at = err.find(needle);
  return at != std::string::npos && err.find(" start: ", at) != std::string::npos;
}

// Synchronet, "TCP/IP socket" I/O: `tallyon --dropfile %f --node %#`, the socket
// inherited and named by DOOR32.SYS; and WWIV's `tallyon --dropfile %E` the same way.
TEST(HostLaunchTest, AnInheritedSocketWithTheDropFileAndNodeAsArguments) {
  struct Case {
    const char* host;
    bool with_node;
    int node;  // the one the call runs as
  };
  const Case cases[] = {{"Synchronet", true, 12}, {"WWIV", false, 3}};
  for (const Case& c : cases) {
    DoorDir host("door32.sys", Door32Text(2, kHandedLineFd, 3));
    DoorOptions options;
    options.cwd = host.dir.path();
    options.line = DoorOptions::Line::kTelnet;
    options.name_line_fd = false;
    options.args = {"--dropfile", host.Path("door32.sys")};
    if (c.with_node) options.args.insert(options.args.end(), {"--node", std::to_string(c.node)});
    TempDir consoles;
    options.env = {{"TALLYON_CONSOLE_DIR", consoles.path()}};
    DoorProcess door(options);
    ASSERT_TRUE(door.WaitForCaller(kPausePrompt)) << c.host << "\n" << door.StderrBytes();
    // The node's console socket bears the call's node.
    EXPECT_TRUE(consoles.Exists("node" + std::to_string(c.node) + ".sock")) << c.host;
    ExpectScreenAndPauseOnTheSocket(door, c.host);
    EXPECT_EQ(door.CallerBytes().rfind(kTelnetOffer, 0), 0u) << c.host;
    EXPECT_TRUE(StartLineNamesNode(door, c.node)) << c.host << "\n" << door.StderrBytes();
  }
}

// Synchronet's standard I/O, Mystic's handle "1" (DOOR32.SYS, or DOOR.SYS with the
// handle set) and ENiGMA½'s `io: stdio` with `--dropfile {dropFilePath} --node
// {node}`: the caller on stdin and stdout, pipes both.
TEST(HostLaunchTest, TheCallerOnStdinAndStdoutPipes) {
  struct Case {
    const char* host;
    const char* file_name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> more_args;
    int node;
  };
  const Case cases[] = {
      {"Synchronet stdio", "door32.sys", Door32Text(1, 0, 6), {}, {"--node", "6"}, 6},
      {"Mystic DOOR32.SYS", "door32.sys", Door32Text(1, 1, 2), {}, {}, 2},
      {"Mystic DOOR.SYS", "door.sys", DoorSysText("COM1:"), {{"TALLYON_LINE_FD", "1"}}, {}, 4},
      {"ENiGMA stdio", "DOOR.SYS", DoorSysText("COM1:"), {{"TALLYON_LINE_FD", "0"}}, {"--node", "7"}, 7},
  };
  for (const Case& c : cases) {
    DoorDir host(c.file_name, c.text);
    std::vector<std::string> args = {"--dropfile", host.Path(c.file_name)};
    args.insert(args.end(), c.more_args.begin(), c.more_args.end());
    DoorOptions options = PipeHost(host, args);
    options.env = c.env;
    DoorProcess door(options);
    ExpectScreenAndPauseOnThePipes(door, c.host);
    EXPECT_EQ(door.StdoutBytes().find('\xFF'), std::string::npos) << c.host;
    EXPECT_TRUE(StartLineNamesNode(door, c.node)) << c.host << "\n" << door.StderrBytes();
    EXPECT_NE(door.StderrBytes().find("a pipe;"), std::string::npos) << c.host << door.StderrBytes();
  }
}

// An SSH or RLogin caller that a host passes through a TCP socket: told raw, the
// caller gets no telnet byte and 0xFF as it is.
TEST(HostLaunchTest, ARawTcpSocketGetsNoTelnetByte) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
  };
  const Case cases[] = {{"TALLYON_LINE=raw", {"-N1"}, {{"TALLYON_LINE", "raw"}}},
                        {"--line raw", {"-N1", "--line", "raw"}, {{"TALLYON_LINE", "telnet"}}}};
  for (const Case& c : cases) {
    TempDir dir;
    UserRecord caller = FossilCaller();
    PutText(caller.bytes.data(), caller.bytes.size(), UserRecord::kLastDate, 9, "12\xFF" "34");
    WriteNodeHost(dir, 1, caller);
    DoorOptions options;
    options.host_dir = dir.path();
    options.line = DoorOptions::Line::kTelnet;
    options.args = c.args;
    options.env = c.env;
    DoorProcess door(options);
    ExpectScreenAndPauseOnTheSocket(door, c.name);
    const std::string bytes = door.CallerBytes();
    EXPECT_EQ(Count(bytes, "\xFF"), 1) << c.name;
    EXPECT_NE(bytes.find("12\xFF" "34"), std::string::npos) << c.name;
    EXPECT_NE(door.StderrBytes().find("a raw socket, protocol raw"), std::string::npos) << door.StderrBytes();
  }
}

// ENiGMA½'s `io: socket`: the door connects back to the host's port and the
// connection is the caller's line, raw.
TEST(HostLaunchTest, TheDoorConnectsBackToTheHost) {
  DoorDir host("DOOR32.SYS", Door32Text(2, 0, 5));
  LoopbackListener listener;
  ASSERT_GT(listener.port(), 0);
  DoorOptions options;
  options.cwd = host.dir.path();
  options.close_keys = false;
  options.args = {"--connect", "127.0.0.1:" + std::to_string(listener.port()), "--dropfile",
                  host.Path("DOOR32.SYS"), "--node", "5"};
  DoorProcess door(options);
  const int caller = listener.Accept(kPatientMs);
  ASSERT_GE(caller, 0) << door.StderrBytes();
  const std::string screen = ReadUntil(caller, kPausePrompt, kPatientMs);
  EXPECT_NE(screen.find(kPausePrompt), std::string::npos) << screen << door.StderrBytes();
  EXPECT_NE(screen.find("Security Lv"), std::string::npos);
  EXPECT_EQ(screen.find('\xFF'), std::string::npos);  // no telnet byte
  WriteAll(caller, "\r");
  EXPECT_EQ(door.Wait(), 0) << door.StderrBytes();
  EXPECT_NE(door.StderrBytes().find("a connection to 127.0.0.1 port " + std::to_string(listener.port())),
            std::string::npos) << door.StderrBytes();
  ::close(caller);

  // No host listening: the line cannot be opened.
  DoorOptions refused = options;
  refused.close_keys = true;
  refused.args[1] = "127.0.0.1:" + std::to_string(listener.port());
  listener.Close();
  DoorProcess alone(refused);
  EXPECT_EQ(alone.Wait(), 134);
  EXPECT_NE(alone.StderrBytes().find("cannot be connected to: Connection refused"), std::string::npos)
      << alone.StderrBytes();
}

// systemd's Accept=yes (and inetd, socat): the caller's socket is stdin and stdout,
// the node from the unit's instance.
TEST(HostLaunchTest, ASocketOnStdinAndStdout) {
  TempDir dir;
  WriteNodeHost(dir, 2, FossilCaller());
  DoorOptions options;
  options.host_dir = dir.path();
  options.line = DoorOptions::Line::kStdioSocket;
  options.no_terminal = true;
  options.args = {"--node", "2", "-T"};
  options.env = {{"TALLYON_LINE_FD", "0"}};
  DoorProcess door(options);
  ExpectScreenAndPauseOnTheSocket(door, "systemd");
  EXPECT_EQ(door.CallerBytes().rfind(kTelnetOffer, 0), 0u);
  EXPECT_EQ(dir.ReadFile("PCEDOOR.DA2"), Bytes(FossilCaller()));
  EXPECT_TRUE(StartLineNamesNode(door, 2));
}

// A drop file whose line disagrees with the one the host hands over is named on
// stderr with what to do: a COM port with the caller on a stdin socket takes the
// socket; a local drop file with the caller on a socket or pipes runs locally.
TEST(HostLaunchTest, ADropFileThatDisagreesWithTheLineSaysSo) {
  struct Case {
    const char* name;
    const char* file_name;
    std::string text;
    bool socket;  // stdin and stdout a socket; else pipes
    std::string said;
  };
  const Case cases[] = {
      {"COM1: and a socket", "DOOR.SYS", DoorSysText("COM1:"), true,
       "says COM1, but TALLYON_COM1 is not set and stdin is a socket: the caller's line is the "
       "socket on stdin (set TALLYON_COM1 to use a serial device for COM1)"},
      {"comm type 0 and a socket", "DOOR32.SYS", Door32Text(0, 0, 1), true,
       "says comm type 0 (local), but stdin is a socket: the door runs locally; if the caller "
       "is on it, have the host write comm type 2 and handle 0"},
      {"comm type 0 and pipes", "DOOR32.SYS", Door32Text(0, 0, 1), false,
       "says comm type 0 (local), but stdin is a pipe and so is stdout: the door runs locally; "
       "if the caller is on them, have the host write comm type 1 and handle 0"},
      {"COM0: and pipes", "DOOR.SYS", DoorSysText("COM0:"), false,
       "says COM0 (local), but stdin is a pipe and so is stdout: the door runs locally; if the "
       "caller is on them, have the host write COM1: and set TALLYON_LINE_FD=0"},
  };
  for (const Case& c : cases) {
    DoorDir host(c.file_name, c.text);
    DoorOptions options = PipeHost(host, {"--dropfile", host.Path(c.file_name)});
    if (c.socket) options.line = DoorOptions::Line::kStdioSocket;
    DoorProcess door(options);
    if (c.socket) {
      ASSERT_TRUE(door.WaitForCaller(kPausePrompt)) << c.name << door.StderrBytes();
      door.SendCaller("\r");
    } else {
      ASSERT_TRUE(door.WaitForStdout(kPausePrompt)) << c.name << door.StderrBytes();
      door.SendKeys("\r");
    }
    EXPECT_EQ(door.Wait(), 0) << c.name;
    if (c.socket) {
      EXPECT_EQ(Count(door.CallerBytes(), kPausePrompt), 1) << c.name;
    }
    EXPECT_NE(door.StderrBytes().find(c.said), std::string::npos) << c.name << "\n" << door.StderrBytes();
  }
}

// A mistyped command line says what is wrong and how the door is run, and starts no
// session; `--nodes` with no door running says so.
TEST(HostLaunchTest, AWrongCommandLineExitsTwoWithoutASession) {
  struct Case {
    std::vector<std::string> args;
    const char* wrong;
  };
  const Case cases[] = {
      {{"--dropfle", "x"}, "unknown option \"--dropfle\""},
      {{"-N1", "--bogus"}, "unknown option \"--bogus\""},
      {{"--node", "0"}, "--node \"0\": the node number is 1 to 255"},
      {{"--node", "256"}, "--node \"256\": the node number is 1 to 255"},
      {{"--node=4x"}, "--node \"4x\": the node number is 1 to 255"},
      {{"--dropfile"}, "--dropfile needs a value"},
      {{"--line", "ssh"}, "--line \"ssh\": telnet or raw"},
      {{"--connect", "localhost"}, "--connect \"localhost\": HOST:PORT, the port 1 to 65535"},
      {{"--nodes", "--jsn"}, "--nodes takes --json at most"},
      {{"--attach", "3", "x"}, "--attach takes one node number or socket name at most"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    DoorOptions options;
    options.host_dir = dir.path();
    options.args = c.args;
    DoorProcess door(options);
    EXPECT_EQ(door.Wait(), 2) << c.wrong;
    EXPECT_EQ(door.StdoutBytes(), "") << c.wrong;
    const std::string err = door.StderrBytes();
    EXPECT_EQ(err.rfind(std::string("tallyon: ") + c.wrong + "\nUsage: tallyon ", 0), 0u) << err;
    EXPECT_EQ(err.find(" start: "), std::string::npos) << err;
  }
  DoorOptions nodes;
  nodes.args = {"--nodes"};
  DoorProcess none(nodes);
  EXPECT_EQ(none.Wait(), 0);
  EXPECT_EQ(none.StdoutBytes(), "");
  EXPECT_NE(none.StderrBytes().find("tallyon: no door is running"), std::string::npos) << none.StderrBytes();
}

}  // namespace
}  // namespace tallyon::testing

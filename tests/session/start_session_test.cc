#include "session/drop_file.h"
#include "session/start_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "program/end_session.h"
#include "platform/port_test_helpers.h"
#include "support/fakes.h"
#include "support/host_dir.h"

namespace tallyon {
namespace {

using testing::FakeDoor;
using testing::FakeSerialPort;
using testing::TempDir;

// The last port a test door made, and what the next one reports at open.
FakeSerialPort* g_last_port = nullptr;
OpenStatus g_open_status = OpenStatus::kOk;
bool g_carrier = true;

std::unique_ptr<SerialPort> MakeFakePort(const LineSettings&) {
  auto port = std::make_unique<FakeSerialPort>();
  port->open_status = g_open_status;
  port->carrier = g_carrier;
  g_last_port = port.get();
  return port;
}

class StartSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_last_port = nullptr;
    g_open_status = OpenStatus::kOk;
    g_carrier = true;
  }
  // Runs StartSession; the level it ended with, or nothing when it returned.
  std::optional<int> Start(FakeDoor& f, std::vector<std::string> args) {
    f.door.launch.switches = std::move(args);
    f.door.launch.host_dir = host_dir_;
    f.door.platform.make_uart = MakeFakePort;
    f.door.platform.make_fossil = MakeFakePort;
    try {
      StartSession(f.door);
    } catch (const EndOfRun& end) {
      return end.level;
    }
    return std::nullopt;
  }

  std::string host_dir_;  // PCEXPRESS
};

TEST_F(StartSessionTest, CommandLineSelectsTheNodeOrEndsWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> level;
    int node;
  };
  const Case cases[] = {
      {{}, std::nullopt, 0},
      {{"-N5"}, std::nullopt, 5},
      {{"/N5"}, std::nullopt, 5},
      {{"-n5"}, std::nullopt, 5},
      {{"/n7"}, std::nullopt, 7},
      {{"-N"}, std::nullopt, 0},
      {{"-Nx"}, std::nullopt, 0},
      {{"-X"}, std::nullopt, 0},
      {{"-N12"}, 2, 0},
      {{"X"}, 2, 0},
      {{"5"}, 2, 0},
      {{"-"}, 2, 0},
      {{"-N3", "-"}, 2, 3},
      {{"-N12", "-?"}, 2, 0},
      {{"-?", "-N12"}, 0, 0},
      {{"-A", "-?"}, 0, 0},
  };
  for (const Case& c : cases) {
    FakeDoor f;
    std::optional<int> level = Start(f, c.args);
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(level, c.level) << shown;
    EXPECT_EQ(f.door.session.Node, c.node) << shown;
  }
}

TEST_F(StartSessionTest, HelpAndErrorTextsGoToTheLocalConsoleOnly) {
  FakeDoor help;
  ASSERT_EQ(Start(help, {"-?"}), 0);
  EXPECT_NE(help.screen.stream.find(" -T  Time limit override switch\r\n"), std::string::npos);
  FakeDoor error;
  ASSERT_EQ(Start(error, {"-N12"}), 2);
  EXPECT_NE(error.screen.stream.find(
                "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9\r\n"),
            std::string::npos);
}

TEST_F(StartSessionTest, HostDirGetsOneTrailingSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/pce", "/srv/pce/"}, {"/srv/pce/", "/srv/pce/"}, {"", ""}};
  for (const auto& [value, dir] : cases) {
    host_dir_ = value;
    FakeDoor f;
    Start(f, {});
    EXPECT_EQ(f.door.session.HostDir, dir) << value;
  }
  host_dir_.clear();
  FakeDoor unset;
  Start(unset, {});
  EXPECT_EQ(unset.door.session.HostDir, "");
}

TEST_F(StartSessionTest, RemoteCallerOpensTheLineWithItsSettings) {
  TempDir host;
  testing::WriteNodeFiles(host, 2, testing::RemoteCaller(3), testing::PlainConfig());
  host_dir_ = host.path();
  FakeDoor f;
  ASSERT_EQ(Start(f, {"-N2"}), std::nullopt);
  ASSERT_NE(g_last_port, nullptr);
  EXPECT_TRUE(f.door.session.UserLoaded);
  EXPECT_TRUE(f.door.session.ConfigLoaded);
  EXPECT_FALSE(f.door.session.Local);
  EXPECT_TRUE(f.door.session.Ansi);
  EXPECT_TRUE(f.door.session.CarrierCheck);
  EXPECT_EQ(f.door.session.TimeLimit, 60);
  EXPECT_EQ(g_last_port->opened_com, 3);
  EXPECT_TRUE(g_last_port->dtr);
  EXPECT_TRUE(g_last_port->rts);
  EXPECT_TRUE(g_last_port->keep_lines);
  EXPECT_EQ(g_last_port->flow_full, 4000u);
  EXPECT_EQ(g_last_port->flow_resume, 500u);
  EXPECT_TRUE(f.door.session.PortIsUart);
}

TEST_F(StartSessionTest, SecondPassOverridesTheRecord) {
  TempDir host;
  testing::WriteNodeFiles(host, 0, testing::RemoteCaller(), testing::PlainConfig());
  host_dir_ = host.path();
  FakeDoor f;
  ASSERT_EQ(Start(f, {"-A", "-L", "-T", "-Q"}), std::nullopt);
  EXPECT_FALSE(f.door.session.Ansi);
  EXPECT_TRUE(f.door.session.Local);
  EXPECT_FALSE(f.door.session.TimeLimitOn);
  EXPECT_TRUE(f.door.session.Quiet);
  EXPECT_FALSE(f.door.session.CarrierCheck);
  EXPECT_EQ(g_last_port, nullptr);  // local: the line is never opened
}

TEST_F(StartSessionTest, MissingConfigMeansLocalModeAndDefaultColours) {
  TempDir host;
  host.WriteFile("PCEDOOR.DA0", testing::Bytes(testing::RemoteCaller()));
  host_dir_ = host.path();
  FakeDoor f;
  ASSERT_EQ(Start(f, {}), std::nullopt);
  EXPECT_TRUE(f.door.session.Local);
  EXPECT_EQ(g_last_port, nullptr);
  EXPECT_EQ(f.door.config.HostColour(2), "\x1b[0;1;34m");
  EXPECT_EQ(f.door.config.CallerChatColour(), "\x1b[0;1;36m");
}

// A node file that opens but cannot be read (an I/O error; here the door's own
// memory behind a sysop's symlink) is not taken for a record of zeros, which the end
// would write over the host's: the run goes on without it, and the log says why.
TEST_F(StartSessionTest, ANodeFileThatCannotBeReadIsNotTakenAsRead) {
  struct Case {
    const char* file;
    bool DoorSession::*loaded;
  } cases[] = {{"PCEDOOR.DA2", &DoorSession::UserLoaded}, {"EXPRESS.CF2", &DoorSession::ConfigLoaded}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir host;
    testing::WriteNodeFiles(host, 2, testing::RemoteCaller(3), testing::PlainConfig());
    const std::string path = host.path() + c.file;
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink("/proc/self/mem", path.c_str()), 0);
    host_dir_ = host.path();
    FakeDoor f;
    Start(f, {"-N2"});
    EXPECT_FALSE(f.door.session.*c.loaded);
    const auto& logged = testing::LoggedLines();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& line) {
      return line.find(path + ": cannot be read: Input/output error") != std::string::npos;
    })) << ::testing::PrintToString(logged);
  }
}

TEST_F(StartSessionTest, LineOpenFailuresEndWithTheirLevels) {
  struct Case {
    OpenStatus status;
    bool carrier;
    std::vector<std::string> args;
    int level;
    const char* text;
  };
  const Case cases[] = {
      {OpenStatus::kOutOfMemory, true, {}, 8, "\r\nFailed to open port...\a\r\nError code: 8\r\n"},
      {OpenStatus::kBusy, true, {}, 84, "\r\nFailed to open port...\a\r\nError code: 84\r\n"},
      {OpenStatus::kNoFossil, true, {}, 134, "\r\nFailed to open port...\a\r\nError code: 134\r\n"},
      {OpenStatus::kNoUart, true, {}, 202, "\r\nFailed to open port...\a\r\nError code: 202\r\n"},
      {OpenStatus::kOk, false, {}, 99, "\r\nNo carrier...\a\r\nError code: 99\r\n"},
  };
  for (const Case& c : cases) {
    TempDir host;
    testing::WriteNodeFiles(host, 0, testing::RemoteCaller(), testing::PlainConfig());
    host_dir_ = host.path();
    g_open_status = c.status;
    g_carrier = c.carrier;
    FakeDoor f;
    EXPECT_EQ(Start(f, c.args), c.level);
    EXPECT_EQ(f.screen.stream, c.text);
  }
}

TEST_F(StartSessionTest, NoCarrierCheckingKeepsTheLineOpenWithoutCarrier) {
  TempDir host;
  testing::WriteNodeFiles(host, 0, testing::RemoteCaller(), testing::PlainConfig());
  host_dir_ = host.path();
  g_carrier = false;
  FakeDoor f;
  EXPECT_EQ(Start(f, {"-C"}), std::nullopt);
  EXPECT_FALSE(f.door.session.CarrierCheck);
  ASSERT_NE(g_last_port, nullptr);
  EXPECT_TRUE(g_last_port->open);
}

// --node wins over -N and over the drop file's node; without a drop file it names
// the node files.
TEST_F(StartSessionTest, TheLaunchNodeWinsOverTheSwitchAndTheDropFile) {
  TempDir host;
  testing::WriteNodeFiles(host, 12, testing::LocalCaller(), testing::PlainConfig());
  host.WriteFile("door32.sys", testing::Door32Text(0, 0, 3));
  host_dir_ = host.path();
  FakeDoor from_files;
  from_files.door.launch.node = 12;
  EXPECT_EQ(Start(from_files, {"-N5"}), std::nullopt);
  EXPECT_EQ(from_files.door.session.Node, 12);
  EXPECT_TRUE(from_files.door.session.UserLoaded);
  FakeDoor dropped;
  dropped.door.launch.node = 12;
  dropped.door.launch.drop_file = ReadDropFile(host.path() + "door32.sys");
  EXPECT_EQ(Start(dropped, {}), std::nullopt);
  EXPECT_EQ(dropped.door.session.Node, 12);
  FakeDoor file_node;
  file_node.door.launch.drop_file = ReadDropFile(host.path() + "door32.sys");
  EXPECT_EQ(Start(file_node, {"-N5"}), std::nullopt);
  EXPECT_EQ(file_node.door.session.Node, 3);
}

// A drop file's COM port while the caller is on a socket on stdin: the socket, unless
// the launch names a device for the port or a descriptor.
TEST_F(StartSessionTest, AComPortWithTheCallerOnAStdinSocketTakesTheSocket) {
  TempDir host;
  host.WriteFile("DOOR.SYS", testing::DoorSysText("COM2:"));
  host_dir_ = host.path();
  struct Case {
    const char* name;
    StreamKind stdin_kind;
    std::string com2;
    int handed_fd;
    bool uart;
    int taken_fd;
    bool told;
  };
  const Case cases[] = {
      {"stdin a socket", StreamKind::kSocket, "", -1, false, 0, true},
      {"stdin a pipe", StreamKind::kPipe, "", -1, true, -1, false},
      {"TALLYON_COM2 set", StreamKind::kSocket, "/dev/ttyUSB1", -1, true, -1, false},
      {"TALLYON_LINE_FD set", StreamKind::kSocket, "", 7, false, -1, false},
  };
  for (const Case& c : cases) {
    FakeDoor f;
    f.door.launch.drop_file = ReadDropFile(host.path() + "DOOR.SYS");
    f.door.launch.stdin_kind = c.stdin_kind;
    f.door.launch.line.com_devices[2] = c.com2;
    if (c.handed_fd >= 0) f.door.launch.line = testing::HandedFdSettings(c.handed_fd);
    g_last_port = nullptr;
    EXPECT_EQ(Start(f, {}), std::nullopt) << c.name;
    EXPECT_EQ(f.door.session.PortIsUart, c.uart) << c.name;
    ASSERT_NE(g_last_port, nullptr) << c.name;
    EXPECT_EQ(g_last_port->taken_fd, c.taken_fd) << c.name;
    EXPECT_EQ(HandedOverLineFd(f.door.launch), c.handed_fd >= 0 ? c.handed_fd : c.taken_fd) << c.name;
    bool told = false;
    for (const std::string& line : testing::LoggedLines()) {
      told = told || line.find("the caller's line is the socket on stdin") != std::string::npos;
    }
    EXPECT_EQ(told, c.told) << c.name;
  }
}

// A host that waits for the door to connect back: the connection is the line, even
// for a caller the records call local.
TEST_F(StartSessionTest, AConnectionToMakeIsTheCallersLine) {
  TempDir host;
  testing::WriteNodeFiles(host, 1, testing::LocalCaller(), testing::PlainConfig());
  host_dir_ = host.path();
  FakeDoor f;
  f.door.launch.line.connect_host = "127.0.0.1";
  f.door.launch.line.connect_port = "2323";
  EXPECT_EQ(Start(f, {"-N1"}), std::nullopt);
  EXPECT_FALSE(f.door.session.Local);
  EXPECT_FALSE(f.door.session.PortIsUart);
  EXPECT_EQ(HandedOverLineFd(f.door.launch), -1);
  FakeDoor local;
  local.door.launch.line.connect_host = "127.0.0.1";
  local.door.launch.line.connect_port = "2323";
  EXPECT_EQ(Start(local, {"-N1", "-L"}), std::nullopt);  // -L still wins
  EXPECT_TRUE(local.door.session.Local);
}

TEST_F(StartSessionTest, FossilDriverForPortDriverThree) {
  TempDir host;
  testing::WriteNodeFiles(host, 0, testing::FossilCaller(), testing::PlainConfig());
  host_dir_ = host.path();
  FakeDoor f;
  f.door.platform.make_uart = [](const LineSettings&) -> std::unique_ptr<SerialPort> { return nullptr; };
  f.door.launch.host_dir = host_dir_;
  f.door.platform.make_fossil = MakeFakePort;
  StartSession(f.door);
  EXPECT_FALSE(f.door.session.PortIsUart);
  EXPECT_NE(g_last_port, nullptr);
}

}  // namespace
}  // namespace tallyon

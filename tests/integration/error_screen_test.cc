// The run-time error screen through the real door: a host file shorter than its
// record, a carrier gone before the screen, and the fatal signals, with the caller's
// bytes, the sysop's stream, the exit code and the node files compared exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/door_process.h"
#include "support/expected_error_screen.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

// A remote caller on node 1 with ANSI, a pausing screen and every host file.
struct ErrorHost {
  TempDir dir;
  ErrorHost() {
    WriteNodeFiles(dir, 1, RemoteCaller(1), PlainConfig());
    dir.WriteFile("TALLYON.INI", PausingIni());
    dir.WriteFile("BBS.DAT", std::string(131, '\0'));
    dir.WriteFile("PROTOCOL.CFG", std::string(380, '\0'));
    dir.WriteFile("CONFER.CFG", std::string(718, '\0'));
  }
  DoorOptions Options(std::vector<std::pair<std::string, std::string>> env = {}) const {
    DoorOptions options;
    options.args = {"-N1", "-T"};
    options.host_dir = dir.path();
    options.line = DoorOptions::Line::kPty;
    options.env = std::move(env);
    return options;
  }
};

const std::string kReadError = "  I/O ERROR: Disk read error, read past eof on Typed File";

TEST(ErrorScreenRunTest, AShortBbsDatShowsTheScreenAndEndsWithZero) {
  ErrorHost host;
  host.dir.WriteFile("BBS.DAT", std::string(100, '\x01'));
  const std::string user = host.dir.ReadFile("PCEDOOR.DA1");
  const std::string config = host.dir.ReadFile("EXPRESS.CF1");
  DoorProcess door(host.Options());
  EXPECT_EQ(door.Wait(), 0);
  const std::string screen = ExpectedErrorScreen(DoorBinaryPath(), true, kReadError);
  EXPECT_EQ(door.CallerBytes(), screen);
  EXPECT_EQ(door.StdoutBytes(), screen + "Run-time error 100: BBS.DAT: read past the end\r\n");
  EXPECT_EQ(host.dir.ReadFile("PCEDOOR.DA1"), user);  // -T: written back as read
  EXPECT_EQ(host.dir.ReadFile("EXPRESS.CF1"), config);
}

// TALLYON.INI as a named pipe: the test hangs up while the door waits to read it, and
// BBS.DAT, read next, is short. The records are already back when the screen finds
// the carrier gone.
TEST(ErrorScreenRunTest, ACarrierGoneBeforeTheScreenEndsWithNinetyNine) {
  ErrorHost host;
  host.dir.WriteFile("BBS.DAT", "short");
  const std::string user = host.dir.ReadFile("PCEDOOR.DA1");
  const std::string ini = host.dir.path() + "TALLYON.INI";
  ASSERT_EQ(::unlink(ini.c_str()), 0);
  ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
  DoorProcess door(host.Options());
  int fd = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
    fd = ::open(ini.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO until the door opens it
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(fd, 0) << door.StdoutBytes();
  door.HangUpCaller();
  const std::string text = PausingIni();
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  EXPECT_EQ(door.Wait(), 99);
  EXPECT_EQ(door.CallerBytes(), "");
  EXPECT_EQ(door.StdoutBytes(), "No carrier..., Exiting with error level 99.\r\n");
  EXPECT_EQ(host.dir.ReadFile("PCEDOOR.DA1"), user);
}

// A fault stops the door after its start: the prepared screen reaches the caller and
// the sysop's stream, the door ends with 0, and the node files stay as the host wrote
// them. They are shorter than their records, so any write-back would show.
TEST(ErrorScreenRunTest, FatalSignalsShowTheScreenAndLeaveTheRecordsAlone) {
  struct Case {
    const char* fault;
    const char* error_line;
  };
  const Case cases[] = {
      {"segv", "  FATAL ERROR: Bad pointer operation"},
      {"bus", "  FATAL ERROR: Bad pointer operation"},
      {"ill", "  FATAL ERROR: Bad floating point operation"},
      {"fpe", "  FATAL ERROR: Division by zero"},
  };
  for (const Case& c : cases) {
    ErrorHost host;
    const std::string user = Bytes(RemoteCaller(1)).substr(0, 1400);
    const std::string config = Bytes(PlainConfig()).substr(0, 6000);
    host.dir.WriteFile("PCEDOOR.DA1", user);
    host.dir.WriteFile("EXPRESS.CF1", config);
    DoorProcess door(host.Options({{"TALLYON_TEST_FAULT", c.fault}}));
    EXPECT_EQ(door.Wait(), 0) << c.fault;
    const std::string screen = ExpectedErrorScreen(DoorBinaryPath(), true, c.error_line);
    EXPECT_EQ(door.CallerBytes(), screen) << c.fault;
    const std::string out = door.StdoutBytes();
    ASSERT_GE(out.size(), screen.size()) << c.fault << "\n" << out;
    EXPECT_EQ(out.substr(out.size() - screen.size()), screen) << c.fault;
    EXPECT_EQ(host.dir.ReadFile("PCEDOOR.DA1"), user) << c.fault;
    EXPECT_EQ(host.dir.ReadFile("EXPRESS.CF1"), config) << c.fault;
  }
}

}  // namespace
}  // namespace tallyon::testing

#include "program/end_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>

#include <chrono>
#include <thread>

#include "failure/error_screen.h"
#include "platform/program_path.h"
#include "session/drop_file.h"
#include "session/start_session.h"
#include "support/fakes.h"
#include "support/host_dir.h"

namespace tallyon {
namespace {

using testing::FakeDoor;
using testing::TempDir;

std::unique_ptr<SerialPort> MakeFakePort(const LineSettings&) { return std::make_unique<testing::FakeSerialPort>(); }

class EndSessionTest : public ::testing::Test {
 protected:
  void Start(FakeDoor& f, std::vector<std::string> args = {}) {
    f.door.launch.switches = std::move(args);
    f.door.launch.host_dir = host.path();
    f.door.platform.make_uart = MakeFakePort;
    f.door.platform.make_fossil = MakeFakePort;
    f.clock.time = {10, 0, 0, 0};
    StartSession(f.door);
  }

  TempDir host;
};

TEST_F(EndSessionTest, WritesBothRecordsBackWithTheMinutesLeft) {
  UserRecord user = testing::RemoteCaller();
  NodeConfig config = testing::PlainConfig();
  testing::WriteNodeFiles(host, 0, user, config);
  FakeDoor f;
  Start(f);
  f.clock.time = {10, 25, 0, 0};  // 25 of 60 minutes used
  EXPECT_EQ(EndSession(f.door, 0, std::nullopt), 0);
  UserRecord expected = user;
  expected.SetMinutesLeft(35);
  EXPECT_EQ(host.ReadFile("PCEDOOR.DA0"), testing::Bytes(expected));
  EXPECT_EQ(host.ReadFile("EXPRESS.CF0"), testing::Bytes(config));
  EXPECT_FALSE(f.line().IsOpen());
}

TEST_F(EndSessionTest, NoTimeLimitWriteBackKeepsTheMinutesAsRead) {
  UserRecord user = testing::RemoteCaller();
  PutWord(user.bytes.data(), UserRecord::kMinutesLeft, 65535);  // -1
  testing::WriteNodeFiles(host, 0, user, testing::PlainConfig());
  FakeDoor f;
  Start(f, {"-T"});
  EXPECT_EQ(f.door.session.TimeLimit, -1);
  f.clock.time = {11, 0, 0, 0};
  EndSession(f.door, 0, std::nullopt);
  EXPECT_EQ(host.ReadFile("PCEDOOR.DA0"), testing::Bytes(user));
}

TEST_F(EndSessionTest, TimeUsedUpGoesBackNegative) {
  UserRecord user = testing::RemoteCaller();
  PutWord(user.bytes.data(), UserRecord::kMinutesLeft, 0);
  testing::WriteNodeFiles(host, 0, user, testing::PlainConfig());
  FakeDoor f;
  Start(f);
  f.clock.time = {10, 5, 0, 0};
  EndSession(f.door, 0, std::nullopt);
  EXPECT_EQ(testing::UserRecordIn(host, 0).MinutesLeft(), -5);
}

TEST_F(EndSessionTest, MissingConfigIsNotCreated) {
  host.WriteFile("PCEDOOR.DA0", testing::Bytes(testing::LocalCaller()));
  FakeDoor f;
  Start(f);
  EndSession(f.door, 0, std::nullopt);
  EXPECT_FALSE(host.Exists("EXPRESS.CF0"));
  EXPECT_EQ(host.ReadFile("PCEDOOR.DA0").size(), kUserRecordSize);
}

TEST_F(EndSessionTest, OversizedAndShortFilesKeepWhatTheyHeld) {
  std::string big = testing::Bytes(testing::LocalCaller()) + std::string(300, '\x42');
  host.WriteFile("PCEDOOR.DA0", big);
  std::string short_config = testing::Bytes(testing::PlainConfig()).substr(0, 2000);
  host.WriteFile("EXPRESS.CF0", short_config);
  FakeDoor f;
  Start(f, {"-T"});
  EXPECT_NE(f.screen.stream.find("EXPRESS.CF0 holds 2000 of 15211 bytes"), std::string::npos);
  EndSession(f.door, 0, std::nullopt);
  EXPECT_EQ(host.ReadFile("PCEDOOR.DA0"), big);
  std::string config = host.ReadFile("EXPRESS.CF0");
  ASSERT_EQ(config.size(), kNodeConfigSize);
  EXPECT_EQ(config.substr(0, 2000), short_config);
  EXPECT_EQ(config.substr(2000), std::string(kNodeConfigSize - 2000, '\0'));
}

TEST_F(EndSessionTest, ARecordHeldByAnotherIsNotWrittenButAShortHoldIsWaitedFor) {
  UserRecord user = testing::LocalCaller();
  testing::WriteNodeFiles(host, 0, user, testing::PlainConfig());
  std::string before = host.ReadFile("PCEDOOR.DA0");
  {
    FakeDoor f;
    Start(f);
    RecordFile holder;  // an open file description of its own: its lock conflicts
    ASSERT_TRUE(holder.OpenOnce(host.path() + "PCEDOOR.DA0", RecordFile::Access::kRead,
                                ShareMode::kDenyWrite));
    f.clock.time = {10, 30, 0, 0};
    EndSession(f.door, 0, std::nullopt);
    EXPECT_EQ(host.ReadFile("PCEDOOR.DA0"), before);
    EXPECT_NE(f.screen.stream.find("PCEDOOR.DA0 could not be opened; not written back."),
              std::string::npos);
  }
  {
    FakeDoor f;
    Start(f);
    auto holder = std::make_unique<RecordFile>();
    ASSERT_TRUE(holder->OpenOnce(host.path() + "PCEDOOR.DA0", RecordFile::Access::kRead,
                                 ShareMode::kDenyWrite));
    // The host lets go while the door waits between its attempts.
    int pauses = 0;
    f.clock.on_delay = [&] {
      if (++pauses == 6) holder.reset();
    };
    f.clock.time = {10, 30, 0, 0};
    EndSession(f.door, 0, std::nullopt);
    EXPECT_EQ(pauses, 6);
    UserRecord expected = user;
    expected.SetMinutesLeft(30);
    EXPECT_EQ(host.ReadFile("PCEDOOR.DA0"), testing::Bytes(expected));
  }
}

TEST_F(EndSessionTest, RunTimeErrorShowsTheScreenAfterTheWriteBackAndEndsWithZero) {
  testing::WriteNodeFiles(host, 0, testing::RemoteCaller(), testing::PlainConfig());
  FakeDoor f;
  Start(f, {"-T"});
  ASSERT_TRUE(f.door.session.Ansi);
  int level = EndSession(f.door, 100, RunTimeError{100, "BBS.DAT: read past the end"});
  EXPECT_EQ(level, 0);
  const std::string screen = ErrorScreenBytes(ProgramPath(), true, 100);
  EXPECT_EQ(f.line().sent, screen);
  EXPECT_FALSE(f.line().IsOpen());
  // The sysop sees the screen, then what failed.
  EXPECT_EQ(f.screen.stream, screen + "Run-time error 100: BBS.DAT: read past the end\r\n");
  EXPECT_EQ(host.ReadFile("PCEDOOR.DA0"), testing::Bytes(testing::RemoteCaller()));
}

// A failed write-back ends the run with 101 after the screen, and the file keeps the
// bytes it had: a short write is undone, and a file the write made longer is cut back.
TEST_F(EndSessionTest, AFailedWriteBackEndsWith101KeepsTheOldBytesAndTheOtherRecordGoesBack) {
  const std::string full = testing::Bytes(testing::PlainConfig());
  struct {
    const char* name;
    std::string config_file;
    rlim_t limit;        // bytes a file may hold
    bool user_written;   // the caller record (1704 bytes) fits
  } cases[] = {
      {"a whole record", full, 4096, true},
      {"a file shorter than the record", full.substr(0, 2000), 4096, true},
      {"both fail: the changed caller record keeps its old bytes", full, 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserRecord user = testing::RemoteCaller();
    testing::WriteNodeFiles(host, 0, user, testing::PlainConfig());
    host.WriteFile("EXPRESS.CF0", c.config_file + "");
    FakeDoor f;
    Start(f);
    std::string config_path = host.path() + "EXPRESS.CF0";
    f.clock.time = {10, 20, 0, 0};
    const std::string user_before = host.ReadFile("PCEDOOR.DA0");
    // The node configuration (15211 bytes) never fits.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = c.limit;
    auto saved_xfsz = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int level = EndSession(f.door, 0, std::nullopt);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_xfsz);
    EXPECT_EQ(level, 101);
    EXPECT_EQ(f.line().sent, ErrorScreenBytes(ProgramPath(), true, 101));
    // The first failure is the one reported.
    const std::string failed = c.user_written ? config_path : host.path() + "PCEDOOR.DA0";
    EXPECT_NE(f.screen.stream.find("Run-time error 101: " + failed + ": write failed"),
              std::string::npos);
    EXPECT_FALSE(f.line().IsOpen());
    EXPECT_TRUE(host.ReadFile("EXPRESS.CF0") == c.config_file);
    UserRecord expected = user;
    expected.SetMinutesLeft(40);
    ASSERT_NE(testing::Bytes(expected), user_before);
    EXPECT_EQ(host.ReadFile("PCEDOOR.DA0"), c.user_written ? testing::Bytes(expected) : user_before);
  }
}

TEST_F(EndSessionTest, ACarrierGoneAtTheScreenEndsWithNinetyNineAndLeavesTheRest) {
  testing::WriteNodeFiles(host, 0, testing::RemoteCaller(), testing::PlainConfig());
  FakeDoor f;
  Start(f, {"-T"});
  f.line().carrier = false;
  EXPECT_EQ(EndSession(f.door, 100, RunTimeError{100, "BBS.DAT: read past the end"}), 99);
  EXPECT_EQ(f.line().sent, "");
  EXPECT_TRUE(f.line().IsOpen());  // closed by the process's end, not here
  EXPECT_EQ(f.screen.stream, "No carrier..., Exiting with error level 99.\r\n");
  EXPECT_EQ(host.ReadFile("PCEDOOR.DA0"), testing::Bytes(testing::RemoteCaller()));
}

TEST_F(EndSessionTest, EndsWithALevelShowNoScreen) {
  testing::WriteNodeFiles(host, 0, testing::RemoteCaller(), testing::PlainConfig());
  for (int level : {0, 1, 99, 255}) {
    FakeDoor f;
    Start(f, {"-T"});
    EXPECT_EQ(EndSession(f.door, level, std::nullopt), level);
    EXPECT_EQ(f.line().sent, "") << level;
  }
}

}  // namespace
}  // namespace tallyon

namespace tallyon {
namespace {

// A caller from a drop file: the sysop's changes hold for the call, and nothing is
// written back, not even over node files of the same node that lie about.
TEST_F(EndSessionTest, ADropFileCallerIsNeverWrittenBack) {
  UserRecord user = testing::RemoteCaller();
  NodeConfig config = testing::PlainConfig();
  testing::WriteNodeFiles(host, 2, user, config);
  host.WriteFile("door32.sys", "2\r\n5\r\n0\r\nBBS\r\n1\r\nA CALLER\r\n\r\n50\r\n30\r\n1\r\n2\r\n");
  FakeDoor f;
  f.door.launch.drop_file = ReadDropFile(host.path() + "door32.sys");
  Start(f);
  EXPECT_TRUE(f.door.session.FromDropFile);
  EXPECT_EQ(f.door.session.Node, 2);
  EXPECT_FALSE(f.door.session.Local);
  EXPECT_TRUE(f.line().IsOpen());  // the line without a node configuration
  EXPECT_EQ(f.door.config.HostColour(1), "\x1b[0;37m");
  EXPECT_EQ(f.door.config.BoardName(), "BBS");
  f.door.user.SetSecurityLevel(55);
  f.clock.time = {10, 20, 0, 0};
  EndSession(f.door, 0, std::nullopt);
  EXPECT_EQ(host.ReadFile("PCEDOOR.DA2"), testing::Bytes(user));
  EXPECT_EQ(host.ReadFile("EXPRESS.CF2"), testing::Bytes(config));
  EXPECT_EQ(host.ReadFile("door32.sys").substr(0, 2), "2\r");
  EXPECT_FALSE(host.Exists("PCEDOOR.DA0"));
  EXPECT_FALSE(f.line().IsOpen());
}

}  // namespace
}  // namespace tallyon

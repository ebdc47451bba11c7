#include "program/end_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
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

// While it lives, files may hold at most `bytes` (writes past it come up short), with
// SIGXFSZ ignored.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    saved_ok_ = getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    saved_xfsz_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    set_ = saved_ok_ && setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    if (saved_ok_) setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_xfsz_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  bool saved_ok_ = false;
  bool set_ = false;
  void (*saved_xfsz_)(int) = SIG_DFL;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// The offset of the first byte where `a` and `b` differ; the shorter size when one
// is the start of the other.
std::size_t FirstDifference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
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
    bool reaches_change;  // the short write of the caller record reaches the new minutes
  } cases[] = {
      {"a whole record", full, 4096, true, false},
      {"a file shorter than the record", full.substr(0, 2000), 4096, true, false},
      {"both fail: the changed caller record keeps its old bytes", full, 1024, false, false},
      {"both fail: the short write reached the changed minutes, which are put back", full, 1536,
       false, true},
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
    int level = -1;
    {
      // The node configuration (15211 bytes) never fits.
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.set());
      level = EndSession(f.door, 0, std::nullopt);
    }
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
    if (c.reaches_change) {
      ASSERT_LT(FirstDifference(testing::Bytes(expected), user_before), c.limit);
    }
    EXPECT_EQ(host.ReadFile("PCEDOOR.DA0"), c.user_written ? testing::Bytes(expected) : user_before);
  }
}

// A write-back that failed still ends the run with 101 when the carrier is found gone
// at the error screen's first output: the host must not take the file for the new one.
TEST_F(EndSessionTest, AFailedWriteBackWithTheCarrierGoneAtTheScreenEndsWith101) {
  testing::WriteNodeFiles(host, 0, testing::RemoteCaller(), testing::PlainConfig());
  const std::string user_before = host.ReadFile("PCEDOOR.DA0");
  const std::string config_before = host.ReadFile("EXPRESS.CF0");
  for (const bool with_error : {false, true}) {
    SCOPED_TRACE(with_error ? "after a run-time error" : "after a normal end");
    FakeDoor f;
    Start(f);
    f.clock.time = {10, 20, 0, 0};
    f.line().carrier = false;
    int level = -1;
    {
      FileSizeLimit limit(1024);  // neither record fits
      ASSERT_TRUE(limit.set());
      level = with_error ? EndSession(f.door, 100, RunTimeError{100, "BBS.DAT: read past the end"})
                         : EndSession(f.door, 0, std::nullopt);
    }
    EXPECT_EQ(level, 101);
    EXPECT_EQ(f.door.exit_level, 101);
    EXPECT_EQ(f.line().sent, "");
    EXPECT_TRUE(host.ReadFile("PCEDOOR.DA0") == user_before);
    EXPECT_TRUE(host.ReadFile("EXPRESS.CF0") == config_before);
  }
}

// The write-back goes to the file read at the start and to no other: whatever stands
// under the name at the end (another file, a symlink to one, a directory, nothing)
// is left as it is, the run ends with 101 and the host's log says what stands there.
// A symlink the sysop keeps to the node file is followed as at the start.
TEST_F(EndSessionTest, TheWriteBackGoesOnlyToTheFileReadAtTheStart) {
  const std::string other = testing::Bytes(testing::LocalCaller());
  struct Case {
    const char* name;
    std::function<void(TempDir&)> change;  // done to the host's files during the run
    int level;
    const char* logged;  // in the log line for PCEDOOR.DA0; empty: none
  };
  const std::string dir = host.path();
  const Case cases[] = {
      {"another file under the name",
       [&](TempDir& h) {
         ASSERT_EQ(::rename((dir + "PCEDOOR.DA0").c_str(), (dir + "READ").c_str()), 0);
         h.WriteFile("PCEDOOR.DA0", other);
       },
       101, "PCEDOOR.DA0: now names another file than the one read; not written back"},
      {"a symlink to another file",
       [&](TempDir& h) {
         h.WriteFile("OTHER", other);
         ASSERT_EQ(::rename((dir + "PCEDOOR.DA0").c_str(), (dir + "READ").c_str()), 0);
         ASSERT_EQ(::symlink((dir + "OTHER").c_str(), (dir + "PCEDOOR.DA0").c_str()), 0);
       },
       101, "PCEDOOR.DA0: now names another file than the one read; not written back"},
      {"a directory",
       [&](TempDir&) {
         ASSERT_EQ(::rename((dir + "PCEDOOR.DA0").c_str(), (dir + "READ").c_str()), 0);
         ASSERT_EQ(::mkdir((dir + "PCEDOOR.DA0").c_str(), 0700), 0);
       },
       101, "PCEDOOR.DA0: a directory, not a regular file; not written back"},
      {"nothing", [&](TempDir&) { ASSERT_EQ(::unlink((dir + "PCEDOOR.DA0").c_str()), 0); }, 101,
       "PCEDOOR.DA0: No such file or directory; not written back"},
      {"the file read, under another name of it",
       [&](TempDir&) {
         ASSERT_EQ(::rename((dir + "PCEDOOR.DA0").c_str(), (dir + "READ").c_str()), 0);
         ASSERT_EQ(::link((dir + "READ").c_str(), (dir + "PCEDOOR.DA0").c_str()), 0);
       },
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir + "PCEDOOR.DA0");
    std::filesystem::remove_all(dir + "READ");
    std::filesystem::remove_all(dir + "OTHER");
    UserRecord user = testing::RemoteCaller();
    testing::WriteNodeFiles(host, 0, user, testing::PlainConfig());
    FakeDoor f;
    Start(f);
    c.change(host);
    f.clock.time = {10, 20, 0, 0};
    const int level = EndSession(f.door, 0, std::nullopt);
    EXPECT_EQ(level, c.level);
    UserRecord expected = user;
    expected.SetMinutesLeft(40);
    if (c.level == 101) {
      EXPECT_EQ(f.line().sent, ErrorScreenBytes(ProgramPath(), true, 101));
      const auto& log = testing::LoggedLines();
      EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
        return line == dir + c.logged;
      })) << Joined(log);
      EXPECT_TRUE(host.Exists("READ") ? host.ReadFile("READ") == testing::Bytes(user) : true);
      EXPECT_TRUE(host.Exists("OTHER") ? host.ReadFile("OTHER") == other : true);
      EXPECT_TRUE(std::filesystem::is_regular_file(dir + "PCEDOOR.DA0")
                      ? host.ReadFile("PCEDOOR.DA0") == other
                      : true);
    } else {
      EXPECT_TRUE(host.ReadFile("READ") == testing::Bytes(expected));
    }
    // The other record goes back all the same.
    EXPECT_EQ(host.ReadFile("EXPRESS.CF0"), testing::Bytes(testing::PlainConfig()));
  }
}

// A node file the sysop keeps behind a symlink of their own is read and written back
// through it.
TEST_F(EndSessionTest, ANodeFileBehindTheSysopsSymlinkIsWrittenBackThroughIt) {
  UserRecord user = testing::RemoteCaller();
  testing::WriteNodeFiles(host, 0, user, testing::PlainConfig());
  TempDir elsewhere;
  ASSERT_EQ(::rename((host.path() + "PCEDOOR.DA0").c_str(), (elsewhere.path() + "node0.rec").c_str()), 0);
  ASSERT_EQ(::symlink((elsewhere.path() + "node0.rec").c_str(), (host.path() + "PCEDOOR.DA0").c_str()), 0);
  FakeDoor f;
  Start(f);
  ASSERT_TRUE(f.door.session.UserLoaded);
  f.clock.time = {10, 20, 0, 0};
  EXPECT_EQ(EndSession(f.door, 0, std::nullopt), 0);
  UserRecord expected = user;
  expected.SetMinutesLeft(40);
  EXPECT_TRUE(elsewhere.ReadFile("node0.rec") == testing::Bytes(expected));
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

// A write-back that fails, through the real door: a file size limit and a full file
// system. The run ends with 101 after the error screen, and every node file holds,
// byte for byte, either the record written whole or the bytes it had.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/door_process.h"
#include "support/expected_error_screen.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

constexpr char kPausePrompt[] = "Enter to continue";
constexpr char kShiftUp[] = "\x1b[1;2A";  // the sysop gives the caller a minute more
const std::string kWriteError = "  I/O ERROR: Disk write error";

struct WriteBackHost {
  TempDir dir;
  WriteBackHost() {
    WriteNodeFiles(dir, 1, RemoteCaller(1), PlainConfig());
    dir.WriteFile("TALLYON.INI", PausingIni());
  }
};

// The sysop changes the caller's time, so the record to write differs from the file;
// then the caller ends the pause.
void EndThePause(DoorProcess& door) {
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt)) << door.StdoutBytes();
  door.SendKeys(kShiftUp);
  door.CloseKeys();
  door.SendCaller("\r");
}

TEST(WriteBackRunTest, AFileSizeLimitEndsWith101AndLeavesBothFilesAsTheyWere) {
  WriteBackHost host;
  const std::string user = host.dir.ReadFile("PCEDOOR.DA1");
  const std::string config = host.dir.ReadFile("EXPRESS.CF1");
  DoorOptions options;
  options.args = {"-N1"};
  options.host_dir = host.dir.path();
  options.line = DoorOptions::Line::kPty;
  options.close_keys = false;
  // Smaller than either record; SIGXFSZ is left as it is (it would kill a door that
  // does not ignore it).
  options.file_size_limit = 1024;
  DoorProcess door(options);
  EndThePause(door);
  EXPECT_EQ(door.Wait(), 101);
  const std::string screen = ExpectedErrorScreen(DoorBinaryPath(), true, kWriteError);
  const std::string caller = door.CallerBytes();
  ASSERT_GE(caller.size(), screen.size());
  EXPECT_EQ(caller.substr(caller.size() - screen.size()), screen);
  const std::string user_path = host.dir.path() + "PCEDOOR.DA1";
  EXPECT_NE(door.StdoutBytes().find("Run-time error 101: " + user_path + ": write failed"),
            std::string::npos) << door.StdoutBytes();
  EXPECT_NE(door.StderrBytes().find("the file keeps its old bytes"), std::string::npos)
      << door.StderrBytes();
  EXPECT_TRUE(host.dir.ReadFile("PCEDOOR.DA1") == user);
  EXPECT_TRUE(host.dir.ReadFile("EXPRESS.CF1") == config);
}

// The caller record changed during the run: swapped for a symlink to another
// caller's record or for a directory, or made read-only. The door writes into no other
// file, ends with 101 after the error screen, and its log names what stands there.
// The node configuration, still the file read, goes back.
TEST(WriteBackRunTest, ANodeFileChangedDuringTheRunIsNotWrittenAndEndsWith101) {
  enum class Change { kSymlinkToAnother, kDirectory, kReadOnly };
  struct Case {
    const char* name;
    Change change;
    const char* logged;
  } cases[] = {
      {"a symlink to another file", Change::kSymlinkToAnother,
       "PCEDOOR.DA1: now names another file than the one read; not written back"},
      {"a directory", Change::kDirectory,
       "PCEDOOR.DA1: a directory, not a regular file; not written back"},
      {"read-only", Change::kReadOnly, "PCEDOOR.DA1: Permission denied; not written back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBackHost host;
    const std::string dir = host.dir.path();
    const std::string user = host.dir.ReadFile("PCEDOOR.DA1");
    const std::string config = host.dir.ReadFile("EXPRESS.CF1");
    const std::string other = Bytes(LocalCaller());
    host.dir.WriteFile("OTHER.DA1", other);
    DoorOptions options;
    options.args = {"-N1"};
    options.host_dir = dir;
    options.line = DoorOptions::Line::kPty;
    options.close_keys = false;
    options.file_modes_hold = true;  // a door run as root still meets the file's mode
    DoorProcess door(options);
    ASSERT_TRUE(door.WaitForCaller(kPausePrompt)) << door.StdoutBytes();
    std::string read_now = "PCEDOOR.DA1";  // where the file read stands now
    switch (c.change) {
      case Change::kSymlinkToAnother:
      case Change::kDirectory:
        read_now = "READ.DA1";
        ASSERT_EQ(::rename((dir + "PCEDOOR.DA1").c_str(), (dir + read_now).c_str()), 0);
        ASSERT_EQ(c.change == Change::kDirectory
                      ? ::mkdir((dir + "PCEDOOR.DA1").c_str(), 0700)
                      : ::symlink((dir + "OTHER.DA1").c_str(), (dir + "PCEDOOR.DA1").c_str()),
                  0);
        break;
      case Change::kReadOnly:
        ASSERT_EQ(::chmod((dir + "PCEDOOR.DA1").c_str(), 0444), 0);
        break;
    }
    EndThePause(door);
    EXPECT_EQ(door.Wait(), 101) << door.StderrBytes();
    const std::string screen = ExpectedErrorScreen(DoorBinaryPath(), true, kWriteError);
    const std::string caller = door.CallerBytes();
    ASSERT_GE(caller.size(), screen.size());
    EXPECT_EQ(caller.substr(caller.size() - screen.size()), screen);
    EXPECT_NE(door.StderrBytes().find(dir + c.logged), std::string::npos) << door.StderrBytes();
    EXPECT_NE(door.StdoutBytes().find("Run-time error 101: " + dir + c.logged), std::string::npos)
        << door.StdoutBytes();
    EXPECT_TRUE(host.dir.ReadFile("OTHER.DA1") == other);
    EXPECT_TRUE(host.dir.ReadFile(read_now) == user);
    EXPECT_TRUE(host.dir.ReadFile("EXPRESS.CF1") == config);
  }
}

// A mount namespace of its own, so that the test can mount a small file system
// without touching the machine's; empty when this machine allows none.
std::string UnshareCommand() {
  if (std::system("unshare -m true >/dev/null 2>&1") == 0) return "-m";
  if (std::system("unshare -rm true >/dev/null 2>&1") == 0) return "-rm";
  return "";
}

// The node configuration is shorter than its record, on a file system that is full:
// the write that makes it longer fails part way. The caller record, rewritten in
// place, still goes back.
TEST(WriteBackRunTest, AFullFileSystemEndsWith101AndTheShortFileKeepsItsBytes) {
  const std::string unshare = UnshareCommand();
  if (unshare.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
  WriteBackHost host;
  const std::string short_config = host.dir.ReadFile("EXPRESS.CF1").substr(0, 2000);
  host.dir.WriteFile("EXPRESS.CF1", short_config);
  TempDir work;  // the mount point, and where the files come back out
  const std::string mount_point = work.path() + "host";
  ASSERT_EQ(::mkdir(mount_point.c_str(), 0700), 0);
  work.WriteFile("full-host.sh",
                 "set -u\n"
                 "mount -t tmpfs -o size=256k tmpfs \"$MNT\" || exit 200\n"
                 "cp \"$SRC\"/* \"$MNT\"/ || exit 201\n"
                 "cat /dev/zero > \"$MNT/FILLER\" 2>/dev/null\n"
                 "cd \"$MNT\" || exit 202\n"
                 "\"$TALLYON_REAL\" \"$@\"\n"
                 "level=$?\n"
                 "cp \"$MNT/PCEDOOR.DA1\" \"$MNT/EXPRESS.CF1\" \"$OUT\"/\n"
                 "exit $level\n");
  DoorOptions options;
  options.program = "/usr/bin/unshare";
  options.args = {unshare, "sh", work.path() + "full-host.sh", "-N1"};
  options.cwd = work.path();
  options.line = DoorOptions::Line::kPty;
  options.close_keys = false;
  options.env = {{"MNT", mount_point}, {"SRC", host.dir.path()}, {"OUT", work.path()},
                 {"PCEXPRESS", mount_point}, {"TALLYON_REAL", TALLYON_BINARY}};
  DoorProcess door(options);
  EndThePause(door);
  EXPECT_EQ(door.Wait(), 101) << door.StdoutBytes() << door.StderrBytes();
  const std::string config_path = mount_point + "/EXPRESS.CF1";
  EXPECT_NE(door.StdoutBytes().find("Run-time error 101: " + config_path + ": write failed"),
            std::string::npos) << door.StdoutBytes();
  EXPECT_TRUE(work.ReadFile("EXPRESS.CF1") == short_config);
  UserRecord expected = RemoteCaller(1);
  expected.SetMinutesLeft(static_cast<std::int16_t>(expected.MinutesLeft() + 1));
  const std::string user_after = work.ReadFile("PCEDOOR.DA1");
  UserRecord a_minute_on = expected;  // a minute may have turned during the run
  a_minute_on.SetMinutesLeft(static_cast<std::int16_t>(expected.MinutesLeft() - 1));
  EXPECT_TRUE(user_after == Bytes(expected) || user_after == Bytes(a_minute_on));
}

}  // namespace
}  // namespace tallyon::testing

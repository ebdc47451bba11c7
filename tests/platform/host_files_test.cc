#include "platform/host_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/port_test_helpers.h"
#include "platform/signals.h"
#include "support/host_dir.h"

namespace tallyon {
namespace {

using testing::TempDir;

// A FIFO in a host file's place counts as missing, and trying to open it returns at
// once instead of waiting for a writer for good.
TEST(HostFilesTest, AFifoCountsAsMissingAndNeverBlocks) {
  TempDir dir;
  const std::string fifo = dir.path() + "PCEDOOR.DA1";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(RegularFileExists(fifo));
  EXPECT_FALSE(RegularFileExists(dir.path() + "pcedoor.da1"));
  // Run in a child, so that an open that blocks cannot hold the test for good.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RecordFile file;
    SystemClock clock;
    bool opened = file.Open(fifo, RecordFile::Access::kRead, ShareMode::kDenyWrite, 101, clock);
    _exit(opened ? 1 : 0);
  }
  int status = -1;
  if (!testing::WaitForExit(child, &status)) FAIL() << "the open of a FIFO blocked";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A host that locks its file with flock is respected as one that takes OFD locks:
// what the host holds against what the door asks for.
TEST(HostFilesTest, FlockLocksOfTheHostAreRespected) {
  struct {
    const char* name;
    int host_lock;  // flock operation, 0 for none
    RecordFile::Access access;
    ShareMode mode;
    bool opens;
  } cases[] = {
      {"no lock: write-back", 0, RecordFile::Access::kReadWrite, ShareMode::kDenyAll, true},
      {"exclusive: read", LOCK_EX, RecordFile::Access::kRead, ShareMode::kDenyWrite, false},
      {"exclusive: write-back", LOCK_EX, RecordFile::Access::kReadWrite, ShareMode::kDenyAll, false},
      {"exclusive: deny none", LOCK_EX, RecordFile::Access::kRead, ShareMode::kDenyNone, true},
      {"shared: read", LOCK_SH, RecordFile::Access::kRead, ShareMode::kDenyWrite, true},
      {"shared: write-back", LOCK_SH, RecordFile::Access::kReadWrite, ShareMode::kDenyAll, false},
  };
  TempDir dir;
  dir.WriteFile("PCEDOOR.DA1", "record");
  const std::string path = dir.path() + "PCEDOOR.DA1";
  for (const auto& c : cases) {
    int host = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(host, 0);
    if (c.host_lock != 0) {
      ASSERT_EQ(::flock(host, c.host_lock | LOCK_NB), 0) << c.name;
    }
    RecordFile file;
    SystemClock clock;
    EXPECT_EQ(file.Open(path, c.access, c.mode, 2, clock), c.opens) << c.name;
    file.Close();
    ::close(host);
  }
}

// The door's own locks are seen by a host that asks with flock.
TEST(HostFilesTest, TheDoorsLocksAreSeenByFlock) {
  TempDir dir;
  dir.WriteFile("EXPRESS.CF1", "config");
  const std::string path = dir.path() + "EXPRESS.CF1";
  RecordFile file;
  ASSERT_TRUE(file.OpenOnce(path, RecordFile::Access::kReadWrite, ShareMode::kDenyAll));
  int host = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(host, 0);
  EXPECT_NE(::flock(host, LOCK_SH | LOCK_NB), 0);
  file.Close();
  EXPECT_EQ(::flock(host, LOCK_SH | LOCK_NB), 0);
  ::close(host);
}

// The pauses between attempts, counted; the pause given as `signal_at` raises SIGTERM
// (0: none).
class PauseCountingClock final : public Clock {
 public:
  explicit PauseCountingClock(int signal_at) : signal_at_(signal_at) {}
  std::int64_t Ticks() override { return pauses; }
  std::int64_t Millis() override { return pauses * 10; }
  ClockTime Time() override { return {}; }
  CalendarDate Date() override { return {}; }
  void Delay(int) override {
    if (++pauses == signal_at_) ::raise(SIGTERM);
  }
  int pauses = 0;

 private:
  int signal_at_;
};

// A signal that comes while the door retries a locked file stops the retries before
// the next attempt, so that the run can end; the write-back at the end goes on with
// its attempts. A child keeps the signal away from the test.
TEST(HostFilesTest, APendingEndStopsTheRetriesButNotThoseOfTheWriteBack) {
  TempDir dir;
  dir.WriteFile("BBS.DAT", "counters");
  const std::string path = dir.path() + "BBS.DAT";
  int host = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(host, 0);
  ASSERT_EQ(::flock(host, LOCK_EX | LOCK_NB), 0);
  struct {
    const char* name;
    RecordFile::OnPendingEnd on_end;
    int attempts;
    int pauses;  // the pauses there were: the loop's end
  } cases[] = {
      {"a running door stops", RecordFile::OnPendingEnd::kStop, 100000, 3},
      {"the write-back goes on", RecordFile::OnPendingEnd::kGoOn, 21, 20},
  };
  for (const auto& c : cases) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      InstallSignalHandlers();
      PauseCountingClock clock(3);
      RecordFile file;
      bool opened = file.Open(path, RecordFile::Access::kRead, ShareMode::kDenyWrite, c.attempts,
                              clock, c.on_end);
      _exit(opened || PendingSignalEnd() != SignalEnd::kBreak ? 100 : clock.pauses);
    }
    int status = -1;
    ASSERT_TRUE(testing::WaitForExit(child, &status)) << c.name;
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), c.pauses) << c.name;
  }
  // Once an end is pending, a running door's open makes no attempt at all.
  dir.WriteFile("FREE.DAT", "nobody holds this");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallSignalHandlers();
    ::raise(SIGTERM);
    PauseCountingClock clock(0);
    RecordFile file;
    const bool opened = file.Open(dir.path() + "FREE.DAT", RecordFile::Access::kRead,
                                  ShareMode::kDenyWrite, 5, clock);
    _exit(opened ? 1 : clock.pauses);
  }
  int status = -1;
  ASSERT_TRUE(testing::WaitForExit(child, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(host);
}

// Only what may pass in a moment is tried again: a refused lock or a missing file, not
// a FIFO or a path that cannot lead to a file.
TEST(HostFilesTest, OnlyAPassingFailureIsTriedAgain) {
  TempDir dir;
  dir.WriteFile("FILE", "x");
  ASSERT_EQ(::mkfifo((dir.path() + "FIFO").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir.path() + "LOOP").c_str(), (dir.path() + "LOOP").c_str()), 0);
  const struct {
    const char* name;
    int pauses;
  } cases[] = {{"MISSING", 4}, {"FIFO", 0}, {"LOOP", 0}, {"FILE/INSIDE", 0}};
  for (const auto& c : cases) {
    PauseCountingClock clock(0);
    RecordFile file;
    EXPECT_FALSE(file.Open(dir.path() + c.name, RecordFile::Access::kRead, ShareMode::kDenyWrite,
                           5, clock))
        << c.name;
    EXPECT_EQ(clock.pauses, c.pauses) << c.name;
  }
}

}  // namespace
}  // namespace tallyon

namespace tallyon {
namespace {

// An open that must reach one file opens it under any name that leads to it, and
// fails at once, taking no lock, where the name leads to another file.
TEST(HostFilesTest, ARequiredFileIsOpenedOnlyItself) {
  TempDir dir;
  dir.WriteFile("FILE", "x");
  dir.WriteFile("OTHER", "y");
  ASSERT_EQ(::symlink((dir.path() + "FILE").c_str(), (dir.path() + "LINK").c_str()), 0);
  ASSERT_EQ(::symlink((dir.path() + "OTHER").c_str(), (dir.path() + "ELSEWHERE").c_str()), 0);
  RecordFile first;
  ASSERT_TRUE(first.OpenOnce(dir.path() + "FILE", RecordFile::Access::kRead, ShareMode::kDenyWrite));
  const FileIdentity read = first.identity();
  first.Close();
  const struct {
    const char* name;
    bool opens;
  } cases[] = {{"FILE", true}, {"LINK", true}, {"OTHER", false}, {"ELSEWHERE", false}};
  for (const auto& c : cases) {
    PauseCountingClock clock(0);
    RecordFile file;
    file.RequireFile(read);
    EXPECT_EQ(file.Open(dir.path() + c.name, RecordFile::Access::kReadWrite, ShareMode::kDenyAll, 5,
                        clock),
              c.opens)
        << c.name;
    EXPECT_EQ(clock.pauses, 0) << c.name;
    if (!c.opens) {
      EXPECT_EQ(file.problem().kind, FileProblem::Kind::kOtherFile) << c.name;
      // No lock was left on the other file: another program takes one at once.
      RecordFile other;
      EXPECT_TRUE(other.OpenOnce(dir.path() + "OTHER", RecordFile::Access::kReadWrite,
                                 ShareMode::kDenyAll))
          << c.name;
    }
  }
}

}  // namespace
}  // namespace tallyon

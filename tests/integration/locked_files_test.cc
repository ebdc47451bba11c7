// Node files the host holds locked, through the real door: a signal that comes while
// the door retries the first file ends the run at once, and the second file is not
// tried at all. The door's opens are seen as they happen (inotify), not timed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

#include "support/door_process.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

// Counts the opens of one file by anyone, as inotify reports them.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Takes in the events that came; waits up to `ms` for the first one.
  int Opens(int ms = 0) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) > 0) {
      alignas(inotify_event) char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(at);
          if (event->mask & IN_OPEN) ++opens_;
          at += sizeof(inotify_event) + event->len;
        }
      }
    }
    return opens_;
  }

 private:
  int fd_;
  int opens_ = 0;
};

TEST(LockedFilesRunTest, ASignalDuringTheRetriesEndsTheRunWithoutTryingTheNextFile) {
  struct {
    const char* name;
    int signo;
    int level;
  } cases[] = {{"SIGTERM", SIGTERM, 255}, {"SIGINT", SIGINT, 255}, {"SIGHUP", SIGHUP, 99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteNodeFiles(dir, 1, LocalCaller(), PlainConfig());
    dir.WriteFile("TALLYON.INI", PausingIni());
    const std::string user_path = dir.path() + "PCEDOOR.DA1";
    const std::string config_path = dir.path() + "EXPRESS.CF1";
    const std::string user = dir.ReadFile("PCEDOOR.DA1");
    const std::string config = dir.ReadFile("EXPRESS.CF1");
    // The host holds both files: every attempt of the door is refused.
    const int user_lock = ::open(user_path.c_str(), O_RDWR);
    const int config_lock = ::open(config_path.c_str(), O_RDWR);
    ASSERT_EQ(::flock(user_lock, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::flock(config_lock, LOCK_EX | LOCK_NB), 0);
    OpenWatch user_opens(user_path);
    OpenWatch config_opens(config_path);
    ASSERT_TRUE(user_opens.ok() && config_opens.ok());
    DoorOptions options;
    options.args = {"-N1"};
    options.host_dir = dir.path();
    options.close_keys = false;
    DoorProcess door(options);
    // The door is in its retries once it has tried the file twice.
    for (int looks = 0; looks < 600 && user_opens.Opens(100) < 2;) ++looks;
    ASSERT_GE(user_opens.Opens(), 2) << door.StdoutBytes();
    door.Signal(c.signo);
    EXPECT_EQ(door.Wait(), c.level) << door.StdoutBytes();
    EXPECT_LT(user_opens.Opens(), 101) << "the retries ran to their end";
    EXPECT_EQ(config_opens.Opens(), 0) << "the second file was tried after the signal";
    ::close(user_lock);
    ::close(config_lock);
    EXPECT_TRUE(dir.ReadFile("PCEDOOR.DA1") == user);
    EXPECT_TRUE(dir.ReadFile("EXPRESS.CF1") == config);
  }
}

}  // namespace
}  // namespace tallyon::testing

#include "platform/shell_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tallyon {
namespace {

// The decimal digits from `at` on (no further than `end`) into `value`, -1 when there
// are none; returns the place after them.
const char* ReadDigits(const char* at, const char* end, long& value) {
  value = -1;
  for (; at < end && *at >= '0' && *at <= '9'; ++at) value = (value < 0 ? 0 : value * 10) + (*at - '0');
  return at;
}

// A name that is a number and nothing else.
bool ParseNumber(const char* text, long& value) {
  const char* end = text;
  while (*end != '\0') ++end;
  return ReadDigits(text, end, value) == end && value >= 0;
}

// A path under /proc put together without allocation.
class ProcPath {
 public:
  ProcPath& Add(const char* part) {
    while (*part != '\0' && length_ + 1 < static_cast<int>(sizeof text_)) text_[length_++] = *part++;
    text_[length_] = '\0';
    return *this;
  }
  ProcPath& Add(long number) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number > 0 && n < static_cast<int>(sizeof digits));
    while (n > 0 && length_ + 1 < static_cast<int>(sizeof text_)) text_[length_++] = digits[--n];
    text_[length_] = '\0';
    return *this;
  }
  const char* c_str() const { return text_; }

 private:
  char text_[64] = {};
  int length_ = 0;
};

// The entries of a /proc directory whose names are numbers, read one at a time.
class NumberedEntries {
 public:
  explicit NumberedEntries(const char* dir) : fd_(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~NumberedEntries() {
    if (fd_ >= 0) ::close(fd_);
  }
  NumberedEntries(const NumberedEntries&) = delete;
  NumberedEntries& operator=(const NumberedEntries&) = delete;

  bool Opened() const { return fd_ >= 0; }
  // False once there are no more.
  bool Next(long& number) {
    while (fd_ >= 0) {
      if (at_ >= filled_) {
        const ssize_t n = ::getdents64(fd_, buffer_, sizeof buffer_);
        if (n <= 0) return false;
        filled_ = n;
        at_ = 0;
      }
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_ + at_);
      at_ += entry->d_reclen;
      if (ParseNumber(entry->d_name, number)) return true;
    }
    return false;
  }

 private:
  int fd_;
  alignas(8) char buffer_[4096];
  ssize_t filled_ = 0;
  ssize_t at_ = 0;
};

// Adds the numbers the file holds, apart by spaces, to `out`. False when it cannot
// be read.
bool ReadNumbers(const char* path, PidSet& out) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[256];
  long number = -1;
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c >= '0' && c <= '9') {
        number = (number < 0 ? 0 : number * 10) + (c - '0');
      } else if (number >= 0) {
        out.Add(static_cast<pid_t>(number));
        number = -1;
      }
    }
  }
  if (number >= 0) out.Add(static_cast<pid_t>(number));
  ::close(fd);
  return n == 0;
}

// The parent's pid in a /proc/<pid>/stat line ("pid (name) state ppid ..."); -1 when
// the line does not say. The name may hold anything, so it ends at the last ')'.
long ParentInStat(const char* line, ssize_t length) {
  ssize_t close = length - 1;
  while (close >= 0 && line[close] != ')') --close;
  if (close < 0) return -1;
  ssize_t at = close + 1;
  while (at < length && line[at] == ' ') ++at;
  while (at < length && line[at] != ' ') ++at;  // the state
  while (at < length && line[at] == ' ') ++at;
  long parent = -1;
  ReadDigits(line + at, line + length, parent);
  return parent;
}

}  // namespace

bool PidSet::Has(pid_t pid) const {
  for (int i = 0; i < count; ++i) {
    if (pids[i] == pid) return true;
  }
  return false;
}

bool PidSet::Add(pid_t pid) {
  if (Has(pid)) return true;
  if (count >= kRoom) return false;
  pids[count++] = pid;
  return true;
}

void PidSet::Remove(pid_t pid) {
  for (int i = 0; i < count; ++i) {
    if (pids[i] == pid) {
      pids[i] = pids[--count];
      return;
    }
  }
}

bool ListChildren(PidSet& out) {
  out.count = 0;
  NumberedEntries tasks("/proc/self/task");
  bool listed = false;
  long task = 0;
  while (tasks.Next(task)) {
    ProcPath path;
    path.Add("/proc/self/task/").Add(task).Add("/children");
    listed = ReadNumbers(path.c_str(), out) || listed;
  }
  return listed || ListChildrenByParent(out);
}

bool ListChildrenByParent(PidSet& out) {
  out.count = 0;
  NumberedEntries processes("/proc");
  if (!processes.Opened()) return false;
  const pid_t self = ::getpid();
  long pid = 0;
  while (processes.Next(pid)) {
    ProcPath path;
    path.Add("/proc/").Add(pid).Add("/stat");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // gone meanwhile
    char line[512];
    const ssize_t n = ::read(fd, line, sizeof line);
    ::close(fd);
    if (n > 0 && ParentInStat(line, n) == self) out.Add(static_cast<pid_t>(pid));
  }
  return true;
}

void ShellProcesses::Before() {
  Reap();
  shell_ = -1;
  group_hung_up_ = false;
  hung_up_.count = 0;
  owned_.count = 0;
  PidSet children;
  known_ = ListChildren(children);
  for (int i = 0; known_ && i < children.count; ++i) {
    if (!kept_.Has(children.pids[i])) known_ = owned_.Add(children.pids[i]);
  }
}

void ShellProcesses::Started(pid_t shell) { shell_ = shell; }

bool ShellProcesses::Ended() const {
  if (shell_ <= 1) return true;
  siginfo_t info {};
  if (::waitid(P_PID, static_cast<id_t>(shell_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return true;  // not the door's child any more
  }
  return info.si_pid == shell_;
}

bool ShellProcesses::HangUp() {
  const bool ended = Ended();  // first: once ended, all its children are the door's
  if (!group_hung_up_ && shell_ > 1) {
    ::kill(-shell_, SIGHUP);
    ::kill(-shell_, SIGCONT);
    group_hung_up_ = true;
  }
  const bool leftovers = SignalLeftovers(false);
  return !ended || leftovers;
}

bool ShellProcesses::Kill() {
  const bool ended = Ended();
  if (shell_ > 1) ::kill(-shell_, SIGKILL);
  const bool leftovers = SignalLeftovers(true);
  return !ended || leftovers;
}

bool ShellProcesses::SignalLeftovers(bool kill) {
  PidSet children;
  if (!known_ || !ListChildren(children)) return false;
  bool seen = false;
  for (int i = 0; i < children.count; ++i) {
    const pid_t pid = children.pids[i];
    if (pid == shell_ || owned_.Has(pid) || kept_.Has(pid)) continue;
    // One that is reaped now may have left children of its own: they are the door's
    // by now, and the next look finds them.
    seen = true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      hung_up_.Remove(pid);
      continue;
    }
    if (!kill && hung_up_.Has(pid)) continue;
    // Unreaped, the pid is still this child's, and a group it leads is its own.
    const pid_t group = ::getpgid(pid);
    const pid_t target = group == pid ? -pid : pid;
    if (group == shell_) continue;  // the signal to the shell's group reached it
    if (kill) {
      ::kill(target, SIGKILL);
    } else {
      ::kill(target, SIGHUP);
      ::kill(target, SIGCONT);
      hung_up_.Add(pid);
    }
  }
  return seen;
}

void ShellProcesses::KeepTheRest() {
  PidSet children;
  if (!known_ || !ListChildren(children)) return;
  for (int i = 0; i < children.count; ++i) {
    const pid_t pid = children.pids[i];
    if (pid != shell_ && !owned_.Has(pid)) kept_.Add(pid);
  }
}

void ShellProcesses::Reap() {
  int status = 0;
  if (shell_ > 1 && Ended()) {
    ::waitpid(shell_, &status, WNOHANG);
    shell_ = -1;
  }
  for (int i = kept_.count - 1; i >= 0; --i) {
    const pid_t pid = kept_.pids[i];
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) kept_.Remove(pid);
  }
}

}  // namespace tallyon

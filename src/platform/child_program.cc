#include "platform/child_program.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/fd_wait.h"
#include "platform/shell_processes.h"
#include "platform/signals.h"

extern char** environ;

namespace tallyon {
namespace {

constexpr const char* kDefaultShell = "/bin/sh";
// After the door was told to end, how long the interpreter has to go after its
// hang-up before it is killed.
constexpr int kGraceMs = 5000;
constexpr int kGraceStepMs = 50;
// After the kill, how long the door waits for the killed to be gone (a process stuck
// in the kernel may take longer: the door does not wait for it).
constexpr int kKillWaitMs = 5000;
constexpr int kKillStepMs = 10;
// When the shell ended by itself, how long what it left running has to end after its
// hang-up before it is let run.
constexpr int kSettleMs = 250;
constexpr int kSettleStepMs = 10;
// Descriptors closed one by one where the system cannot close a range.
constexpr int kCloseFallbackFds = 1024;

std::string NameOf(std::string_view setting) {
  const std::size_t equals = setting.find('=');
  return std::string(setting.substr(0, equals));
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The door's ways of handling the signals a terminal sends, while the interpreter
// has the terminal: Ctrl-C and Ctrl-\ there are the interpreter's, not the door's.
class TerminalSignalsIgnored {
 public:
  TerminalSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &saved_int_);
    ::sigaction(SIGQUIT, &ignore, &saved_quit_);
  }
  ~TerminalSignalsIgnored() {
    ::sigaction(SIGINT, &saved_int_, nullptr);
    ::sigaction(SIGQUIT, &saved_quit_, nullptr);
  }
  TerminalSignalsIgnored(const TerminalSignalsIgnored&) = delete;
  TerminalSignalsIgnored& operator=(const TerminalSignalsIgnored&) = delete;

 private:
  struct sigaction saved_int_ {};
  struct sigaction saved_quit_ {};
};

// True when `fd` is the door's controlling terminal and the door's process group has it
// in the foreground: the interpreter then gets it in the foreground in turn.
bool OwnForegroundTerminal(int fd) {
  return fd >= 0 && ::isatty(fd) == 1 && ::tcgetsid(fd) == ::getsid(0) &&
         ::tcgetpgrp(fd) == ::getpgrp();
}

// In the child, between fork and exec: only async-signal-safe calls. The interpreter
// leads a process group of its own, so that a hang-up reaches it and everything it
// started, and nothing of the door's.
[[noreturn]] void StartInChild(const char* path, char* const argv[], char* const envp[], int in,
                               int out, int err, int terminal) {
  ::setpgid(0, 0);
  if (terminal >= 0) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTTOU, &ignore, nullptr);  // a background group may not take it otherwise
    ::tcsetpgrp(terminal, ::getpid());
  }
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  for (int signo : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTTOU, SIGTTIN, SIGTSTP}) {
    ::sigaction(signo, &plain, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null_fd = ::open("/dev/null", O_RDWR);
  const int streams[3] = {in >= 0 ? in : null_fd, out >= 0 ? out : null_fd,
                          err >= 0 ? err : null_fd};
  // Moved out of the way first, so that no stream is overwritten before it is used.
  int moved[3];
  for (int i = 0; i < 3; ++i) moved[i] = ::fcntl(streams[i], F_DUPFD_CLOEXEC, 3);
  for (int i = 0; i < 3; ++i) {
    if (moved[i] < 0 || ::dup2(moved[i], i) < 0) ::_exit(127);
  }
  // Nothing else reaches the interpreter, not even a descriptor the host left open
  // for the door without close-on-exec: it might be the caller's line.
  if (::close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < kCloseFallbackFds; ++fd) ::close(fd);
  }
  ::execve(path, argv, envp);
  ::_exit(127);
}

// Gives the sysop's terminal back to the door's process group, if an interpreter with
// job control kept it.
void TakeBackTerminal(int fd) {
  if (fd < 0 || ::isatty(fd) != 1 || ::tcgetsid(fd) != ::getsid(0)) return;
  if (::tcgetpgrp(fd) == ::getpgrp()) return;
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGTTOU, &ignore, &saved);
  ::tcsetpgrp(fd, ::getpgrp());
  ::sigaction(SIGTTOU, &saved, nullptr);
}

// Waits without using the processor until the shell has ended (it is left unreaped)
// or the door is told to end. True when the shell ended by itself.
bool WaitForShell(pid_t shell, const ShellProcesses& processes) {
  const int ended_fd = static_cast<int>(::syscall(SYS_pidfd_open, shell, 0));
  while (!processes.Ended() && PendingSignalEnd() == SignalEnd::kNone) {
    if (ended_fd < 0) {  // a kernel without pidfd: a signal interrupts the wait
      siginfo_t info {};
      ::waitid(P_PID, static_cast<id_t>(shell), &info, WEXITED | WNOWAIT);
      continue;
    }
    WaitForFd(ended_fd, POLLIN, -1, SignalWake::kWatched);
  }
  if (ended_fd >= 0) ::close(ended_fd);
  return PendingSignalEnd() == SignalEnd::kNone;
}

// The door was told to end: the shell and everything it started are hung up and given
// a moment; whatever is still there then is killed, so that the door can end properly
// and nothing the shell started outlives it, whatever process group it is in.
void EndShell(ShellProcesses& processes) {
  for (int waited = 0; processes.HangUp(); waited += kGraceStepMs) {
    if (waited >= kGraceMs) {
      for (int killing = 0; processes.Kill() && killing < kKillWaitMs; killing += kKillStepMs) {
        WaitMillis(kKillStepMs);
      }
      return;
    }
    WaitMillis(kGraceStepMs);
  }
}

// The shell ended by itself, as a login session ends: what it left running is hung up,
// as a terminal's hang-up would do. What ignores the hang-up (nohup) was started to
// outlive the shell and is let run; it holds nothing of the door's but the sysop's
// terminal it was given, never the caller's line (close-on-exec).
void LetShellGo(ShellProcesses& processes) {
  for (int waited = 0; processes.HangUp() && waited < kSettleMs; waited += kSettleStepMs) {
    WaitMillis(kSettleStepMs);
  }
  processes.KeepTheRest();
}

class PosixChildProgram final : public ChildProgram {
 public:
  PosixChildProgram(int key_fd, int screen_fd, int error_fd, const ShellNames& names)
      : key_fd_(key_fd), screen_fd_(screen_fd), error_fd_(error_fd), names_(names) {}

  void SetChildEnv(std::string_view setting) override {
    const std::string name = NameOf(setting);
    for (std::string& existing : settings_) {
      if (NameOf(existing) == name) {
        existing = std::string(setting);
        return;
      }
    }
    settings_.emplace_back(setting);
  }

  bool RunShell() override {
    const std::string program =
        FindProgram(ShellProgram(names_.comspec.c_str(), names_.shell.c_str()),
                    names_.path.has_value() ? names_.path->c_str() : nullptr);
    if (program.empty()) return false;
    // Everything the child needs is made before the fork.
    std::vector<std::string> base;
    for (char** e = environ; *e != nullptr; ++e) base.emplace_back(*e);
    const std::vector<std::string> env = MergeEnvironment(base, settings_);
    std::vector<char*> envp;
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};

    TerminalSignalsIgnored ignored;
    const int terminal = OwnForegroundTerminal(key_fd_)      ? key_fd_
                         : OwnForegroundTerminal(screen_fd_) ? screen_fd_
                                                             : -1;
    // What the shell leaves behind becomes the door's child while it runs, to be found.
    processes_.Before();
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    const pid_t child = ::fork();
    if (child < 0) {
      ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
      return false;
    }
    if (child == 0) {
      StartInChild(program.c_str(), argv, envp.data(), key_fd_, screen_fd_, error_fd_, terminal);
    }
    ::setpgid(child, child);  // also here, so that the group is there before any signal
    processes_.Started(child);
    if (WaitForShell(child, processes_)) {
      LetShellGo(processes_);
    } else {
      EndShell(processes_);
    }
    processes_.Reap();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    TakeBackTerminal(key_fd_);
    TakeBackTerminal(screen_fd_);
    return true;
  }

 private:
  int key_fd_;
  int screen_fd_;
  int error_fd_;
  const ShellNames names_;
  std::vector<std::string> settings_;
  ShellProcesses processes_;
};

}  // namespace

std::unique_ptr<ChildProgram> MakeChildProgram(int key_fd, int screen_fd, int error_fd,
                                               const ShellNames& names) {
  return std::make_unique<PosixChildProgram>(key_fd, screen_fd, error_fd, names);
}

std::string ShellProgram(const char* comspec, const char* shell) {
  if (comspec != nullptr && *comspec != '\0') return comspec;
  if (shell != nullptr && *shell != '\0') return shell;
  return kDefaultShell;
}

std::string FindProgram(const std::string& program, const char* path) {
  if (program.empty()) return std::string();
  if (program.find('/') != std::string::npos) return program;
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate.push_back('/');
    candidate.append(program);
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::string();
    dirs.remove_prefix(colon + 1);
  }
}

std::vector<std::string> MergeEnvironment(const std::vector<std::string>& base,
                                          const std::vector<std::string>& settings) {
  std::vector<std::string> merged;
  for (const std::string& entry : base) {
    bool replaced = false;
    for (const std::string& setting : settings) replaced = replaced || NameOf(setting) == NameOf(entry);
    if (!replaced) merged.push_back(entry);
  }
  merged.insert(merged.end(), settings.begin(), settings.end());
  return merged;
}

}  // namespace tallyon

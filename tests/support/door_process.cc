#include "support/door_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <linux/capability.h>
#include <sys/prctl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tallyon::testing {
namespace {

void WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

std::vector<std::string> DoorEnvironment(const DoorOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    if (entry.rfind("TALLYON_", 0) == 0 || entry.rfind("PCEXPRESS=", 0) == 0) continue;
    // A setting of the test's own replaces the one the test runs with.
    bool replaced = false;
    for (const auto& setting : options.env) replaced = replaced || entry.rfind(setting.first + "=", 0) == 0;
    if (replaced) continue;
    env.push_back(entry);
  }
  if (!options.host_dir.empty()) env.push_back("PCEXPRESS=" + options.host_dir);
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

// A connected loopback TCP pair: {door's end, caller's end}.
std::pair<int, int> TelnetPair() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("loopback listener failed");
  }
  int caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("loopback connect failed");
  }
  int door = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  if (door < 0) throw std::runtime_error("loopback accept failed");
  return {door, caller};
}

}  // namespace

DoorProcess::DoorProcess(const DoorOptions& options) {
  std::vector<std::string> env = DoorEnvironment(options);
  // The node's console socket in a directory of this door's own, unless the test
  // names one: doors of other tests (and of other test runs on the machine) on the
  // same node must not meet there.
  bool console_dir_given = false;
  for (const auto& setting : options.env) console_dir_given |= setting.first == "TALLYON_CONSOLE_DIR";
  if (!console_dir_given) {
    char name[] = "/tmp/tallyon-consoles-XXXXXX";
    if (::mkdtemp(name) != nullptr) {
      console_dir_ = name;
      env.push_back("TALLYON_CONSOLE_DIR=" + console_dir_);
    }
  }
  int door_line_fd = -1;
  const bool stdio_pty = options.line == DoorOptions::Line::kStdioPty;
  if (options.line == DoorOptions::Line::kPty || stdio_pty) {
    caller_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (caller_fd_ < 0 || ::grantpt(caller_fd_) != 0 || ::unlockpt(caller_fd_) != 0) {
      throw std::runtime_error("no pty");
    }
    slave_path_ = ::ptsname(caller_fd_);
    slave_keep_fd_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (::tcgetattr(slave_keep_fd_, &raw) == 0) {
      ::cfmakeraw(&raw);
      ::tcsetattr(slave_keep_fd_, TCSANOW, &raw);
    }
    env.push_back(stdio_pty ? std::string("TALLYON_LINE_FD=0")
                            : "TALLYON_COM" + std::to_string(options.com) + "=" + slave_path_);
  } else if (options.line == DoorOptions::Line::kTelnet && options.line_socket >= 0) {
    door_line_fd = ::fcntl(options.line_socket, F_DUPFD_CLOEXEC, 0);
    env.push_back("TALLYON_LINE_FD=" + std::to_string(kHandedLineFd));
  } else if (options.line == DoorOptions::Line::kStdioSocket) {
    auto [door, caller] = TelnetPair();
    door_line_fd = door;
    caller_fd_ = caller;
  } else if (options.line == DoorOptions::Line::kTelnet) {
    auto [door, caller] = TelnetPair();
    door_line_fd = door;
    caller_fd_ = caller;
    if (options.hang_up_first) {
      ::close(caller_fd_);
      caller_fd_ = -1;
    }
    if (options.name_line_fd) env.push_back("TALLYON_LINE_FD=" + std::to_string(kHandedLineFd));
  }
  read_caller_ = options.read_caller;
  if (caller_fd_ >= 0 && read_caller_) {
    ::fcntl(caller_fd_, F_SETFL, ::fcntl(caller_fd_, F_GETFL) | O_NONBLOCK);
  }

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{options.program.empty() ? std::string(TALLYON_BINARY)
                                                                 : options.program};
  for (const std::string& a : options.args) argv_strings.push_back(a);
  std::vector<char*> argv;
  for (std::string& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string cwd = !options.cwd.empty() ? options.cwd : options.host_dir;

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (stdio_pty) {
      // A session of its own whose controlling terminal is the caller's pty.
      ::setsid();
      int slave = ::open(slave_path_.c_str(), O_RDWR);
      if (slave < 0) _exit(125);
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      if (slave > 1) ::close(slave);
    } else {
      if (options.no_terminal) {
        ::setsid();
      } else {
        ::setpgid(0, 0);
      }
      const bool socket = options.line == DoorOptions::Line::kStdioSocket;
      ::dup2(socket ? door_line_fd : in_pipe[0], 0);
      ::dup2(socket ? door_line_fd : out_pipe[1], 1);
    }
    ::dup2(err_pipe[1], 2);
    if (options.line == DoorOptions::Line::kStdioSocket) {
      // on stdin and stdout only
    } else if (door_line_fd == kHandedLineFd) {
      ::fcntl(kHandedLineFd, F_SETFD, 0);
    } else if (door_line_fd >= 0) {
      ::dup2(door_line_fd, kHandedLineFd);  // dup2 clears close-on-exec
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
    if (options.file_modes_hold) {
      // Root reads a file of mode 000 all the same; without these it cannot.
      ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
      ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    }
    if (options.file_size_limit >= 0) {
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(options.file_size_limit);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(124);
    }
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  stderr_fd_ = err_pipe[0];
  ::fcntl(stderr_fd_, F_SETFL, ::fcntl(stderr_fd_, F_GETFL) | O_NONBLOCK);
  if (door_line_fd >= 0) ::close(door_line_fd);
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  ::fcntl(stdout_fd_, F_SETFL, ::fcntl(stdout_fd_, F_GETFL) | O_NONBLOCK);
  reader_ = std::thread([this] { ReadLoop(); });
  if (!options.keys.empty()) SendKeys(options.keys);
  if (options.close_keys) CloseKeys();
}

DoorProcess::~DoorProcess() {
  if (pid_ > 0 && exit_code_ < 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  StopReader();
  if (!console_dir_.empty()) std::filesystem::remove_all(console_dir_);
  for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_, caller_fd_, slave_keep_fd_, stop_pipe_[0], stop_pipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void DoorProcess::ReadLoop() {
  bool caller_open = caller_fd_ >= 0 && read_caller_ && !caller_ended_;
  bool stdout_open = !stdout_closed_;
  bool stderr_open = !stderr_closed_;
  while (!stop_.load()) {
    pollfd fds[4] = {{stop_pipe_[0], POLLIN, 0},
                     {stdout_open ? stdout_fd_ : -1, POLLIN, 0},
                     {caller_open ? caller_fd_ : -1, POLLIN, 0},
                     {stderr_open ? stderr_fd_ : -1, POLLIN, 0}};
    if (::poll(fds, 4, 200) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    if (fds[3].revents) {
      stderr_open = ReadInto(stderr_fd_, stderr_bytes_);
      if (!stderr_open) MarkEnded(stderr_closed_);
    }
    if (fds[1].revents) {
      stdout_open = ReadInto(stdout_fd_, stdout_bytes_);
      if (!stdout_open) MarkEnded(stdout_closed_);
      changed_.notify_all();
    }
    if (fds[2].revents) {
      caller_open = ReadInto(caller_fd_, caller_bytes_);
      if (!caller_open) MarkEnded(caller_ended_);
      changed_.notify_all();
    }
  }
}

void DoorProcess::MarkEnded(bool& flag) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flag = true;
  }
  changed_.notify_all();
}

bool DoorProcess::ReadInto(int fd, std::string& bytes) {
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  std::lock_guard<std::mutex> lock(mutex_);
  bytes.append(buffer, static_cast<std::size_t>(n));
  return true;
}

void DoorProcess::DrainInto(int fd, std::string& bytes) {
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

void DoorProcess::StopReader() {
  if (!reader_.joinable()) return;
  stop_.store(true);
  char byte = 1;
  ssize_t ignored = ::write(stop_pipe_[1], &byte, 1);
  (void)ignored;
  reader_.join();
}

void DoorProcess::SendCaller(std::string_view bytes) {
  if (caller_fd_ >= 0) WriteAll(caller_fd_, bytes);
}

bool DoorProcess::WaitFor(std::string DoorProcess::*buffer, std::string_view needle,
                          int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return (this->*buffer).find(needle) != std::string::npos;
  });
}

bool DoorProcess::WaitForCaller(std::string_view needle, int timeout_ms) {
  return WaitFor(&DoorProcess::caller_bytes_, needle, timeout_ms);
}

bool DoorProcess::WaitForStdout(std::string_view needle, int timeout_ms) {
  return WaitFor(&DoorProcess::stdout_bytes_, needle, timeout_ms);
}

std::string DoorProcess::CallerBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return caller_bytes_;
}

std::string DoorProcess::StderrBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stderr_bytes_;
}

std::string DoorProcess::DiagnosticBytes() const {
  static const std::regex kLogLine(
      R"(tallyon: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d node \d+ pid \d+ (start|end): .*)");
  std::string kept;
  std::istringstream lines(StderrBytes());
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_match(line, kLogLine)) kept += line + "\n";
  }
  return kept;
}

std::string DoorProcess::StdoutBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stdout_bytes_;
}

void DoorProcess::SendKeys(std::string_view bytes) {
  if (stdin_fd_ >= 0) WriteAll(stdin_fd_, bytes);
}

void DoorProcess::CloseKeys() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

void DoorProcess::HangUpCaller() {
  if (caller_fd_ < 0) return;
  if (slave_keep_fd_ >= 0) ::close(slave_keep_fd_);
  slave_keep_fd_ = -1;
  // The reader may be polling the descriptor: stop it, close, and start it again.
  StopReader();
  ::close(caller_fd_);
  caller_fd_ = -1;
  stop_.store(false);
  char drain[16];
  while (::read(stop_pipe_[0], drain, sizeof drain) > 0) {
  }
  reader_ = std::thread([this] { ReadLoop(); });
}

void DoorProcess::Signal(int signo) {
  if (pid_ > 0 && exit_code_ < 0) ::kill(pid_, signo);
}

bool DoorProcess::Running() {
  if (exit_code_ >= 0) return false;
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

int DoorProcess::Wait(int timeout_ms) {
  if (exit_code_ >= 0) return exit_code_;
  int status = 0;
  if (!WaitForExit(pid_, &status, timeout_ms)) {
    exit_code_ = 1000;  // reaped; reported as a time-out
    StopReader();
    return -1;
  }
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Everything the door wrote is in the pipes, the pty or the socket: read each to its
  // end. The pty ends once no slave is open any more; its last bytes come first.
  if (slave_keep_fd_ >= 0) ::close(slave_keep_fd_);
  slave_keep_fd_ = -1;
  {
    const bool read_caller = caller_fd_ >= 0 && read_caller_;
    std::unique_lock<std::mutex> lock(mutex_);
    // A child the door left behind may hold a stream open: then take what came.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      return stdout_closed_ && stderr_closed_ && (caller_ended_ || !read_caller);
    });
  }
  StopReader();
  if (caller_fd_ >= 0 && read_caller_) DrainInto(caller_fd_, caller_bytes_);
  DrainInto(stdout_fd_, stdout_bytes_);
  if (stderr_fd_ >= 0) DrainInto(stderr_fd_, stderr_bytes_);
  return exit_code_;
}

}  // namespace tallyon::testing

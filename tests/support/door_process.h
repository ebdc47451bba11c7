// Runs the door binary for an integration test: a temporary host, the caller's line
// as a pty or a loopback telnet socket, keys on stdin, and everything it writes
// collected as it comes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/deadline.h"

namespace tallyon::testing {

// The descriptor number the caller's socket gets in the door (kTelnet).
inline constexpr int kHandedLineFd = 5;

struct DoorOptions {
  std::string program;            // the door binary; empty: TALLYON_BINARY
  std::vector<std::string> args;  // e.g. {"-N1"}
  std::string host_dir;           // PCEXPRESS; empty: left unset
  std::string cwd;                // working directory; empty: host_dir (or the current one)
  std::vector<std::pair<std::string, std::string>> env;  // extra environment
  // kStdioPty: the pty is the door's stdin, stdout and controlling terminal, handed
  // over as TALLYON_LINE_FD=0 (keys and stdout of the test then reach no one).
  // kStdioSocket: a loopback TCP socket is the door's stdin and stdout (systemd's
  // Accept=yes, inetd), the test's keys then reach no one.
  enum class Line { kNone, kPty, kTelnet, kStdioPty, kStdioSocket } line = Line::kNone;
  // kTelnet: TALLYON_LINE_FD names the socket; false: the launch line or the drop file
  // must (the socket is still descriptor kHandedLineFd).
  bool name_line_fd = true;
  int com = 1;       // kPty: TALLYON_COM<com> names the pty's slave
  std::string keys;  // written to the door's stdin at start
  bool close_keys = true;  // then stdin is closed (end of input)
  bool hang_up_first = false;  // kTelnet: the caller is gone before the door starts
  // kTelnet: a connected socket of the test's (a real telnet client's connection)
  // instead of a loopback pair; the door gets it, the test keeps no end of it.
  int line_socket = -1;
  // False: the caller's end is left to the test (caller_fd(), blocking), e.g. for rz.
  bool read_caller = true;
  bool no_terminal = false;  // a session of its own without a controlling terminal
  long file_size_limit = -1;  // RLIMIT_FSIZE of the door in bytes (-1: as the test's)
  // Run as root, the door still cannot read a file of mode 000 (its capabilities to
  // override file modes are dropped).
  bool file_modes_hold = false;
};

class DoorProcess {
 public:
  explicit DoorProcess(const DoorOptions& options);
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  void SendCaller(std::string_view bytes);
  bool WaitForCaller(std::string_view needle, int timeout_ms = kPatientMs);
  bool WaitForStdout(std::string_view needle, int timeout_ms = kPatientMs);
  std::string CallerBytes() const;
  std::string StdoutBytes() const;
  // What the door wrote on stderr (its diagnostics for the host's logs).
  std::string StderrBytes() const;
  // StderrBytes without the log lines of the call's start and end.
  std::string DiagnosticBytes() const;
  void SendKeys(std::string_view bytes);
  void CloseKeys();
  void HangUpCaller();
  void Signal(int signo);
  // True while the door has not ended (it is not reaped).
  bool Running();
  // The exit code (128 + n after signal n); on timeout the door is killed and -1
  // returned.
  // The deadline is generous: it is met only when something is wrong.
  int Wait(int timeout_ms = 60000);

  // The caller's end of the line (pty master or socket); -1 when there is none.
  int caller_fd() const { return caller_fd_; }
  // The pty's slave path (kPty), for tests that look at the line itself.
  const std::string& slave_path() const { return slave_path_; }

 private:
  void ReadLoop();
  // One read from the descriptor into `bytes`; false once it has ended or failed.
  bool ReadInto(int fd, std::string& bytes);
  bool WaitFor(std::string DoorProcess::*buffer, std::string_view needle, int timeout_ms);
  void StopReader();
  // Sets an end flag of a stream under the lock and tells the waiters.
  void MarkEnded(bool& flag);
  // Appends what the descriptor holds now (the reader has stopped).
  void DrainInto(int fd, std::string& bytes);

  pid_t pid_ = -1;
  int exit_code_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int caller_fd_ = -1;      // pty master or the caller's socket
  int slave_keep_fd_ = -1;  // keeps the pty from reporting a hang-up before the door opens it
  int stop_pipe_[2] = {-1, -1};
  std::string slave_path_;
  std::string console_dir_;  // the door's own TALLYON_CONSOLE_DIR, removed at the end

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string stdout_bytes_;
  std::string stderr_bytes_;
  std::string caller_bytes_;
  bool stdout_closed_ = false;
  bool stderr_closed_ = false;
  bool caller_ended_ = false;  // the caller's end read to its end (hang-up or close)
  bool read_caller_ = true;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace tallyon::testing

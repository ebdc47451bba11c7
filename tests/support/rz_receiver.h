// The receiving end of a ZMODEM test: lrzsz's rz (or another receiver program) as a
// child process whose stdin and stdout are one end of the caller's line, receiving
// into a directory of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/host_dir.h"

namespace tallyon::testing {

class RzReceiver {
 public:
  // `line_fd` is the receiver's end of the line; it is duplicated for the child,
  // so the caller may close its copy. `args` come after the program's name.
  RzReceiver(int line_fd, const std::vector<std::string>& args,
             const std::string& program = "rz");
  ~RzReceiver();
  RzReceiver(const RzReceiver&) = delete;
  RzReceiver& operator=(const RzReceiver&) = delete;

  bool started() const { return pid_ > 0; }
  const TempDir& dir() const { return dir_; }
  // The exit code (128 + n after signal n); -1 when it did not end in `timeout_ms`
  // (it is then killed).
  int Wait(int timeout_ms);
  // What rz said on stderr (for failure messages).
  std::string Log() const { return dir_.ReadFile(".rz-log"); }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int exit_code_ = -1;
};

// The web terminals' receivers (tests/receivers/receive.js under Debian's node):
// `library` is "zmodemjs" or "zmodem2"; with `telnet` the script is the telnet client.
std::vector<std::string> WebReceiverArgs(const std::string& library, bool telnet);
// True when node and the pinned packages are installed (tools/install-deps.sh).
bool WebReceiversInstalled();

// Bytes a file is made of in the tests: `size` pseudo-random bytes from `seed`.
std::string RandomBytes(std::size_t size, unsigned seed);

}  // namespace tallyon::testing

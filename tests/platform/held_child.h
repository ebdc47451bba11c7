// A child process of the test that lives until the test lets it go, then ends with a
// code of its own: a child the door's code did not start.
#pragma once

#include <sys/types.h>
#include <unistd.h>

namespace tallyon::testing {

class HeldChild {
 public:
  // pid() is -1 when the child could not be started.
  explicit HeldChild(int code) {
    int hold[2];
    if (::pipe(hold) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(hold[1]);
      char byte;
      (void)!::read(hold[0], &byte, 1);
      ::_exit(code);
    }
    ::close(hold[0]);
    if (pid_ < 0) {
      ::close(hold[1]);
      return;
    }
    hold_ = hold[1];
  }
  ~HeldChild() { LetGo(); }
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;

  pid_t pid() const { return pid_; }
  // The child ends (it is not reaped).
  void LetGo() {
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
};

}  // namespace tallyon::testing

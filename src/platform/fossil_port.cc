// The FOSSIL slot: the host has opened the caller's line already and hands it over
// as an inherited descriptor whose number is in TALLYON_LINE_FD: a tty, a connected
// socket spoken as telnet, or, as descriptor 0, a pair of pipes (stdin and stdout).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/buffered_port.h"
#include "platform/pipe_line.h"
#include "platform/telnet_line.h"
#include "platform/tty_line.h"

namespace tallyon {
namespace {

// The standard streams are left open at Close: a later open would take their
// numbers, and the process ends soon after the line closes anyway.
constexpr int kLastStandardFd = 2;
constexpr int kMaxFdDigits = 9;

// The descriptor number in `text`, or -1 when it is not wholly a number.
int ParseFd(const char* text) {
  if (text == nullptr || *text == '\0') return -1;
  int value = 0;
  int digits = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || ++digits > kMaxFdDigits) return -1;
    value = value * 10 + (*p - '0');
  }
  return value;
}

class FossilPort final : public BufferedPort {
 public:
  std::string Describe() const override { return what_; }
  void TakeDescriptor(int fd, std::string origin) override {
    handed_fd_ = fd;
    origin_ = std::move(origin);
  }

 protected:
  // The COM number plays no part: the descriptor is the line.
  OpenStatus OpenDevice(int, std::unique_ptr<LineDevice>& device) override {
    int fd = handed_fd_;
    if (fd < 0) {
      const char* named = std::getenv("TALLYON_LINE_FD");
      fd = ParseFd(named);
      if (fd < 0) {
        what_ = named == nullptr || *named == '\0' ? "TALLYON_LINE_FD: not set"
                                                    : "TALLYON_LINE_FD: not a descriptor number";
        return OpenStatus::kNoFossil;
      }
    }
    what_ = "descriptor " + std::to_string(fd) + " (" + origin_ + ")";
    struct stat info {};
    if (::fcntl(fd, F_GETFD) < 0 || ::fstat(fd, &info) != 0) return Failed(errno);
    bool owns = fd > kLastStandardFd;
    // A shell the sysop starts must not hold the caller's line (this flag is our
    // descriptor's own, not the host's).
    if (owns) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    if (S_ISSOCK(info.st_mode)) {
      what_ += ", a telnet socket";
      return AttachTelnetLine(fd, owns, device);
    }
    if (AttachTtyLine(fd, owns, device) == OpenStatus::kOk) {
      what_ += ", a tty";
      return OpenStatus::kOk;
    }
    // Descriptor 0 may be one of a pair of pipes: the caller's output then goes to 1.
    if (fd == STDIN_FILENO && S_ISFIFO(info.st_mode)) {
      what_ += ", a pipe; output on descriptor 1";
      return AttachPipeLine(STDIN_FILENO, STDOUT_FILENO, device);
    }
    // Anything else (a file, a pipe on another number) is no line.
    what_ += ": neither a tty nor a socket";
    return OpenStatus::kNoFossil;
  }

 private:
  OpenStatus Failed(int error) {
    what_ += std::string(": ") + std::strerror(error);
    return OpenStatus::kNoFossil;
  }

  std::string what_ = "TALLYON_LINE_FD";
  int handed_fd_ = -1;                   // TakeDescriptor's, else TALLYON_LINE_FD's
  std::string origin_ = "TALLYON_LINE_FD";  // where the number was read
};

}  // namespace

std::unique_ptr<SerialPort> MakeFossilPort() { return std::make_unique<FossilPort>(); }

}  // namespace tallyon

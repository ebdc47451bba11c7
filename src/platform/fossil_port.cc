// The FOSSIL slot: the host has opened the caller's line already and hands it over
// as an inherited descriptor whose number is in TALLYON_LINE_FD: a tty, or a
// connected socket spoken as telnet.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/buffered_port.h"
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
 protected:
  // The COM number plays no part: the descriptor is the line.
  std::uint16_t OpenDevice(int, std::unique_ptr<LineDevice>& device) override {
    int fd = ParseFd(std::getenv("TALLYON_LINE_FD"));
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) return kPortNoFossil;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return kPortNoFossil;
    bool owns = fd > kLastStandardFd;
    // A shell the sysop starts must not hold the caller's line (this flag is our
    // descriptor's own, not the host's).
    if (owns) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    if (S_ISSOCK(info.st_mode)) return AttachTelnetLine(fd, owns, device);
    // Anything else that is not a tty (a file, a pipe) is no line.
    if (AttachTtyLine(fd, owns, device) != kPortOk) return kPortNoFossil;
    return kPortOk;
  }
};

}  // namespace

std::unique_ptr<SerialPort> MakeFossilPort() { return std::make_unique<FossilPort>(); }

}  // namespace tallyon

// The FOSSIL slot: the host has opened the caller's line already and hands it over
// as an inherited descriptor (the drop file's handle, else TALLYON_LINE_FD): a tty, a
// connected socket (telnet on TCP, raw otherwise, or as the settings say), or, as
// descriptor 0 or 1, a pair of pipes (stdin and stdout); or the door connects to the
// host itself.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/buffered_port.h"
#include "platform/connect_line.h"
#include "platform/line_settings.h"
#include "platform/pipe_line.h"
#include "platform/socket_line.h"
#include "platform/telnet_line.h"
#include "platform/tty_line.h"

namespace tallyon {
namespace {

// The standard streams are left open at Close: a later open would take their
// numbers, and the process ends soon after the line closes anyway.
constexpr int kLastStandardFd = 2;

// The protocol of a socket: the settings', else telnet on TCP and raw on any other.
LineProtocol SocketProtocol(int fd, LineProtocol setting) {
  if (setting != LineProtocol::kAuto) return setting;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return LineProtocol::kTelnet;
  const bool tcp = address.ss_family == AF_INET || address.ss_family == AF_INET6;
  return tcp ? LineProtocol::kTelnet : LineProtocol::kRaw;
}

OpenStatus AttachSocket(int fd, bool owns, LineProtocol protocol, std::unique_ptr<LineDevice>& device) {
  return protocol == LineProtocol::kTelnet ? AttachTelnetLine(fd, owns, device)
                                           : AttachRawSocketLine(fd, owns, device);
}

class FossilPort final : public BufferedPort {
 public:
  explicit FossilPort(const LineSettings& settings) : settings_(settings) {}

  std::string Describe() const override { return what_; }
  void TakeDescriptor(int fd, std::string origin) override {
    handed_fd_ = fd;
    origin_ = std::move(origin);
  }

 protected:
  // The COM number plays no part: the descriptor is the line.
  OpenStatus OpenDevice(int, std::unique_ptr<LineDevice>& device) override {
    if (!settings_.connect_host.empty()) return Connect(device);
    int fd = handed_fd_;
    if (fd < 0) {
      fd = settings_.handed_fd;
      if (fd < 0) {
        what_ = "TALLYON_LINE_FD: " + settings_.handed_fd_problem;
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
      const LineProtocol protocol = SocketProtocol(fd, settings_.protocol);
      what_ += std::string(", a ") + LineProtocolName(protocol) + " socket";
      return AttachSocket(fd, owns, protocol, device);
    }
    if (AttachTtyLine(fd, owns, device) == OpenStatus::kOk) {
      what_ += ", a tty";
      return OpenStatus::kOk;
    }
    // Descriptor 0 or 1 may be one of a pair of pipes: the caller's bytes then come
    // on 0 and go to 1.
    if ((fd == STDIN_FILENO || fd == STDOUT_FILENO) && S_ISFIFO(info.st_mode)) {
      what_ += fd == STDIN_FILENO ? ", a pipe; output on descriptor 1" : ", a pipe; input on descriptor 0";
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

  OpenStatus Connect(std::unique_ptr<LineDevice>& device) {
    const LineProtocol protocol =
        settings_.protocol == LineProtocol::kTelnet ? LineProtocol::kTelnet : LineProtocol::kRaw;
    what_ = "a connection to " + settings_.connect_host + " port " + settings_.connect_port +
            " (--connect), " + LineProtocolName(protocol);
    std::string why;
    const int fd = ConnectToHost(settings_.connect_host, settings_.connect_port, why);
    if (fd < 0) {
      what_ += ": " + why;
      return OpenStatus::kNoFossil;
    }
    return AttachSocket(fd, true, protocol, device);
  }

  const LineSettings settings_;
  std::string what_ = "TALLYON_LINE_FD";
  int handed_fd_ = -1;                   // TakeDescriptor's, else TALLYON_LINE_FD's
  std::string origin_ = "TALLYON_LINE_FD";  // where the number was read
};

}  // namespace

std::unique_ptr<SerialPort> MakeFossilPort(const LineSettings& settings) {
  return std::make_unique<FossilPort>(settings);
}

}  // namespace tallyon

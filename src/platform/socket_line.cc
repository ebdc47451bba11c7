#include "platform/socket_line.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tallyon {
namespace {

// DropInput reads and drops what is pending, but no more than this at once.
constexpr int kMaxDropReads = 64;
constexpr int kUnsentLowWater = 16 * 1024;

std::size_t QueueCount(int fd, unsigned long request) {
  int queued = 0;
  if (::ioctl(fd, request, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

}  // namespace

// A read whose bytes were all taken out (telnet commands) moves 0 bytes but is not
// `again`.
LineIo SocketLine::Read(std::uint8_t* bytes, std::size_t count) {
  ssize_t n = ::recv(fd_, bytes, count, 0);
  if (n == 0) return LineIo{0, false, true, false};
  if (n < 0) return LineIoFromErrno(errno);
  return LineIo{Received(bytes, static_cast<std::size_t>(n)), false, false, false};
}

LineIo SocketLine::Write(const iovec* spans, int span_count) {
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(spans);
  message.msg_iovlen = static_cast<std::size_t>(span_count);
  ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
  if (n < 0) return LineIoFromErrno(errno);
  return LineIo{static_cast<std::size_t>(n), n == 0, false, false};
}

short SocketLine::HangUpEvents() const { return POLLRDHUP; }

// Sent and not yet acknowledged, or not yet sent.
std::size_t SocketLine::OutputPending() { return QueueCount(fd_, SIOCOUTQ); }
std::size_t SocketLine::OutputUnsent() { return QueueCount(fd_, SIOCOUTQNSD); }

// Read through Received, so that a telnet command cut by the flush still parses.
void SocketLine::DropInput() {
  std::uint8_t scratch[4096];
  for (int i = 0; i < kMaxDropReads; ++i) {
    ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n <= 0) return;
    Received(scratch, static_cast<std::size_t>(n));
  }
}

bool SocketLine::HangUp() {
  ::shutdown(fd_, SHUT_RDWR);
  return true;
}

void SocketLine::Close() {
  ::fcntl(fd_, F_SETFL, saved_flags_);
  if (owns_fd_) ::close(fd_);
  fd_ = -1;
}

int PrepareSocket(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // The door writes what it has at once and in few large writes: small writes must
  // not wait for the caller's acknowledgement (a ZMODEM answer, a keystroke's echo).
  // A socket that is no TCP one refuses the option; that is fine.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A wait for room wakes when few unsent bytes are left, and a writer that heeds it
  // keeps no more than that ahead of the connection: a cancel, a key's echo or the
  // end of a call does not wait behind megabytes queued in the kernel.
  int low_water = kUnsentLowWater;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &low_water, sizeof low_water);
  return flags;
}

OpenStatus AttachRawSocketLine(int fd, bool owns_fd, std::unique_ptr<LineDevice>& device) {
  const int flags = PrepareSocket(fd);
  if (flags < 0) return OpenStatus::kNoFossil;
  device = std::make_unique<SocketLine>(fd, owns_fd, flags);
  return OpenStatus::kOk;
}

}  // namespace tallyon

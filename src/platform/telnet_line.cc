#include "platform/telnet_line.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/serial_port.h"
#include "platform/telnet_filter.h"

namespace tallyon {
namespace {

// FlushInput reads and drops what is pending, but no more than this at once.
constexpr int kMaxDropReads = 64;
constexpr int kUnsentLowWater = 16 * 1024;

class TelnetLine final : public LineDevice {
 public:
  TelnetLine(int fd, bool owns_fd, int saved_flags)
      : fd_(fd), owns_fd_(owns_fd), saved_flags_(saved_flags) {}

  int Fd() const override { return fd_; }

  // Offers the door's telnet options at once, before any of the door's bytes.
  void Start() {
    filter_.options().Offer();
    SendAnswers();
  }

  // A read that held only telnet commands moves 0 bytes but is not `again`.
  LineIo Read(std::uint8_t* bytes, std::size_t count) override {
    ssize_t n = ::recv(fd_, bytes, count, 0);
    if (n == 0) return LineIo{0, false, true, false};
    if (n < 0) return LineIoFromErrno(errno);
    std::size_t kept = filter_.Filter(bytes, static_cast<std::size_t>(n));
    SendAnswers();
    return LineIo{kept, false, false, false};
  }

  // Answers still to go out are sent before the door's bytes, never inside an
  // IAC IAC pair, and a part of an answer is finished before any door byte.
  LineIo Write(const iovec* spans, int span_count) override {
    if (!half_iac_ && !SendAnswers()) return LineIo{0, true, false, false};
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(spans);
    message.msg_iovlen = static_cast<std::size_t>(span_count);
    ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (n < 0) return LineIoFromErrno(errno);
    NoteWritten(spans, span_count, static_cast<std::size_t>(n));
    SendAnswers();  // those that waited for the end of a pair
    return LineIo{static_cast<std::size_t>(n), n == 0, false, false};
  }

  bool NegotiationSettled() const override { return filter_.options().Settled(); }

  std::size_t Encode(std::uint8_t b, std::uint8_t out[kMaxEncodedBytes]) const override {
    return TelnetFilter::Escape(b, out);
  }
  std::size_t MaxEncoded() const override { return 2; }
  bool IsTelnet() const override { return true; }
  std::size_t PlainRun(const std::uint8_t* bytes, std::size_t count) const override {
    const void* iac = std::memchr(bytes, kTelnetIac, count);
    return iac == nullptr ? count : static_cast<std::size_t>(static_cast<const std::uint8_t*>(iac) - bytes);
  }
  short HangUpEvents() const override { return POLLRDHUP; }

  bool Carrier() override { return true; }
  bool HasModemLines() const override { return false; }

  // Sent and not yet acknowledged, or not yet sent.
  std::size_t OutputPending() override { return Count(SIOCOUTQ); }
  std::size_t OutputUnsent() override { return Count(SIOCOUTQNSD); }

  // Read through the filter, so that a command cut by the flush still parses.
  void DropInput() override {
    std::uint8_t scratch[4096];
    for (int i = 0; i < kMaxDropReads; ++i) {
      ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n <= 0) return;
      filter_.Filter(scratch, static_cast<std::size_t>(n));
    }
  }

  // A connection has no line speed to tell.
  std::uint32_t Speed() override { return 0; }
  bool SetDtr(bool) override { return true; }
  bool SetRts(bool) override { return true; }
  void EnableHardwareFlow() override {}

  bool HangUp() override {
    ::shutdown(fd_, SHUT_RDWR);
    return true;
  }

  void KeepLinesAtClose() override {}

  void Close() override {
    ::fcntl(fd_, F_SETFL, saved_flags_);
    if (owns_fd_) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::size_t Count(unsigned long request) const {
    int queued = 0;
    if (::ioctl(fd_, request, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
  }

  // Sends what the negotiation has queued, when no doubled IAC is half written;
  // true when nothing of it is left.
  bool SendAnswers() {
    TelnetOptions& options = filter_.options();
    if (options.Pending().empty()) return true;
    if (half_iac_) return false;
    ssize_t n = ::send(fd_, options.Pending().data(), options.Pending().size(),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) options.Sent(static_cast<std::size_t>(n));
    return options.Pending().empty();
  }

  // Keeps track of whether the door's bytes written so far end inside an IAC IAC
  // pair. Every 0xFF of theirs is one half of a pair, so only the run of 0xFF at the
  // end of what was written tells: an odd run ends inside a pair, and a write that is
  // 0xFF throughout carries on the run of the writes before it.
  void NoteWritten(const iovec* spans, int span_count, std::size_t written) {
    // The last span the write reached, and how much of it.
    int last = -1;
    std::size_t last_length = 0;
    for (int i = 0; i < span_count && written > 0; ++i) {
      const std::size_t length = std::min(spans[i].iov_len, written);
      if (length > 0) {
        last = i;
        last_length = length;
      }
      written -= length;
    }
    bool odd_run = false;
    for (int i = last; i >= 0; --i) {
      const auto* bytes = static_cast<const std::uint8_t*>(spans[i].iov_base);
      std::size_t n = i == last ? last_length : spans[i].iov_len;
      while (n > 0 && bytes[n - 1] == kTelnetIac) {
        --n;
        odd_run = !odd_run;
      }
      if (n > 0) {  // a byte that is no IAC ends the run
        half_iac_ = odd_run;
        return;
      }
    }
    if (odd_run) half_iac_ = !half_iac_;
  }

  int fd_;
  bool owns_fd_;
  int saved_flags_;
  TelnetFilter filter_;
  bool half_iac_ = false;
};

}  // namespace

OpenStatus AttachTelnetLine(int fd, bool owns_fd, std::unique_ptr<LineDevice>& device) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return OpenStatus::kNoFossil;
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
  auto line = std::make_unique<TelnetLine>(fd, owns_fd, flags);
  line->Start();
  device = std::move(line);
  return OpenStatus::kOk;
}

}  // namespace tallyon

#include "platform/telnet_line.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "platform/serial_port.h"
#include "platform/socket_line.h"
#include "platform/telnet_filter.h"

namespace tallyon {
namespace {

class TelnetLine final : public SocketLine {
 public:
  using SocketLine::SocketLine;

  // Offers the door's telnet options at once, before any of the door's bytes.
  void Start() {
    filter_.options().Offer();
    SendAnswers();
  }

  // Answers still to go out are sent before the door's bytes, never inside an
  // IAC IAC pair, and a part of an answer is finished before any door byte.
  LineIo Write(const iovec* spans, int span_count) override {
    if (!half_iac_ && !SendAnswers()) return LineIo{0, true, false, false};
    LineIo io = SocketLine::Write(spans, span_count);
    if (io.count == 0) return io;
    NoteWritten(spans, span_count, io.count);
    SendAnswers();  // those that waited for the end of a pair
    return io;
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

 protected:
  std::size_t Received(std::uint8_t* bytes, std::size_t count) override {
    std::size_t kept = filter_.Filter(bytes, count);
    SendAnswers();
    return kept;
  }

 private:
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

  TelnetFilter filter_;
  bool half_iac_ = false;
};

}  // namespace

OpenStatus AttachTelnetLine(int fd, bool owns_fd, std::unique_ptr<LineDevice>& device) {
  const int flags = PrepareSocket(fd);
  if (flags < 0) return OpenStatus::kNoFossil;
  auto line = std::make_unique<TelnetLine>(fd, owns_fd, flags);
  line->Start();
  device = std::move(line);
  return OpenStatus::kOk;
}

}  // namespace tallyon

#include "platform/pipe_line.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_wait.h"
#include "platform/serial_port.h"

namespace tallyon {
namespace {

// The waits poll the input only, so a full output pipe is waited for here, a little
// at a time, before the write gives up for now.
constexpr int kOutputWaitMs = 100;

class PipeLine final : public LineDevice {
 public:
  PipeLine(int in_fd, int out_fd, int saved_in_flags)
      : in_fd_(in_fd), out_fd_(out_fd), saved_in_flags_(saved_in_flags) {}

  int Fd() const override { return in_fd_; }
  int OutputFd() const override { return out_fd_; }

  LineIo Read(std::uint8_t* bytes, std::size_t count) override {
    ssize_t n = ::read(in_fd_, bytes, count);
    if (n > 0) return LineIo{static_cast<std::size_t>(n), false, false, false};
    if (n == 0) return LineIo{0, false, true, false};  // the input has ended
    return LineIoFromErrno(errno);
  }

  LineIo Write(const iovec* spans, int span_count) override {
    for (;;) {
      ssize_t n = ::writev(out_fd_, spans, span_count);
      if (n >= 0) return LineIo{static_cast<std::size_t>(n), n == 0, false, false};
      LineIo io = LineIoFromErrno(errno);
      if (errno != EAGAIN && errno != EWOULDBLOCK) return io;
      if (WaitForFd(out_fd_, POLLOUT, kOutputWaitMs) == 0) return io;
    }
  }

  bool Carrier() override { return true; }
  bool HasModemLines() const override { return false; }

  // Bytes in the pipe are the reader's to take: once written they count as sent.
  std::size_t OutputPending() override { return 0; }

  void DropInput() override {
    std::uint8_t scratch[4096];
    for (int i = 0; i < 64; ++i) {
      if (::read(in_fd_, scratch, sizeof scratch) <= 0) return;
    }
  }

  std::uint32_t Speed() override { return 0; }
  bool SetDtr(bool) override { return true; }
  bool SetRts(bool) override { return true; }
  void EnableHardwareFlow() override {}
  // Pipes cannot be hung up from this end; the host ends the call when the door ends.
  bool HangUp() override { return false; }
  void KeepLinesAtClose() override {}

  void Close() override {
    ::fcntl(in_fd_, F_SETFL, saved_in_flags_);
    in_fd_ = out_fd_ = -1;
  }

 private:
  int in_fd_;
  int out_fd_;
  int saved_in_flags_;
};

}  // namespace

OpenStatus AttachPipeLine(int in_fd, int out_fd, std::unique_ptr<LineDevice>& device) {
  int flags = ::fcntl(in_fd, F_GETFL);
  if (flags < 0 || ::fcntl(out_fd, F_GETFL) < 0) return OpenStatus::kNoFossil;
  ::fcntl(in_fd, F_SETFL, flags | O_NONBLOCK);
  device = std::make_unique<PipeLine>(in_fd, out_fd, flags);
  return OpenStatus::kOk;
}

}  // namespace tallyon

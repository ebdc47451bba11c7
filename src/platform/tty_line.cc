#include "platform/tty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/serial_port.h"

namespace tallyon {
namespace {

struct SpeedRow {
  speed_t code;
  std::uint32_t baud;
};

constexpr SpeedRow kSpeeds[] = {
    {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
    {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},
    {B1200, 1200},     {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
    {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
    {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B500000, 500000},
    {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

// Raw bytes both ways; size, parity and stop bits stay as they are, and so does
// CLOCAL: with it off a carrier drop hangs the tty up, which poll() reports.
void MakeRaw(termios& t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                      ICRNL | IXON | IXOFF | IXANY | IMAXBEL);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag |= CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);  // a close keeps DTR up
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

class TtyLine final : public LineDevice {
 public:
  TtyLine(int fd, bool owns_fd, const termios& saved, int saved_flags)
      : fd_(fd), owns_fd_(owns_fd), saved_(saved), saved_flags_(saved_flags) {
    int bits = 0;
    modem_lines_ = ::ioctl(fd_, TIOCMGET, &bits) == 0;
  }

  int Fd() const override { return fd_; }

  LineIo Read(std::uint8_t* bytes, std::size_t count) override {
    ssize_t n = ::read(fd_, bytes, count);
    if (n > 0) return LineIo{static_cast<std::size_t>(n), false, false, false};
    if (n == 0) return LineIo{0, false, true, false};  // hung up
    return LineIoFromErrno(errno);
  }

  LineIo Write(const iovec* spans, int span_count) override {
    ssize_t n = ::writev(fd_, spans, span_count);
    if (n >= 0) return LineIo{static_cast<std::size_t>(n), n == 0, false, false};
    return LineIoFromErrno(errno);
  }

  bool Carrier() override {
    if (!modem_lines_) return true;
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) return false;
    return (bits & TIOCM_CAR) != 0;
  }

  bool HasModemLines() const override { return modem_lines_; }

  std::size_t OutputPending() override {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
  }

  void DropInput() override { ::tcflush(fd_, TCIFLUSH); }
  // A driver that tells of no queue of its own (a pty, whose buffer it does not
  // count) is left alone: there the flush gains nothing and stalls the line.
  void DropOutput() override {
    if (OutputPending() > 0) ::tcflush(fd_, TCOFLUSH);
  }

  std::uint32_t Speed() override {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return 0;
    return BaudOfSpeed(::cfgetospeed(&t));
  }

  bool SetDtr(bool on) override { return SetLine(TIOCM_DTR, on); }
  bool SetRts(bool on) override { return SetLine(TIOCM_RTS, on); }

  void EnableHardwareFlow() override {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return;
    t.c_cflag |= CRTSCTS;
    ::tcsetattr(fd_, TCSANOW, &t);
  }

  // DTR off for 8 ticks. A pty has no DTR to drop: nothing happens there.
  bool HangUp() override {
    if (!modem_lines_) return false;
    SetDtr(false);
    WaitMillis(static_cast<int>(TicksToMillis(8)));
    SetDtr(true);
    return false;
  }

  void KeepLinesAtClose() override { keep_lines_ = true; }

  void Close() override {
    termios restore = saved_;
    if (keep_lines_) {
      restore.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
      if (modem_lines_) {
        int bits = TIOCM_DTR | TIOCM_RTS;
        ::ioctl(fd_, TIOCMBIS, &bits);
      }
    }
    ::tcsetattr(fd_, TCSANOW, &restore);
    ::fcntl(fd_, F_SETFL, saved_flags_);
    if (owns_fd_) ::close(fd_);
    fd_ = -1;
  }

  // With CLOCAL on, a carrier drop makes no poll() event: the waits look again
  // now and then.
  int CarrierWatchMs() const override {
    return modem_lines_ && (saved_.c_cflag & CLOCAL) ? 1000 : -1;
  }

 private:
  bool SetLine(int line, bool on) {
    if (!modem_lines_) return true;
    return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
  }

  int fd_;
  bool owns_fd_;
  termios saved_;
  int saved_flags_;
  bool modem_lines_ = false;
  bool keep_lines_ = false;
};

}  // namespace

std::uint32_t BaudOfSpeed(unsigned speed) {
  for (const SpeedRow& row : kSpeeds) {
    if (row.code == speed) return row.baud;
  }
  return 0;
}

OpenStatus AttachTtyLine(int fd, bool owns_fd, std::unique_ptr<LineDevice>& device) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return OpenStatus::kNoUart;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return OpenStatus::kNoUart;
  termios raw = saved;
  MakeRaw(raw);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return OpenStatus::kNoUart;
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  device = std::make_unique<TtyLine>(fd, owns_fd, saved, flags);
  return OpenStatus::kOk;
}

}  // namespace tallyon

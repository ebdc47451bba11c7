// The UART slot: COM n is a serial device, /dev/ttyS<n-1> unless TALLYON_COM<n>
// names another (a USB adapter, or a pty).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/buffered_port.h"
#include "platform/line_settings.h"
#include "platform/tty_line.h"

namespace tallyon {
namespace {

constexpr int kFirstCom = 1;
constexpr int kLastCom = kLastComPort;

std::string DevicePath(const LineSettings& settings, int com) {
  const std::string& named = settings.ComDevice(com);
  return named.empty() ? "/dev/ttyS" + std::to_string(com - 1) : named;
}

// The device path for the messages, with the variable that named it, if one did.
std::string DescribePath(const LineSettings& settings, int com, const std::string& path) {
  return settings.ComDevice(com).empty() ? path : path + ", TALLYON_COM" + std::to_string(com);
}

OpenStatus StatusOfOpenError(int error) {
  switch (error) {
    case EBUSY: return OpenStatus::kBusy;  // a tty in exclusive use
    case ENOMEM: return OpenStatus::kOutOfMemory;
    default: return OpenStatus::kNoUart;
  }
}

class UartPort final : public BufferedPort {
 public:
  explicit UartPort(const LineSettings& settings) : settings_(settings) {}

  std::string Describe() const override { return what_; }
  void NameOrigin(std::string origin) override { origin_ = std::move(origin); }

 protected:
  OpenStatus OpenDevice(int com, std::unique_ptr<LineDevice>& device) override {
    what_ = "COM" + std::to_string(com);
    if (!origin_.empty()) what_ += " from " + origin_;
    if (com < kFirstCom || com > kLastCom) {
      what_ += ": no such port (COM1 to COM8)";
      return OpenStatus::kNoUart;
    }
    std::string path = DevicePath(settings_, com);
    what_ += " (" + DescribePath(settings_, com, path) + ")";
    // Non-blocking, so that the open does not wait for a carrier.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      what_ += std::string(": ") + std::strerror(error);
      if (error == EACCES) what_ += " (is the door's user in the dialout group?)";
      return StatusOfOpenError(error);
    }
    if (!::isatty(fd)) {
      ::close(fd);
      what_ += ": not a tty";
      return OpenStatus::kNoUart;
    }
    // Another process using the same device holds this lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      what_ += ": in use by another program";
      return OpenStatus::kBusy;
    }
    OpenStatus status = AttachTtyLine(fd, true, device);
    if (status != OpenStatus::kOk) {
      ::close(fd);
      what_ += ": cannot be set up as a line";
    }
    return status;
  }

 private:
  const LineSettings settings_;
  std::string what_ = "COM port";
  std::string origin_;  // where the COM number was read, when not the caller record
};

}  // namespace

std::unique_ptr<SerialPort> MakeUartPort(const LineSettings& settings) {
  return std::make_unique<UartPort>(settings);
}

}  // namespace tallyon

// A caller's line on a connected socket, its bytes as they are (an SSH or RLogin
// caller the host passes through, a Unix socket, a connection the door made): the
// carrier is the connection being open. The telnet line builds on it.
#pragma once

#include <memory>

#include "platform/line_device.h"
#include "platform/serial_port.h"

namespace tallyon {

class SocketLine : public LineDevice {
 public:
  SocketLine(int fd, bool owns_fd, int saved_flags)
      : fd_(fd), owns_fd_(owns_fd), saved_flags_(saved_flags) {}

  int Fd() const override { return fd_; }
  LineIo Read(std::uint8_t* bytes, std::size_t count) override;
  LineIo Write(const iovec* spans, int span_count) override;
  short HangUpEvents() const override;
  bool Carrier() override { return true; }
  bool HasModemLines() const override { return false; }
  std::size_t OutputPending() override;
  std::size_t OutputUnsent() override;
  void DropInput() override;
  // A connection has no line speed to tell.
  std::uint32_t Speed() override { return 0; }
  bool SetDtr(bool) override { return true; }
  bool SetRts(bool) override { return true; }
  void EnableHardwareFlow() override {}
  bool HangUp() override;
  void KeepLinesAtClose() override {}
  void Close() override;

 protected:
  // The received bytes of one read, before the door gets them; returns how many are
  // the door's (a telnet line takes its commands out).
  virtual std::size_t Received(std::uint8_t* bytes, std::size_t count) { (void)bytes; return count; }

  int fd_;

 private:
  bool owns_fd_;
  int saved_flags_;
};

// Makes the socket at `fd` non-blocking and quick to send; its flags before, or -1
// when it is not open.
int PrepareSocket(int fd);

// Takes over the socket open at `fd` as a raw line: OpenStatus::kOk, or
// OpenStatus::kNoFossil when it is not open. When `owns_fd` the descriptor is closed
// at Close.
OpenStatus AttachRawSocketLine(int fd, bool owns_fd, std::unique_ptr<LineDevice>& device);

}  // namespace tallyon

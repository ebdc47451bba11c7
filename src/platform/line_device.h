// What the buffered caller's line needs from the descriptor under it: a tty (a
// serial device or a pty) or a telnet socket. Every call is non-blocking.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "platform/caller_charset.h"

namespace tallyon {

// The outcome of one read or write on the line.
struct LineIo {
  std::size_t count = 0;  // bytes moved (for a read: bytes for the door)
  bool again = false;     // the descriptor has nothing more, or takes nothing more, now
  bool gone = false;      // the other end is gone: hang-up, end of file, EPIPE, EIO, ECONNRESET
  bool failed = false;    // another error
};

// The longest line form of one byte the door sends (telnet doubling, a character set).
inline constexpr std::size_t kMaxEncodedBytes = 8;

class LineDevice {
 public:
  virtual ~LineDevice() = default;

  virtual int Fd() const = 0;
  // The descriptor the line's bytes are written to: Fd() unless the line has one for
  // each way.
  virtual int OutputFd() const { return Fd(); }
  // Reads at most `count` bytes for the door.
  virtual LineIo Read(std::uint8_t* bytes, std::size_t count) = 0;
  // Writes queued bytes (already in their line form) in one call.
  virtual LineIo Write(const iovec* spans, int span_count) = 0;
  // The line form of one byte the door sends; returns its length (at most
  // kMaxEncodedBytes).
  virtual std::size_t Encode(std::uint8_t b, std::uint8_t out[kMaxEncodedBytes]) const {
    out[0] = b;
    return 1;
  }
  virtual std::size_t MaxEncoded() const { return 1; }
  // How many of the leading `count` bytes go out as they are, so that they can be
  // queued without Encode: all of them where every line form is the byte itself.
  virtual std::size_t PlainRun(const std::uint8_t* bytes, std::size_t count) const {
    (void)bytes;
    return MaxEncoded() == 1 ? count : 0;
  }
  // Poll events besides POLLHUP/POLLERR that tell the other end has gone.
  virtual short HangUpEvents() const { return 0; }
  // True when a poll() of the descriptor, without waiting, tells the other end has
  // gone.
  virtual bool HungUp();

  // The carrier as the device shows it, a hang-up aside: DCD where there are modem
  // lines, else true.
  virtual bool Carrier() = 0;
  virtual bool HasModemLines() const = 0;
  // Bytes still in the device's own output queue.
  virtual std::size_t OutputPending() = 0;
  // Of those, the ones not sent yet (a socket's; the others are on their way).
  virtual std::size_t OutputUnsent() { return OutputPending(); }
  // Discards input that the device holds.
  virtual void DropInput() = 0;
  // Discards output that the device holds and has not sent (a tty's driver queue);
  // a device that cannot take bytes back leaves them.
  virtual void DropOutput() {}
  virtual std::uint32_t Speed() = 0;
  // False when the device refused; a device without modem lines takes both as done.
  virtual bool SetDtr(bool on) = 0;
  virtual bool SetRts(bool on) = 0;
  virtual void EnableHardwareFlow() = 0;
  // Ends the call; returns true when the line is gone afterwards.
  virtual bool HangUp() = 0;
  virtual void KeepLinesAtClose() = 0;
  // Gives back what was changed on the descriptor and closes it where it is ours.
  virtual void Close() = 0;
  // See SerialPort::SetBinary.
  virtual void SetBinary(bool on) { (void)on; }
  // See SerialPort::IsTelnet.
  virtual bool IsTelnet() const { return false; }
  // See SerialPort::NegotiationSettled.
  virtual bool NegotiationSettled() const { return true; }
  // See SerialPort::SetCallerCharset.
  virtual void SetCharset(CallerCharset charset) { (void)charset; }
  // See SerialPort::CarrierWatchMs.
  virtual int CarrierWatchMs() const { return -1; }
};

// errno after a failed read or write, as a LineIo.
LineIo LineIoFromErrno(int error);

}  // namespace tallyon

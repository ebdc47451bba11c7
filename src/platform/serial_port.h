// The caller's line: one port, through the UART slot (a tty device) or the FOSSIL
// slot (a descriptor the host hands over: a tty or a telnet socket). The open gives an
// OpenStatus; every other operation leaves a PortStatus, kOk for success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/caller_charset.h"

namespace tallyon {

// Why the line could not be opened. The number is the status that the host's logs
// are told, and its low byte the exit level.
enum class [[nodiscard]] OpenStatus : std::uint16_t {
  kOk = 0,
  kOutOfMemory = 8,
  kBusy = 2900,      // no free port slot: held by another process
  kNoFossil = 2950,  // no descriptor handed over
  kNoUart = 8906,    // no such device, or not a tty
};

// What an operation on the line left.
enum class [[nodiscard]] PortStatus : std::uint16_t {
  kOk = 0,
  kNotOpen = 1,  // the port is not open (also after a failed open)
  kIoError = 2,  // a system call failed
  // ReadByte with nothing received; SendByte with the output queue full; SendByte
  // after the other end has gone (the byte is dropped).
  kNoData = 3,
  kQueueFull = 4,
  kLineGone = 5,
};

inline constexpr std::size_t kPortBufferSize = 5000;
inline constexpr std::size_t kFlowFull = 4000;
inline constexpr std::size_t kFlowResume = 500;

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opening, in the order the session uses.
  // COM number 1 to 8; keeps speed, parity, data and stop bits as the host left them.
  virtual OpenStatus Open(int com, std::size_t in_size, std::size_t out_size) = 0;
  virtual PortStatus SetDtr(bool on) = 0;
  virtual PortStatus SetRts(bool on) = 0;
  // RTS drops at `full` buffered input bytes and rises again at `resume`; sending
  // waits for CTS.
  virtual PortStatus SetFlowControl(std::size_t full, std::size_t resume) = 0;
  // Closing leaves DTR and RTS up.
  virtual PortStatus KeepLinesAtClose() = 0;

  // While the door runs.
  virtual bool TransmitReady() = 0;                 // room in the output queue
  virtual PortStatus SendByte(std::uint8_t b) = 0;  // queues; never waits
  virtual bool ByteAvailable() = 0;                 // a received byte is buffered
  virtual std::uint8_t ReadByte() = 0;              // only after ByteAvailable
  // Queues as many of `count` bytes as the output queue has room for, each in its
  // line form; never waits. Returns how many of the bytes were taken.
  virtual std::size_t SendBlock(const std::uint8_t* bytes, std::size_t count) {
    std::size_t taken = 0;
    while (taken < count && TransmitReady() && SendByte(bytes[taken]) == PortStatus::kOk) ++taken;
    return taken;
  }
  // Takes at most `count` received bytes that are buffered; never waits.
  virtual std::size_t ReadBlock(std::uint8_t* bytes, std::size_t count) {
    std::size_t got = 0;
    while (got < count && ByteAvailable()) bytes[got++] = ReadByte();
    return got;
  }
  // A file transfer's bytes go out and come in exactly as they are: no character set
  // translation of the caller's terminal while `on`. Telnet framing stays.
  virtual void SetBinary(bool on) { (void)on; }
  // Bytes queued for the line that have not reached the device yet.
  virtual std::size_t OutputQueued() const { return 0; }
  // Bytes handed to the line that have not left the port: its own queue and what the
  // device still holds (a tty driver's queue; a socket's unsent and unacknowledged
  // bytes).
  virtual std::size_t LineQueued() { return OutputQueued(); }
  // Of those, the bytes not sent yet: on a socket its unsent bytes (the rest are on
  // their way), elsewhere all of them.
  virtual std::size_t LineUnsent() { return LineQueued(); }
  // Throws away queued output that is of no use any more (a file transfer going
  // back): the port's own queue and a tty driver's. A connection's written bytes,
  // and a queue whose bytes have a longer line form (telnet's doubled FFh, which a
  // cut would break), stay.
  virtual void DropOutput() {}
  // True when the line is a telnet connection (a socket), where FFh and CR are not
  // plain bytes to the other end.
  virtual bool IsTelnet() const { return false; }
  // False while the line's own opening negotiation (telnet options) waits for the
  // other end's answers; a line without one is settled from the start.
  virtual bool NegotiationSettled() const { return true; }
  // What the caller's terminal takes for the bytes 0x80 to 0xFF; code page 437 (the
  // bytes as they are) until this is called.
  virtual void SetCallerCharset(CallerCharset charset) { (void)charset; }
  // The FOSSIL slot: the descriptor to take instead of the one TALLYON_LINE_FD
  // names, and where its number was read (a drop file's line), for the messages.
  virtual void TakeDescriptor(int fd, std::string origin) {
    (void)fd;
    (void)origin;
  }
  // The UART slot: where the COM number was read (a drop file's line), for the
  // messages.
  virtual void NameOrigin(std::string origin) { (void)origin; }
  // The line for the host's logs: the slot, the device or descriptor, and why the
  // last open failed.
  virtual std::string Describe() const { return "the caller's line"; }
  virtual bool CarrierPresent() = 0;
  virtual bool TransmitterEmpty() = 0;              // nothing queued or in the device
  virtual PortStatus DrainOutput(int ticks) = 0; // until empty or `ticks` passed
  virtual PortStatus FlushInput() = 0;
  virtual std::uint32_t LineSpeed() = 0;            // bits per second
  virtual PortStatus Close() = 0;
  // DTR off, 8 ticks, DTR on.
  virtual PortStatus HangUp() = 0;
  virtual bool IsOpen() const = 0;

  // For the waits that block in poll(): writes what the descriptor takes now without
  // blocking, and reads what has arrived into the input buffer.
  virtual void Pump() = 0;
  // The descriptor to poll, -1 when there is none, and the events of interest now
  // (POLLIN, plus POLLOUT while output is queued).
  virtual int PollFd() const = 0;
  virtual short PollEvents() const = 0;
  // For a last message written past the queues (a fatal signal's screen): the
  // descriptor the line writes to (-1: none) and the bytes in their line form.
  virtual int OutputFd() const { return PollFd(); }
  virtual std::string LineForm(std::string_view bytes) const { return std::string(bytes); }
  // How often a wait should look at the carrier when no poll() event would tell of
  // its loss (a serial device with CLOCAL set), in milliseconds; -1 when events do.
  virtual int CarrierWatchMs() const { return -1; }
};

struct LineSettings;

// The UART slot: COM n is /dev/ttyS<n-1> unless the settings name another device
// (TALLYON_COM<n>).
std::unique_ptr<SerialPort> MakeUartPort(const LineSettings& settings);
// The FOSSIL slot: the inherited descriptor the settings name (TALLYON_LINE_FD), or
// the connection they ask for.
std::unique_ptr<SerialPort> MakeFossilPort(const LineSettings& settings);

// The component's end handler: closes every port still open (called once, after the
// end of run).
void CloseAllOpenPorts();

}  // namespace tallyon

// The part of the caller's line that both slots share: 5000-byte queues each way
// in user space over a non-blocking descriptor, input flow control, carrier watch
// and the status each operation gives. A slot only says how its device is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/line_buffers.h"
#include "platform/line_device.h"
#include "platform/serial_port.h"

namespace tallyon {

class BufferedPort : public SerialPort {
 public:
  ~BufferedPort() override;

  OpenStatus Open(int com, std::size_t in_size, std::size_t out_size) final;
  PortStatus SetDtr(bool on) final;
  PortStatus SetRts(bool on) final;
  PortStatus SetFlowControl(std::size_t full, std::size_t resume) final;
  PortStatus KeepLinesAtClose() final;

  bool TransmitReady() final;
  PortStatus SendByte(std::uint8_t b) final;
  bool ByteAvailable() final;
  std::uint8_t ReadByte() final;
  std::size_t SendBlock(const std::uint8_t* bytes, std::size_t count) final;
  std::size_t ReadBlock(std::uint8_t* bytes, std::size_t count) final;
  bool CarrierPresent() final;
  bool TransmitterEmpty() final;
  PortStatus DrainOutput(int ticks) final;
  PortStatus FlushInput() final;
  void SetBinary(bool on) final;
  std::size_t OutputQueued() const final { return out_.size(); }
  std::size_t LineQueued() final;
  std::size_t LineUnsent() final;
  void DropOutput() final;
  bool IsTelnet() const final { return IsOpen() && device_->IsTelnet(); }
  bool NegotiationSettled() const final { return !IsOpen() || device_->NegotiationSettled(); }
  void SetCallerCharset(CallerCharset charset) final;
  std::uint32_t LineSpeed() final;
  PortStatus Close() final;
  PortStatus HangUp() final;
  bool IsOpen() const final { return device_ != nullptr; }

  void Pump() final;
  int PollFd() const final;
  short PollEvents() const final;
  int OutputFd() const final;
  std::string LineForm(std::string_view bytes) const final;
  int CarrierWatchMs() const final;

 protected:
  // Opens the slot's device for COM `com`: OpenStatus::kOk with `device` set, or the open
  // status.
  virtual OpenStatus OpenDevice(int com, std::unique_ptr<LineDevice>& device) = 0;

 private:
  // Writes what the queue holds as far as the descriptor takes it; true when it
  // took all of it (or the line is gone).
  bool WriteOut();
  // Writes the queue and then `count` bytes that go out as they are in one call;
  // queues what the descriptor did not take, as far as there is room. Returns how
  // many of the bytes were taken; `full` tells whether the descriptor took less
  // than all.
  std::size_t WriteWithQueue(const std::uint8_t* bytes, std::size_t count, bool& full);
  void ReadIn();
  void CheckHangUp();
  void LoseCarrier();
  void UpdateInputFlow();

  std::unique_ptr<LineDevice> device_;
  ByteQueue in_;
  ByteQueue out_;
  bool gone_ = false;         // the other end has gone: no carrier, nothing more to send
  bool input_ended_ = false;  // the descriptor gives no more input
  std::size_t flow_full_ = 0;  // 0: no input flow control
  std::size_t flow_resume_ = 0;
  bool throttled_ = false;  // RTS is down because the input queue filled
};

}  // namespace tallyon

// The part of the caller's line that both slots share: 5000-byte queues each way
// in user space over a non-blocking descriptor, input flow control, carrier watch
// and the statuses. A slot only says how its device is opened.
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

  std::uint16_t Open(int com, std::size_t in_size, std::size_t out_size) final;
  std::uint16_t SetDtr(bool on) final;
  std::uint16_t SetRts(bool on) final;
  std::uint16_t SetFlowControl(std::size_t full, std::size_t resume) final;
  std::uint16_t KeepLinesAtClose() final;

  bool TransmitReady() final;
  std::uint16_t SendByte(std::uint8_t b) final;
  bool ByteAvailable() final;
  std::uint8_t ReadByte() final;
  std::size_t SendBlock(const std::uint8_t* bytes, std::size_t count) final;
  std::size_t ReadBlock(std::uint8_t* bytes, std::size_t count) final;
  bool CarrierPresent() final;
  bool TransmitterEmpty() final;
  std::uint16_t DrainOutput(int ticks) final;
  std::uint16_t FlushInput() final;
  void SetBinary(bool on) final;
  std::size_t OutputQueued() const final { return out_.size(); }
  bool IsTelnet() const final { return IsOpen() && device_->IsTelnet(); }
  bool NegotiationSettled() const final { return !IsOpen() || device_->NegotiationSettled(); }
  void SetCallerCharset(CallerCharset charset) final;
  std::uint32_t LineSpeed() final;
  std::uint16_t Close() final;
  std::uint16_t HangUp() final;
  bool IsOpen() const final { return device_ != nullptr; }
  std::uint16_t LastStatus() const final { return status_; }

  void Pump() final;
  int PollFd() const final;
  short PollEvents() const final;
  int OutputFd() const final;
  std::string LineForm(std::string_view bytes) const final;
  int CarrierWatchMs() const final;

 protected:
  // Opens the slot's device for COM `com`: kPortOk with `device` set, or the open
  // status.
  virtual std::uint16_t OpenDevice(int com, std::unique_ptr<LineDevice>& device) = 0;

 private:
  // Sets and returns the status.
  std::uint16_t Done(std::uint16_t status);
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
  std::uint16_t status_ = kPortOk;
  bool gone_ = false;         // the other end has gone: no carrier, nothing more to send
  bool input_ended_ = false;  // the descriptor gives no more input
  std::size_t flow_full_ = 0;  // 0: no input flow control
  std::size_t flow_resume_ = 0;
  bool throttled_ = false;  // RTS is down because the input queue filled
};

}  // namespace tallyon

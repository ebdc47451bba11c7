#include "platform/buffered_port.h"

#include <poll.h>

#include <algorithm>

#include "platform/charset_line.h"
#include "platform/clock.h"
#include "platform/fd_wait.h"
#include "platform/port_registry.h"

namespace tallyon {
namespace {

// Buffer sizes asked for at Open are kept within these.
constexpr std::size_t kMinBuffer = 16;
constexpr std::size_t kMaxBuffer = 1 << 20;
// A sender queuing byte after byte hands the queue to the descriptor each time it
// grows by this much, so output flows while the door is busy, in large writes.
constexpr std::size_t kSendChunk = 4096;
// A run of at least this many bytes handed over in one call is written at once,
// with the queue before it.
constexpr std::size_t kDirectRun = 1024;
// Reads in one go at most this much (bounded by the room in the input queue).
constexpr std::size_t kReadChunk = 4096;
constexpr int kMaxReadsPerPump = 8;
// While only the device's own queue is left to drain, look after 1 ms, then after
// twice as long each time, up to this often: the last bytes of a send are read
// within a millisecond or two by a receiver that is there.
constexpr int kDrainPollMs = 10;

std::size_t BufferSize(std::size_t asked) {
  if (asked == 0) return kPortBufferSize;
  return std::clamp(asked, kMinBuffer, kMaxBuffer);
}

}  // namespace

BufferedPort::~BufferedPort() {
  if (IsOpen()) (void)Close();
}

OpenStatus BufferedPort::Open(int com, std::size_t in_size, std::size_t out_size) {
  if (IsOpen()) (void)Close();  // opened again: how the old line closed does not matter
  if (!in_.Allocate(BufferSize(in_size)) || !out_.Allocate(BufferSize(out_size))) {
    in_.Release();
    out_.Release();
    return OpenStatus::kOutOfMemory;
  }
  std::unique_ptr<LineDevice> device;
  const OpenStatus status = OpenDevice(com, device);
  if (status != OpenStatus::kOk || device == nullptr) {
    in_.Release();
    out_.Release();
    return status != OpenStatus::kOk ? status : OpenStatus::kNoUart;
  }
  device_ = WithCallerCharset(std::move(device));
  gone_ = input_ended_ = throttled_ = false;
  flow_full_ = flow_resume_ = 0;
  RegisterOpenPort(*this);
  return OpenStatus::kOk;
}

PortStatus BufferedPort::SetDtr(bool on) {
  if (!IsOpen()) return PortStatus::kNotOpen;
  return device_->SetDtr(on) ? PortStatus::kOk : PortStatus::kIoError;
}

PortStatus BufferedPort::SetRts(bool on) {
  if (!IsOpen()) return PortStatus::kNotOpen;
  return device_->SetRts(on) ? PortStatus::kOk : PortStatus::kIoError;
}

PortStatus BufferedPort::SetFlowControl(std::size_t full, std::size_t resume) {
  if (!IsOpen()) return PortStatus::kNotOpen;
  // A threshold of 0 switches the input flow control off.
  flow_full_ = full == 0 ? 0 : std::min(full, in_.capacity());
  flow_resume_ = flow_full_ == 0 ? 0 : std::min(resume, flow_full_ - 1);
  device_->EnableHardwareFlow();
  UpdateInputFlow();
  return PortStatus::kOk;
}

PortStatus BufferedPort::KeepLinesAtClose() {
  if (!IsOpen()) return PortStatus::kNotOpen;
  device_->KeepLinesAtClose();
  return PortStatus::kOk;
}

bool BufferedPort::TransmitReady() {
  if (!IsOpen()) return false;
  if (gone_) return true;  // what is sent now is dropped; nobody waits for room
  if (out_.room() < device_->MaxEncoded()) WriteOut();
  return out_.room() >= device_->MaxEncoded();
}

PortStatus BufferedPort::SendByte(std::uint8_t b) {
  if (!IsOpen()) return PortStatus::kNotOpen;
  if (gone_) return PortStatus::kLineGone;
  std::uint8_t encoded[kMaxEncodedBytes];
  std::size_t length = device_->Encode(b, encoded);
  if (out_.room() < length) WriteOut();
  if (gone_) return PortStatus::kLineGone;
  if (out_.room() < length) return PortStatus::kQueueFull;
  std::size_t before = out_.size();
  out_.PushMany(encoded, length);
  if (out_.size() / kSendChunk != before / kSendChunk) WriteOut();
  return PortStatus::kOk;
}

std::size_t BufferedPort::SendBlock(const std::uint8_t* bytes, std::size_t count) {
  if (!IsOpen()) return 0;
  std::size_t taken = 0;
  const std::size_t widest = device_->MaxEncoded();
  // Once the descriptor took less than it was given, it is full: another write in
  // this call would only fail.
  bool full = false;
  while (taken < count && !gone_) {
    if (out_.room() < widest) {
      if (!full) full = !WriteOut();
      if (out_.room() < widest) break;
    }
    // A long run of bytes that go out as they are is written with the queue in one
    // call, from where it stands; what the descriptor does not take is queued.
    if (!full && count - taken >= kDirectRun) {
      const std::size_t run = device_->PlainRun(bytes + taken, count - taken);
      if (run >= kDirectRun) {
        taken += WriteWithQueue(bytes + taken, run, full);
        continue;
      }
    }
    // Bytes that go out as they are in one copy; then one byte in its line form
    // (which may be longer: the room for the longest is sure).
    const std::size_t plain =
        device_->PlainRun(bytes + taken, std::min(count - taken, out_.room()));
    if (plain > 0) {
      taken += out_.PushMany(bytes + taken, plain);
    } else {
      std::uint8_t encoded[kMaxEncodedBytes];
      out_.PushMany(encoded, device_->Encode(bytes[taken++], encoded));
    }
  }
  // Dropped, as SendByte drops them: nobody waits for a line that is gone.
  if (gone_) return count;
  if (!full && out_.size() >= kSendChunk) WriteOut();
  return taken;
}

std::size_t BufferedPort::ReadBlock(std::uint8_t* bytes, std::size_t count) {
  if (!IsOpen()) return 0;
  if (in_.empty()) ReadIn();
  const std::size_t got = in_.PopMany(bytes, count);
  UpdateInputFlow();
  return got;
}

bool BufferedPort::ByteAvailable() {
  if (!IsOpen()) return false;
  if (in_.empty()) ReadIn();
  return !in_.empty();
}

std::uint8_t BufferedPort::ReadByte() {
  if (!IsOpen()) return 0;
  if (in_.empty()) ReadIn();
  if (in_.empty()) return 0;
  std::uint8_t b = in_.Pop();
  UpdateInputFlow();
  return b;
}

bool BufferedPort::CarrierPresent() {
  if (!IsOpen()) return false;
  CheckHangUp();
  return !gone_ && device_->Carrier();
}

bool BufferedPort::TransmitterEmpty() {
  if (!IsOpen()) return true;
  if (gone_) return true;
  return out_.empty() && device_->OutputPending() == 0;
}

PortStatus BufferedPort::DrainOutput(int ticks) {
  if (!IsOpen()) return PortStatus::kNotOpen;
  const std::int64_t deadline = MonotonicMillis() + TicksToMillis(std::max(ticks, 0));
  int device_wait_ms = 1;
  for (;;) {
    WriteOut();
    CheckHangUp();
    if (gone_ || (out_.empty() && device_->OutputPending() == 0)) break;
    const std::int64_t left = deadline - MonotonicMillis();
    if (left <= 0) break;
    int wait_ms = static_cast<int>(std::min<std::int64_t>(left, 60000));
    if (out_.empty()) {
      // Only the device's queue is left: POLLOUT would be ready at once.
      WaitForEvents({}, std::min(wait_ms, device_wait_ms), SignalWake::kIgnored);
      device_wait_ms = std::min(device_wait_ms * 2, kDrainPollMs);
    } else {
      WaitForFd(device_->Fd(), POLLOUT, wait_ms);
    }
  }
  return PortStatus::kOk;
}

std::size_t BufferedPort::LineQueued() {
  if (!IsOpen() || gone_) return 0;
  return out_.size() + device_->OutputPending();
}

std::size_t BufferedPort::LineUnsent() {
  if (!IsOpen() || gone_) return 0;
  return out_.size() + device_->OutputUnsent();
}

void BufferedPort::DropOutput() {
  if (!IsOpen() || gone_) return;
  if (device_->MaxEncoded() == 1) out_.Clear();
  device_->DropOutput();
}

void BufferedPort::SetBinary(bool on) {
  if (IsOpen()) device_->SetBinary(on);
}

void BufferedPort::SetCallerCharset(CallerCharset charset) {
  if (IsOpen()) device_->SetCharset(charset);
}

PortStatus BufferedPort::FlushInput() {
  if (!IsOpen()) return PortStatus::kNotOpen;
  in_.Clear();
  if (!input_ended_) device_->DropInput();
  UpdateInputFlow();
  return PortStatus::kOk;
}

std::uint32_t BufferedPort::LineSpeed() {
  if (!IsOpen()) return 0;
  return device_->Speed();
}

PortStatus BufferedPort::Close() {
  if (!IsOpen()) return PortStatus::kNotOpen;
  ForgetPort(*this);
  device_->Close();
  device_.reset();
  in_.Release();
  out_.Release();
  gone_ = input_ended_ = throttled_ = false;
  return PortStatus::kOk;
}

PortStatus BufferedPort::HangUp() {
  if (!IsOpen()) return PortStatus::kNotOpen;
  // What the line takes at once still reaches the caller, as it would from a UART
  // sending in the background.
  WriteOut();
  if (device_->HangUp()) LoseCarrier();
  return PortStatus::kOk;
}

void BufferedPort::Pump() {
  if (!IsOpen()) return;
  WriteOut();
  ReadIn();
  CheckHangUp();
}

int BufferedPort::OutputFd() const {
  if (!IsOpen() || gone_) return -1;
  return device_->OutputFd();
}

std::string BufferedPort::LineForm(std::string_view bytes) const {
  if (!IsOpen()) return std::string(bytes);
  std::string out;
  std::uint8_t encoded[kMaxEncodedBytes];
  for (char c : bytes) {
    const std::size_t length = device_->Encode(static_cast<std::uint8_t>(c), encoded);
    out.append(reinterpret_cast<const char*>(encoded), length);
  }
  return out;
}

int BufferedPort::PollFd() const {
  if (!IsOpen() || gone_) return -1;
  return device_->Fd();
}

short BufferedPort::PollEvents() const {
  if (!IsOpen() || gone_) return 0;
  int events = device_->HangUpEvents();
  // No POLLIN while the input queue is full: it would be ready at once for ever.
  if (in_.room() > 0 && !input_ended_) events |= POLLIN;
  if (!out_.empty()) events |= POLLOUT;
  return static_cast<short>(events);
}

int BufferedPort::CarrierWatchMs() const {
  if (!IsOpen() || gone_) return -1;
  return device_->CarrierWatchMs();
}

bool BufferedPort::WriteOut() {
  if (gone_ || out_.empty()) return true;
  iovec spans[2];
  int count = out_.QueuedSpans(spans);
  LineIo io = device_->Write(spans, count);
  out_.Consume(io.count);
  if (io.gone) LoseCarrier();
  return out_.empty() || gone_;
}

std::size_t BufferedPort::WriteWithQueue(const std::uint8_t* bytes, std::size_t count,
                                         bool& full) {
  iovec spans[3];
  const int queued = out_.QueuedSpans(spans);
  spans[queued] = {const_cast<std::uint8_t*>(bytes), count};
  LineIo io = device_->Write(spans, queued + 1);
  const std::size_t from_queue = std::min(io.count, out_.size());
  out_.Consume(from_queue);
  if (io.gone) {
    LoseCarrier();
    return count;  // dropped, as everything sent to a line that is gone
  }
  std::size_t taken = io.count - from_queue;
  full = taken < count;
  // The rest waits in the queue, as far as it has room; a caller that took nothing
  // now gets to wait for room.
  taken += out_.PushMany(bytes + taken, std::min(count - taken, out_.room()));
  return taken;
}

void BufferedPort::ReadIn() {
  if (input_ended_) return;
  std::uint8_t chunk[kReadChunk];
  for (int i = 0; i < kMaxReadsPerPump && in_.room() > 0; ++i) {
    LineIo io = device_->Read(chunk, std::min(in_.room(), sizeof chunk));
    in_.PushMany(chunk, io.count);
    if (io.gone) {
      input_ended_ = true;
      LoseCarrier();
    }
    if (io.again || io.gone || io.failed) break;
  }
  UpdateInputFlow();
}

void BufferedPort::CheckHangUp() {
  if (!gone_ && device_->HungUp()) LoseCarrier();
}

void BufferedPort::LoseCarrier() {
  gone_ = true;
  out_.Clear();
}

void BufferedPort::UpdateInputFlow() {
  if (flow_full_ == 0 || !device_->HasModemLines()) return;
  if (!throttled_ && in_.size() >= flow_full_) {
    throttled_ = true;
    device_->SetRts(false);
  } else if (throttled_ && in_.size() <= flow_resume_) {
    throttled_ = false;
    device_->SetRts(true);
  }
}

}  // namespace tallyon

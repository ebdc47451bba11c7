// The sender's queries for the transfer window, and its output: the frames queued
// for the line and handed to the port.
#include "platform/zmodem/sender.h"

#include <algorithm>
#include <cstdio>

namespace tallyon::zmodem {
namespace {

// Line bytes handed to a terminal line in one go.
constexpr std::size_t kTerminalHandOver = 1024;

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Sender::Sender(SerialPort& port, Clock& clock, SendOptions options, LineWaits* waits)
    : port_(port), clock_(clock), options_(options), waits_(waits) {
  if (waits_ == nullptr) {
    own_waits_ = MakePollLineWaits();
    waits_ = own_waits_.get();
  }
  if (!port_.IsOpen()) status_ = SendStatus::kNoLine;
  options_.max_block = std::clamp<std::size_t>(options_.max_block, 256, 8192);
  options_.retries = std::max(options_.retries, 1);
  options_.reply_timeout_ms = std::max(options_.reply_timeout_ms, 100);
  options_.fin_timeout_ms = std::max(options_.fin_timeout_ms, 100);
  options_.cancel_ms = std::max(options_.cancel_ms, 0);
}

Sender::~Sender() = default;

// --- the queries --------------------------------------------------------------

std::int32_t Sender::FileSize() const { return static_cast<std::int32_t>(file_size_); }

std::int32_t Sender::BytesTransferred() const {
  // The queued line bytes include escapes and framing; taken as file bytes they make
  // the count a little low while the queue is full, never wrong by more than a queue.
  std::uint64_t waiting = (pending_.size() - pending_at_) + port_.OutputQueued();
  std::uint32_t low = std::min(frame_start_, built_end_);
  std::uint32_t handed = built_end_ > waiting ? static_cast<std::uint32_t>(built_end_ - waiting) : 0;
  return static_cast<std::int32_t>(std::max(handed, low));
}

std::int32_t Sender::BytesRemaining() const {
  return std::max<std::int32_t>(FileSize() - BytesTransferred(), 0);
}

std::int32_t Sender::ElapsedTicks() const {
  if (!started_) return 0;
  return static_cast<std::int32_t>(std::min<std::int64_t>(clock_.Ticks() - start_ticks_, INT32_MAX));
}

std::int32_t Sender::StartPosition() const { return static_cast<std::int32_t>(start_position_); }

std::string Sender::FileName() const { return BaseName(path_); }

std::int32_t Sender::EstimateSeconds(std::int32_t bytes) const {
  if (bytes <= 0) return 0;
  double rate = 0;  // bytes a second
  std::int32_t moved = BytesTransferred() - StartPosition();
  std::int32_t ticks = ElapsedTicks();
  if (moved > 0 && ticks > 0) {
    rate = moved / TicksAsSeconds(ticks);
  } else if (port_.IsOpen()) {
    rate = port_.LineSpeed() / 10.0;
  }
  if (rate <= 0) return 0;
  return static_cast<std::int32_t>(std::min(bytes / rate + 0.5, 2147483647.0));
}

int Sender::MillisToDeadline() const {
  std::int64_t until = stage_ == Stage::kDone ? cancel_until_ : deadline_;
  std::int64_t left = until - clock_.Ticks();
  return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(TicksToMillis(left), 60000));
}

std::size_t Sender::TakeHandedCount() {
  std::size_t n = handed_;
  handed_ = 0;
  return n;
}

void Sender::Report(bool starting, bool ending) {
  if (status_proc_) status_proc_(*this, starting, ending);
}

// --- output ---------------------------------------------------------------------

// A terminal line's discipline takes 4 KiB at a time and is refilled from the
// device's buffer only after the receiver emptied it: a line kept full makes the
// receiver wait for each refill, while bytes handed over a kilobyte at a time reach
// it as they come. A socket takes large writes best.
std::size_t Sender::HandOverSize() const {
  return port_.IsTelnet() ? pending_.size() : kTerminalHandOver;
}

bool Sender::FlushPending() {
  while (pending_at_ < pending_.size()) {
    const std::size_t offered = std::min(HandOverSize(), pending_.size() - pending_at_);
    std::size_t taken = port_.SendBlock(pending_.data() + pending_at_, offered);
    if (taken == 0) return false;
    pending_at_ += taken;
    handed_ += taken;
    last_output_ = clock_.Ticks();
    if (taken < offered) return false;  // the line is full
  }
  pending_.clear();
  pending_at_ = 0;
  return true;
}

void Sender::QueueHexHeader(const Header& header) { AppendHexHeader(header, pending_); }

void Sender::QueueBinaryHeader(const Header& header) {
  AppendBinaryHeader(header, crc32_, escaper_, pending_);
}

// ZFILE with the file information: the name without its directory, then the size,
// the modification time in octal and the mode in octal.
void Sender::QueueFileInfo() {
  std::string name = FileName();
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%lu %llo %o 0 1 %lu",
                static_cast<unsigned long>(file_size_),
                static_cast<unsigned long long>(file_.ModifiedTime()), file_.Mode(),
                static_cast<unsigned long>(file_size_));
  Bytes info(name.begin(), name.end());
  info.push_back(0);
  for (const char* p = numbers; *p != 0; ++p) info.push_back(static_cast<std::uint8_t>(*p));
  info.push_back(0);
  QueueBinaryHeader(FlagsHeader(kZfile, kZcbin));
  AppendSubpacket(info.data(), info.size(), kZcrcw, crc32_, escaper_, pending_);
}

// Eight CAN and eight BS: the receiver ends its session. What was queued before is
// of no use any more.
void Sender::QueueCancel() {
  pending_.clear();
  pending_at_ = 0;
  for (int i = 0; i < 8; ++i) pending_.push_back(kZdle);
  for (int i = 0; i < 8; ++i) pending_.push_back(kBs);
}

}  // namespace tallyon::zmodem

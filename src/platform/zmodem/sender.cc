// The sender's queries for the transfer window, and its start: the file opened and
// the step machine made with what it needs to know of the line and the file.
#include "platform/zmodem/sender.h"

#include <algorithm>

namespace tallyon::zmodem {
namespace {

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
}

Sender::~Sender() = default;

// Opens the file and makes the steps; false (kNoFile) when it cannot be sent.
bool Sender::Begin() {
  start_ticks_ = clock_.Ticks();
  started_ = true;
  open_result_ = file_.Open(path_);
  if (open_result_ != FileOpen::kOk) return false;
  LineFacts line;
  line.telnet = port_.IsTelnet();
  // A serial line moves ten bits for each byte.
  if (!line.telnet) line.bytes_per_second = port_.LineSpeed() / 10;
  FileFacts file{FileName(), file_.Size(), file_.ModifiedTime(), file_.Mode()};
  steps_ = std::make_unique<SendSteps>(options_, line, file, clock_.Millis());
  return true;
}

// What the port holds: a serial line's queue leaves at the line's rate, so all of
// it counts; a connection's unsent bytes are asked for apart.
LineNow Sender::Now() const {
  const std::size_t queued = port_.LineQueued();
  return LineNow{clock_.Millis(), queued, steps_->Serial() ? queued : port_.LineUnsent()};
}

// --- the queries --------------------------------------------------------------

std::int32_t Sender::FileSize() const {
  return steps_ ? static_cast<std::int32_t>(steps_->file_size()) : 0;
}

std::int32_t Sender::BytesTransferred() const {
  if (!steps_) return 0;
  // The queued line bytes include escapes and framing; taken as file bytes they make
  // the count a little low while the queue is full, never wrong by more than a queue.
  const std::uint64_t waiting = steps_->unhanded() + port_.OutputQueued();
  const std::uint32_t built_end = steps_->built_end();
  const std::uint32_t low = std::min(steps_->frame_start(), built_end);
  const std::uint32_t handed =
      built_end > waiting ? static_cast<std::uint32_t>(built_end - waiting) : 0;
  return static_cast<std::int32_t>(std::max(handed, low));
}

std::int32_t Sender::BytesRemaining() const {
  return std::max<std::int32_t>(FileSize() - BytesTransferred(), 0);
}

std::int32_t Sender::ElapsedTicks() const {
  if (!started_) return 0;
  return static_cast<std::int32_t>(std::min<std::int64_t>(clock_.Ticks() - start_ticks_, INT32_MAX));
}

std::int32_t Sender::StartPosition() const {
  return steps_ ? static_cast<std::int32_t>(steps_->start_position()) : 0;
}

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

void Sender::Report(bool starting, bool ending) {
  if (status_proc_) status_proc_(*this, starting, ending);
}

}  // namespace tallyon::zmodem

// The protocol's step machine: what the sender queues in each stage, and what each
// header of the receiver does in the stage that waits for it (one small function per
// waiting stage, chosen from a table).
#include <algorithm>

#include "platform/zmodem/sender.h"

namespace tallyon::zmodem {
namespace {

constexpr std::size_t kFirstBlock = 1024;
constexpr std::size_t kSmallestBlock = 256;
// Clean subpackets in a row before the subpacket size doubles again.
constexpr int kCleanBeforeGrowth = 8;
constexpr std::size_t kReplyChunk = 512;
// ZRPOS that get the receiver no further than it has been, in a row, end the send;
// so does sending more than this many times the file (and a little).
constexpr int kMaxStaleRestarts = 25;
constexpr std::uint64_t kMaxSendsOfTheFile = 10;
constexpr std::uint64_t kSendSlack = 8 << 20;
// While the line is clean the data streams; a ZCRCQ now and then has the receiver
// say where it is, so that a time-out goes back no further than that.
constexpr std::uint32_t kQueryEvery = 64 * 1024;
// After an error on a socket the unacknowledged data is held to a small window, so
// that the receiver has little to read through after the next one; each clean
// acknowledgement doubles it, and past the largest window the data streams again.
constexpr std::uint32_t kSmallWindow = 32 * 1024;
constexpr std::uint32_t kLargestWindow = 4 * 1024 * 1024;

}  // namespace

bool Sender::Begin() {
  start_ticks_ = clock_.Ticks();
  started_ = true;
  open_result_ = file_.Open(path_);
  if (open_result_ != FileOpen::kOk) return false;
  file_size_ = file_.Size();
  stage_ = Stage::kStart;
  return true;
}

void Sender::Wait(Stage stage, int timeout_ms) {
  stage_ = stage;
  deadline_ = clock_.Ticks() + MillisToTicks(timeout_ms);
}

void Sender::CountError() { errors_ = static_cast<std::uint16_t>(errors_ + 1); }

void Sender::Finish(SendStatus status) {
  result_ = status;
  stage_ = Stage::kDone;
}

void Sender::Fail(SendStatus status) {
  if (stage_ == Stage::kDone) return;
  bool receiver_waits = status != SendStatus::kCarrierLost && status != SendStatus::kCancelled;
  if (receiver_waits && stage_ != Stage::kStart) {
    QueueCancel();
    cancel_until_ = clock_.Ticks() + MillisToTicks(options_.cancel_ms);
  }
  Finish(status);
}

Sender::Need Sender::Step(bool read_replies) {
  if (stage_ != Stage::kDone && (read_replies || stage_ != Stage::kData)) ReadReplies();
  if (!FlushPending()) {
    const std::int64_t now = clock_.Ticks();
    if (stage_ == Stage::kDone) {
      // The cancel is offered, not waited for: a line that takes nothing keeps it.
      if (now < cancel_until_) return Need::kOutputRoom;
      line_stuck_ = true;
      return Need::kNothing;
    }
    if (now - last_output_ > MillisToTicks(options_.reply_timeout_ms) * options_.retries) {
      Fail(SendStatus::kTimedOut);
      line_stuck_ = true;
      return Need::kNothing;
    }
    return Need::kOutputRoom;
  }
  if (stage_ == Stage::kDone) return Need::kNothing;
  if (!TakeAction()) {
    if (clock_.Ticks() >= deadline_) OnTimeout();
    return stage_ == Stage::kDone ? Need::kMore : Need::kInput;
  }
  return FlushPending() ? Need::kMore : Need::kOutputRoom;
}

bool Sender::TakeAction() {
  switch (stage_) {
    case Stage::kStart: {
      static const std::uint8_t kRz[] = {'r', 'z', '\r'};
      pending_.insert(pending_.end(), kRz, kRz + sizeof kRz);
      QueueHexHeader(Header{kZrqinit, {}});
      last_output_ = clock_.Ticks();
      Wait(Stage::kWaitInit);
      return true;
    }
    case Stage::kFileInfo:
      QueueFileInfo();
      Wait(Stage::kWaitPosition);
      return true;
    case Stage::kData:
      if (WindowFull()) {
        if (!window_wait_) Wait(Stage::kData);
        window_wait_ = true;
        return false;  // until the receiver acknowledges more
      }
      QueueNextBlock();
      return true;
    case Stage::kEof:
      QueueBinaryHeader(PositionHeader(kZeof, file_size_));
      built_end_ = file_size_;
      Wait(Stage::kWaitEofReply);
      return true;
    case Stage::kFin:
      QueueHexHeader(Header{kZfin, {}});
      Wait(Stage::kWaitFin, options_.fin_timeout_ms);
      return true;
    default:
      return false;  // a wait for the receiver
  }
}

// A ZDATA header at `position`; for no data at all (an empty file, or a receiver
// that has all of it) an empty subpacket, so that every receiver sees a frame
// before the ZEOF.
void Sender::StartData(std::uint32_t position) {
  position = std::min(position, file_size_);
  pending_.clear();  // what was not handed to the port yet is of no use any more
  pending_at_ = 0;
  position_ = frame_start_ = built_end_ = last_query_ = position;
  acked_ = std::max(acked_, position);
  window_wait_ = false;
  QueueBinaryHeader(PositionHeader(kZdata, position));
  if (position >= file_size_) {
    AppendSubpacket(nullptr, 0, kZcrce, crc32_, escaper_, pending_);
    stage_ = Stage::kEof;
    return;
  }
  stage_ = Stage::kData;
}

// ZCRCE ends the file's data, with the ZEOF right after it. ZCRCW ends a frame where
// the receiver's buffer would be full, and every subpacket for a receiver that cannot
// take data while it writes. Between them ZCRCG streams, with a ZCRCQ now and then.
std::uint8_t Sender::SubpacketEnd(std::uint32_t end, bool at_end) const {
  if (at_end) return kZcrce;
  bool buffer_full = rx_buffer_ > 0 && end - frame_start_ >= rx_buffer_;
  if (buffer_full || ack_each_) return kZcrcw;
  std::uint32_t every = window_ > 0 ? std::max<std::uint32_t>(window_ / 4, 1024) : kQueryEvery;
  return end - last_query_ >= every ? kZcrcq : kZcrcg;
}

void Sender::QueueNextBlock() {
  std::size_t want = std::min<std::size_t>(block_, file_size_ - position_);
  if (rx_buffer_ > 0) {
    std::size_t room = rx_buffer_ - std::min<std::uint32_t>(position_ - frame_start_, rx_buffer_);
    want = std::min(want, std::max<std::size_t>(room, 1));
  }
  const std::uint8_t* data = nullptr;
  std::int64_t got = file_.Bytes(position_, want, data);
  if (got < 0) {
    Fail(SendStatus::kNoFile);
    return;
  }
  std::uint32_t n = static_cast<std::uint32_t>(got);
  if (n < want) file_size_ = position_ + n;  // the file became shorter
  data_sent_ += n;
  if (data_sent_ > kMaxSendsOfTheFile * file_size_ + kSendSlack) {
    Fail(SendStatus::kTooManyErrors);
    return;
  }
  bool at_end = position_ + n >= file_size_;
  std::uint8_t end = SubpacketEnd(position_ + n, at_end);
  AppendSubpacket(data, n, end, crc32_, escaper_, pending_);
  position_ += n;
  built_end_ = position_;
  if (end == kZcrcq) last_query_ = position_;
  if (++clean_blocks_ >= kCleanBeforeGrowth && block_ < options_.max_block) {
    block_ = std::min(block_ * 2, options_.max_block);
    clean_blocks_ = 0;
  }
  if (end == kZcrce) {
    stage_ = Stage::kEof;
  } else if (end == kZcrcw) {
    Wait(Stage::kWaitAck);
  }
}

bool Sender::WindowFull() const { return window_ > 0 && position_ - acked_ >= window_; }

void Sender::OnTimeout() {
  CountError();
  if (stage_ == Stage::kWaitFin) {
    Finish(result_);  // the file is over; only the receiver's goodbye is missing
    return;
  }
  if (++tries_ >= options_.retries) {
    Fail(SendStatus::kTimedOut);
    return;
  }
  switch (stage_) {
    case Stage::kWaitInit:
      QueueHexHeader(Header{kZrqinit, {}});
      Wait(Stage::kWaitInit);
      break;
    case Stage::kWaitPosition:
      stage_ = Stage::kFileInfo;
      break;
    case Stage::kWaitAck:
    case Stage::kData:  // the window stayed full
      // From where the receiver last said it was, not from the frame's start.
      StartData(acked_);
      break;
    case Stage::kWaitEofReply:
      // A receiver that lost data on the way ignores a ZEOF for a place it has not
      // reached, and while ZEOFs keep coming it never times out to say so: the data
      // it has not acknowledged goes again, and it asks for its place.
      if (acked_ < file_size_) {
        StartData(acked_);
      } else {
        stage_ = Stage::kEof;
      }
      break;
    default:
      break;
  }
}

void Sender::ReadReplies() {
  std::uint8_t chunk[kReplyChunk];
  for (;;) {
    std::size_t got = port_.ReadBlock(chunk, sizeof chunk);
    for (std::size_t i = 0; i < got && stage_ != Stage::kDone; ++i) {
      OnReply(parser_.Feed(chunk[i]));
    }
    if (got < sizeof chunk || stage_ == Stage::kDone) return;
  }
}

void Sender::OnReply(const Reply& reply) {
  switch (reply.kind) {
    case ReplyKind::kNone:
      return;
    case ReplyKind::kBadHeader:
      CountError();
      return;
    case ReplyKind::kCancel:
      Fail(SendStatus::kCancelled);
      return;
    case ReplyKind::kHeader:
      OnHeader(reply.header);
      return;
  }
}

// The headers that mean the same in every stage, then the stage's own step.
void Sender::OnHeader(const Header& header) {
  switch (header.type) {
    case kZabort:
    case kZcan:
      Fail(SendStatus::kCancelled);
      return;
    case kZferr:
      Fail(SendStatus::kRefused);
      return;
    case kZchallenge: {
      Header answer = header;
      answer.type = kZack;
      QueueHexHeader(answer);
      return;
    }
    default:
      break;
  }
  static constexpr HeaderStep kSteps[] = {
      nullptr,                   // kStart
      &Sender::OnInitReply,      // kWaitInit
      nullptr,                   // kFileInfo
      &Sender::OnPositionReply,  // kWaitPosition
      &Sender::OnDataReply,      // kData
      &Sender::OnDataReply,      // kWaitAck
      &Sender::OnDataReply,      // kEof
      &Sender::OnDataReply,      // kWaitEofReply
      nullptr,                   // kFin
      &Sender::OnFinReply,       // kWaitFin
      nullptr,                   // kDone
  };
  static_assert(std::size(kSteps) == static_cast<std::size_t>(Stage::kDone) + 1);
  HeaderStep step = kSteps[static_cast<std::size_t>(stage_)];
  if (step != nullptr) (this->*step)(header);
}

void Sender::OnInitReply(const Header& header) {
  if (header.type == kZnak) {
    QueueHexHeader(Header{kZrqinit, {}});
    Wait(Stage::kWaitInit);
    return;
  }
  if (header.type != kZrinit) return;
  std::uint8_t flags = header.Zf0();
  crc32_ = (flags & kCanFc32) != 0;
  ack_each_ = (flags & kCanFdx) == 0 || (flags & kCanOvio) == 0;
  rx_buffer_ = static_cast<std::uint32_t>(header.bytes[0] | header.bytes[1] << 8);
  block_ = std::min(kFirstBlock, options_.max_block);
  if (rx_buffer_ > 0) block_ = std::clamp<std::size_t>(rx_buffer_, 32, block_);
  escaper_ = Escaper({(flags & kEscCtl) != 0, port_.IsTelnet()});
  window_ = 0;
  tries_ = 0;
  stage_ = Stage::kFileInfo;
}

// A ZRINIT here is the receiver's answer to a ZRQINIT it got after its first
// ZRINIT: sending ZFILE again would start the file twice. The wait's time-out sends
// ZFILE again if the receiver never had it.
void Sender::OnPositionReply(const Header& header) {
  switch (header.type) {
    case kZrpos:
      tries_ = 0;
      start_position_ = std::min(header.Position(), file_size_);
      high_water_ = start_position_;
      acked_ = start_position_;
      StartData(start_position_);
      return;
    case kZskip:
      result_ = SendStatus::kSkipped;
      stage_ = Stage::kFin;
      return;
    case kZcrc:
      QueueHexHeader(PositionHeader(kZcrc, file_.Crc32Of(header.Position())));
      Wait(Stage::kWaitPosition);
      return;
    case kZnak:
      CountError();
      stage_ = Stage::kFileInfo;
      return;
    default:
      return;
  }
}

void Sender::OnDataReply(const Header& header) {
  switch (header.type) {
    case kZrpos:
      CountError();
      OnRestart(header.Position());
      return;
    case kZack:
      OnAck(header.Position());
      return;
    case kZrinit:
      if (stage_ != Stage::kWaitEofReply) return;
      tries_ = 0;
      result_ = SendStatus::kOk;
      stage_ = Stage::kFin;
      return;
    case kZnak:  // the receiver could not read the ZEOF
      CountError();
      if (stage_ == Stage::kWaitEofReply) stage_ = Stage::kEof;
      return;
    case kZskip:
      pending_.clear();
      pending_at_ = 0;
      result_ = SendStatus::kSkipped;
      stage_ = Stage::kFin;
      return;
    default:
      return;
  }
}

void Sender::OnAck(std::uint32_t position) {
  // A ZACK for an earlier ZCRCQ may come while the sender waits for the one of a
  // ZCRCW: only that one (for all that was sent) lets the next frame start.
  const bool all = position >= position_;
  position = std::min(position, position_);
  tries_ = 0;
  if (position > high_water_) {
    high_water_ = position;
    stale_restarts_ = 0;
  }
  if (position > acked_) {
    acked_ = position;
    // A clean stretch opens the window again.
    if (window_ > 0 && clean_since_restart_) {
      window_ = window_ >= kLargestWindow / 2 ? 0 : window_ * 2;
    }
    clean_since_restart_ = true;
  }
  window_wait_ = false;
  if (stage_ == Stage::kWaitAck && all) StartData(position_);
}

// Every ZRPOS is honoured, also one for the place just restarted at: the receiver
// asks again when the data sent since was hit too.
void Sender::OnRestart(std::uint32_t position) {
  position = std::min(position, file_size_);
  if (position > high_water_) {
    high_water_ = position;
    stale_restarts_ = 0;
  } else if (++stale_restarts_ >= kMaxStaleRestarts) {
    Fail(SendStatus::kTooManyErrors);
    return;
  }
  block_ = std::max(block_ / 2, kSmallestBlock);
  clean_blocks_ = 0;
  clean_since_restart_ = false;
  if (port_.IsTelnet()) window_ = kSmallWindow;
  acked_ = position;
  tries_ = 0;
  StartData(position);
}

void Sender::OnFinReply(const Header& header) {
  if (header.type != kZfin) return;
  static const std::uint8_t kOverAndOut[] = {'O', 'O'};
  pending_.insert(pending_.end(), kOverAndOut, kOverAndOut + 2);
  Finish(result_);
}

}  // namespace tallyon::zmodem

// The protocol's step machine: what the sender queues in each stage, and what each
// header of the receiver does in the stage that waits for it (one small function per
// waiting stage, chosen from a table). Its time is the line's: a wait for the
// receiver starts when the bytes that ask for the answer have left the port.
#include "platform/zmodem/send_steps.h"

#include <algorithm>
#include <cstdio>

namespace tallyon::zmodem {
namespace {

constexpr std::size_t kFirstBlock = 1024;
constexpr std::size_t kSmallestBlock = 256;
// Clean subpackets in a row before the subpacket size doubles again.
constexpr int kCleanBeforeGrowth = 8;
// ZRPOS that get the receiver no further than it has been, in a row, end the send;
// so do line bytes beyond this many times the file (and a little) that have left.
constexpr int kMaxStaleRestarts = 25;
constexpr std::uint64_t kMaxSendsOfTheFile = 10;
constexpr std::uint64_t kSendSlack = 8 << 20;
// While a connection is clean the data streams; a ZCRCQ now and then has the
// receiver say where it is, so that a time-out goes back no further than that.
constexpr std::uint32_t kQueryEvery = 64 * 1024;
// After an error on a connection the unacknowledged data is held to a small window,
// so that the receiver has little to read through after the next one; each clean
// acknowledgement doubles it up to the largest: 16 MiB (a link of 100 MB/s and 100 ms
// each way), or half a second of what the receiver acknowledges where that is more,
// up to 64 MiB. That also bounds what a receiver that went silent costs.
constexpr std::uint32_t kSmallWindow = 32 * 1024;
constexpr std::uint32_t kConnectionWindow = 16 * 1024 * 1024;
constexpr std::uint64_t kWindowRateDivisor = 2;
constexpr std::uint64_t kHugestWindow = 64 * 1024 * 1024;
// On a serial line the port holds no more than this much of the line ahead (a
// quarter of a second, but at least 2 KiB, which a pty read at memory speed needs
// to stay busy), and what it holds is dropped on a ZRPOS or a cancel, so that either
// takes effect at once; the receiver may be at most a second of the line or three
// subpackets behind the sender.
constexpr std::uint32_t kAheadDivisor = 4;
constexpr std::size_t kLeastAhead = 2048;
constexpr std::size_t kUnsentAhead = 64 * 1024;
constexpr std::uint32_t kWindowBlocks = 3;
constexpr std::uint64_t kBlockSeconds = 3;
constexpr std::size_t kLeastSerialBlock = 1024;
// The line bytes of a stretch of data: escapes and framing take a little more.
constexpr std::uint64_t LineBytesOfData(std::uint64_t data) { return data + data / 16 + 64; }
// The last bytes (a cancel, "OO") are given this long, and longer by what the port
// holds at the line's rate, to leave.
constexpr int kDrainMs = 500;
// The receiver's rate is figured over at least this long a stretch.
constexpr std::int64_t kRateSpanMs = 20;
// The longest wait the machine asks for while nothing is due; the driver looks at
// the keyboard and the carrier at least this often.
constexpr int kIdleWaitMs = 50;

std::size_t FloorPowerOfTwo(std::size_t n) {
  std::size_t p = 1;
  while (p * 2 <= n) p *= 2;
  return p;
}

}  // namespace

SendSteps::SendSteps(const SendOptions& options, const LineFacts& line, const FileFacts& file,
                     std::int64_t now_ms)
    : options_(options), line_(line), file_(file), file_size_(file.size), now_ms_(now_ms),
      progress_ms_(now_ms) {
  options_.max_block = std::clamp<std::size_t>(options_.max_block, kSmallestBlock, 8192);
  options_.retries = std::max(options_.retries, 1);
  options_.reply_timeout_ms = std::max(options_.reply_timeout_ms, 100);
  options_.fin_timeout_ms = std::max(options_.fin_timeout_ms, 100);
  options_.cancel_ms = std::max(options_.cancel_ms, 0);
  const std::uint32_t rate = line_.bytes_per_second;
  if (Serial()) {
    ahead_limit_ = std::max<std::size_t>(rate / kAheadDivisor, kLeastAhead);
  } else {
    // A connection's bytes on their way are its own to pace; what it has not sent
    // yet is kept to a fraction of a second of a fast link.
    ahead_limit_ = kUnsentAhead;
  }
}

// --- the line's time -------------------------------------------------------------

std::int64_t SendSteps::QueueMs(std::uint64_t bytes) const {
  if (line_.bytes_per_second == 0) return 0;
  return static_cast<std::int64_t>(bytes * 1000 / line_.bytes_per_second);
}

// Where the port cannot see all that it holds (a pty's buffer), the data not yet
// acknowledged may still be on the way: its time at the rate the receiver has
// acknowledged data lately, or at the line's rate before that is known (a pty may
// say 38400 bps of a line of any speed).
std::int64_t SendSteps::UnackedMs() const {
  if (built_end_ <= acked_ || stage_ == Stage::kWaitFin) return 0;
  const std::uint64_t rate = SerialRate();
  if (rate == 0) return 0;
  return static_cast<std::int64_t>(LineBytesOfData(built_end_ - acked_) * 1000 / rate);
}

bool SendSteps::Waiting() const {
  switch (stage_) {
    case Stage::kWaitInit:
    case Stage::kWaitPosition:
    case Stage::kWaitAck:
    case Stage::kWaitEofReply:
    case Stage::kWaitFin:
      return true;
    case Stage::kData:
      return window_wait_;
    default:
      return false;
  }
}

void SendSteps::Observe(const LineNow& line) {
  now_ms_ = line.ms;
  const std::uint64_t left = handed_ - std::min<std::uint64_t>(line.queued, handed_);
  // The line is making progress while bytes leave it, and while it holds nothing.
  if (left > left_ || (line.queued == 0 && !port_full_)) progress_ms_ = line.ms;
  left_ = std::max(left_, left);
  if (Waiting() && !armed_ && left_ >= mark_) {
    armed_ = true;
    deadline_ = line.ms + wait_ms_ + QueueMs(line.queued) + UnackedMs();
  }
}

void SendSteps::Wait(Stage stage, int timeout_ms) {
  stage_ = stage;
  wait_ms_ = timeout_ms;
  mark_ = handed_ + unhanded();
  armed_ = false;
}

// --- the actions -----------------------------------------------------------------

Action SendSteps::Next(const LineNow& line) {
  Observe(line);
  Action action;
  if (drop_queued_) {
    drop_queued_ = false;
    action.kind = ActionKind::kDropQueued;
    return action;
  }
  for (int round = 0; round < 8; ++round) {
    // A line that has taken nothing and sent nothing for all the tries ends the send;
    // what it holds is lost.
    const bool stuck = line.ms - progress_ms_ >
                       static_cast<std::int64_t>(options_.reply_timeout_ms) * options_.retries;
    if (stuck && stage_ != Stage::kDone && (unhanded() > 0 || line.queued > 0)) {
      Finish(SendStatus::kTimedOut);
      action.kind = ActionKind::kDone;
      action.status = result_;
      return action;
    }
    if (unhanded() > 0) {
      if (stage_ == Stage::kDone && line.ms >= offer_until_) {
        // The last bytes (a cancel, "OO") are offered, not waited for: a line that
        // takes nothing keeps them.
        action.kind = ActionKind::kDone;
        action.status = result_;
        return action;
      }
      const std::size_t ahead = Serial() ? line.queued : line.unsent;
      if (port_full_ || ahead >= ahead_limit_) {
        port_full_ = false;
        action.kind = ActionKind::kWait;
        action.for_room = true;
        const std::size_t over = ahead >= ahead_limit_ ? ahead - ahead_limit_ / 2 : 0;
        action.until_ms = line.ms + std::clamp<std::int64_t>(QueueMs(over), 1, kIdleWaitMs);
        return action;
      }
      action.kind = ActionKind::kWrite;
      action.bytes = pending_.data() + pending_at_;
      action.count = std::min(unhanded(), ahead_limit_ - ahead);
      return action;
    }
    if (stage_ == Stage::kDone) {
      action.kind = ActionKind::kDone;
      action.status = result_;
      action.drain_ms = static_cast<int>(
          std::min<std::int64_t>(kDrainMs + QueueMs(line.queued), 60000));
      if (cancelled_) action.drain_ms = options_.cancel_ms;
      return action;
    }
    if (crc_wanted_) {
      crc_wanted_ = false;
      action.kind = ActionKind::kFileCrc;
      action.length = crc_length_;
      return action;
    }
    if (TakeAction(action)) {
      if (action.kind == ActionKind::kReadFile) return action;
      continue;  // bytes were queued
    }
    if (Waiting() && armed_ && line.ms >= deadline_) {
      OnTimeout();
      Observe(line);
      continue;
    }
    action.kind = ActionKind::kWait;
    action.until_ms = armed_ ? std::min(deadline_, line.ms + kIdleWaitMs) : line.ms + kIdleWaitMs;
    return action;
  }
  action.kind = ActionKind::kWait;
  action.until_ms = line.ms;
  return action;
}

void SendSteps::Wrote(std::size_t taken, std::size_t offered, std::int64_t now_ms) {
  taken = std::min(taken, unhanded());
  pending_at_ += taken;
  handed_ += taken;
  if (taken > 0) progress_ms_ = now_ms;
  if (taken < offered) port_full_ = true;
  if (pending_at_ == pending_.size()) ClearPending();
  if (stage_ != Stage::kDone && handed_ > kMaxSendsOfTheFile * file_size_ + kSendSlack) {
    Fail(SendStatus::kTooManyErrors, now_ms);
  }
}

void SendSteps::Dropped(std::size_t still_queued) {
  // What the port threw away never leaves it.
  handed_ = std::max<std::uint64_t>(left_ + still_queued, left_);
  mark_ = std::min(mark_, handed_ + unhanded());
}

void SendSteps::FileRead(const std::uint8_t* data, std::int64_t got) {
  if (!reading_file_) return;
  reading_file_ = false;
  if (got < 0) {
    Fail(SendStatus::kNoFile, now_ms_);
    return;
  }
  QueueBlock(data, static_cast<std::uint32_t>(got), asked_);
}

void SendSteps::FileCrc(std::uint32_t crc) {
  QueueHexHeader(PositionHeader(kZcrc, crc));
  Wait(Stage::kWaitPosition);
}

void SendSteps::CountError() { errors_ = static_cast<std::uint16_t>(errors_ + 1); }

void SendSteps::Finish(SendStatus status) {
  result_ = status;
  stage_ = Stage::kDone;
}

void SendSteps::Fail(SendStatus status, std::int64_t now_ms) {
  if (stage_ == Stage::kDone) return;
  const bool receiver_waits =
      status != SendStatus::kCarrierLost && status != SendStatus::kCancelled;
  if (receiver_waits && stage_ != Stage::kStart) QueueCancel(now_ms);
  if (status == SendStatus::kCancelled) {
    // What is still queued would reach the caller's terminal as garbage.
    ClearPending();
    drop_queued_ = true;
  }
  Finish(status);
}

bool SendSteps::TakeAction(Action& action) {
  switch (stage_) {
    case Stage::kStart: {
      static const std::uint8_t kRz[] = {'r', 'z', '\r'};
      pending_.insert(pending_.end(), kRz, kRz + sizeof kRz);
      QueueHexHeader(Header{kZrqinit, {}});
      Wait(Stage::kWaitInit);
      return true;
    }
    case Stage::kFileInfo:
      QueueFileInfo();
      Wait(Stage::kWaitPosition);
      return true;
    case Stage::kData:
      if (WindowFull()) {
        if (!window_wait_) {
          window_wait_ = true;
          Wait(Stage::kData);
        }
        return false;  // until the receiver acknowledges more
      }
      asked_ = NextBlockSize();
      reading_file_ = true;
      action.kind = ActionKind::kReadFile;
      action.position = position_;
      action.length = asked_;
      return true;
    case Stage::kEof:
      QueueBinaryHeader(PositionHeader(kZeof, file_size_));
      built_end_ = file_size_;
      eof_sent_ = true;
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

// --- output ----------------------------------------------------------------------

void SendSteps::ClearPending() {
  pending_.clear();
  pending_at_ = 0;
}

void SendSteps::QueueHexHeader(const Header& header) { AppendHexHeader(header, pending_); }

void SendSteps::QueueBinaryHeader(const Header& header) {
  AppendBinaryHeader(header, crc32_, escaper_, pending_);
}

// ZFILE with the file information: the name without its directory, then the size,
// the modification time in octal and the mode in octal.
void SendSteps::QueueFileInfo() {
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%lu %llo %o 0 1 %lu",
                static_cast<unsigned long>(file_size_),
                static_cast<unsigned long long>(file_.mtime), file_.mode,
                static_cast<unsigned long>(file_size_));
  Bytes info(file_.name.begin(), file_.name.end());
  info.push_back(0);
  for (const char* p = numbers; *p != 0; ++p) info.push_back(static_cast<std::uint8_t>(*p));
  info.push_back(0);
  QueueBinaryHeader(FlagsHeader(kZfile, kZcbin));
  AppendSubpacket(info.data(), info.size(), kZcrcw, crc32_, escaper_, pending_);
}

// Eight CAN and eight BS: the receiver ends its session. What was queued before is
// of no use any more, and would only hold the cancel back.
void SendSteps::QueueCancel(std::int64_t now_ms) {
  ClearPending();
  drop_queued_ = true;
  for (int i = 0; i < 8; ++i) pending_.push_back(kZdle);
  for (int i = 0; i < 8; ++i) pending_.push_back(kBs);
  cancelled_ = true;
  offer_until_ = now_ms + options_.cancel_ms;
}

// A ZDATA header at `position`; for no data at all (an empty file, or a receiver
// that has all of it) an empty subpacket, so that every receiver sees a frame
// before the ZEOF.
void SendSteps::StartData(std::uint32_t position) {
  position = std::min(position, file_size_);
  ClearPending();  // what was not handed to the port yet is of no use any more
  reading_file_ = false;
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
std::uint8_t SendSteps::SubpacketEnd(std::uint32_t end, bool at_end) const {
  if (at_end) return kZcrce;
  const bool buffer_full = rx_buffer_ > 0 && end - frame_start_ >= rx_buffer_;
  if (buffer_full || ack_each_) return kZcrcw;
  const std::uint32_t every =
      window_ > 0 ? std::clamp<std::uint32_t>(window_ / 4, 1024, kQueryEvery) : kQueryEvery;
  return end - last_query_ >= every ? kZcrcq : kZcrcg;
}

std::size_t SendSteps::NextBlockSize() const {
  std::size_t want = std::min<std::size_t>(block_, file_size_ - position_);
  if (rx_buffer_ > 0) {
    std::size_t room = rx_buffer_ - std::min<std::uint32_t>(position_ - frame_start_, rx_buffer_);
    want = std::min(want, std::max<std::size_t>(room, 1));
  }
  return want;
}

void SendSteps::QueueBlock(const std::uint8_t* data, std::uint32_t n, std::size_t want) {
  if (n < want) file_size_ = position_ + n;  // the file became shorter
  const bool at_end = position_ + n >= file_size_;
  const std::uint8_t end = SubpacketEnd(position_ + n, at_end);
  AppendSubpacket(data, n, end, crc32_, escaper_, pending_);
  position_ += n;
  built_end_ = position_;
  if (end == kZcrcq) last_query_ = position_;
  if (++clean_blocks_ >= kCleanBeforeGrowth && block_ < LargestBlock()) {
    block_ = std::min(block_ * 2, LargestBlock());
    clean_blocks_ = 0;
  }
  if (end == kZcrce) {
    stage_ = Stage::kEof;
  } else if (end == kZcrcw) {
    Wait(Stage::kWaitAck);
  }
}

bool SendSteps::WindowFull() const { return window_ > 0 && position_ - acked_ >= window_; }

// The line's rate as the receiver's acknowledgements show it, or as the port says
// before they do (a pty, or a port whose modem links slower, may say more).
std::uint64_t SendSteps::SerialRate() const {
  return ack_rate_ > 0 ? ack_rate_ : line_.bytes_per_second;
}

// A subpacket on a serial line lasts at most about three seconds of it.
std::size_t SendSteps::LargestBlock() const {
  if (!Serial()) return options_.max_block;
  const std::size_t least = std::min(kLeastSerialBlock, options_.max_block);
  return std::clamp(FloorPowerOfTwo(SerialRate() * kBlockSeconds), least, options_.max_block);
}

// A second of the line, or three subpackets; for a connection, its own size.
std::uint32_t SendSteps::BaseWindow() const {
  if (!Serial()) return kConnectionWindow;
  return static_cast<std::uint32_t>(
      std::max<std::uint64_t>(SerialRate(), kWindowBlocks * std::uint64_t{block_}));
}

// The base, or half a second of what the receiver takes where that is more (a pty
// read at memory speed, a long fast link).
std::uint32_t SendSteps::LargestWindow() const {
  const std::uint64_t by_rate = std::min(ack_rate_ / kWindowRateDivisor, kHugestWindow);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(BaseWindow(), by_rate));
}

// After an error: a connection's window small, a serial line's back to its base.
void SendSteps::NarrowWindow() {
  window_ = Serial() ? BaseWindow() : kSmallWindow;
  clean_since_restart_ = false;
}

void SendSteps::OnTimeout() {
  CountError();
  if (stage_ == Stage::kWaitFin) {
    Finish(result_);  // the file is over; only the receiver's goodbye is missing
    return;
  }
  if (++tries_ >= options_.retries) {
    Fail(SendStatus::kTimedOut, now_ms_);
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
      // From where the receiver last said it was, not from the frame's start, and
      // no more than a small window: a receiver that went silent costs little.
      NarrowWindow();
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

// --- the receiver's replies ---------------------------------------------------------

void SendSteps::Received(const std::uint8_t* bytes, std::size_t count, const LineNow& line) {
  Observe(line);
  for (std::size_t i = 0; i < count && stage_ != Stage::kDone; ++i) OnReply(parser_.Feed(bytes[i]));
}

void SendSteps::OnReply(const Reply& reply) {
  switch (reply.kind) {
    case ReplyKind::kNone:
      return;
    case ReplyKind::kBadHeader:
      CountError();
      return;
    case ReplyKind::kCancel:
      Fail(SendStatus::kCancelled, now_ms_);
      return;
    case ReplyKind::kHeader:
      OnHeader(reply.header);
      return;
  }
}

// The headers that mean the same in every stage, then the stage's own step.
void SendSteps::OnHeader(const Header& header) {
  switch (header.type) {
    case kZabort:
    case kZcan:
      Fail(SendStatus::kCancelled, now_ms_);
      return;
    case kZferr:
      Fail(SendStatus::kRefused, now_ms_);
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
      nullptr,                      // kStart
      &SendSteps::OnInitReply,      // kWaitInit
      nullptr,                      // kFileInfo
      &SendSteps::OnPositionReply,  // kWaitPosition
      &SendSteps::OnDataReply,      // kData
      &SendSteps::OnDataReply,      // kWaitAck
      &SendSteps::OnDataReply,      // kEof
      &SendSteps::OnDataReply,      // kWaitEofReply
      &SendSteps::OnDataReply,      // kFin: a late answer to an earlier ZEOF
      &SendSteps::OnFinReply,       // kWaitFin
      nullptr,                      // kDone
  };
  static_assert(std::size(kSteps) == static_cast<std::size_t>(Stage::kDone) + 1);
  const HeaderStep step = kSteps[static_cast<std::size_t>(stage_)];
  if (step != nullptr) (this->*step)(header);
}

void SendSteps::OnInitReply(const Header& header) {
  if (header.type == kZnak) {
    QueueHexHeader(Header{kZrqinit, {}});
    Wait(Stage::kWaitInit);
    return;
  }
  if (header.type != kZrinit) return;
  const std::uint8_t flags = header.Zf0();
  crc32_ = (flags & kCanFc32) != 0;
  ack_each_ = (flags & kCanFdx) == 0 || (flags & kCanOvio) == 0;
  rx_buffer_ = static_cast<std::uint32_t>(header.bytes[0] | header.bytes[1] << 8);
  block_ = std::min(kFirstBlock, options_.max_block);
  if (rx_buffer_ > 0) block_ = std::clamp<std::size_t>(rx_buffer_, 32, block_);
  escaper_ = Escaper({(flags & kEscCtl) != 0, line_.telnet, (flags & kEsc8) != 0});
  window_ = BaseWindow();
  tries_ = 0;
  stage_ = Stage::kFileInfo;
}

// A ZRINIT here is the receiver's answer to a ZRQINIT it got after its first
// ZRINIT: sending ZFILE again would start the file twice. The wait's time-out sends
// ZFILE again if the receiver never had it.
void SendSteps::OnPositionReply(const Header& header) {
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
      crc_wanted_ = true;
      crc_length_ = header.Position();
      return;
    case kZnak:
      CountError();
      stage_ = Stage::kFileInfo;
      return;
    default:
      return;
  }
}

void SendSteps::OnDataReply(const Header& header) {
  switch (header.type) {
    case kZrpos:
      if (stage_ == Stage::kFin) return;
      CountError();
      OnRestart(header.Position());
      return;
    case kZack:
      if (stage_ != Stage::kFin) OnAck(header.Position());
      return;
    case kZrinit:
      // After a ZEOF, in any stage: the receiver has the whole file. Data queued
      // since (a resend after a time-out) is of no use.
      if (!eof_sent_ || stage_ == Stage::kFin) return;
      if (stage_ != Stage::kWaitEofReply) {
        ClearPending();
        drop_queued_ = true;
      }
      tries_ = 0;
      result_ = SendStatus::kOk;
      stage_ = Stage::kFin;
      return;
    case kZnak:  // the receiver could not read the ZEOF
      CountError();
      if (stage_ == Stage::kWaitEofReply) stage_ = Stage::kEof;
      return;
    case kZskip:
      if (stage_ == Stage::kFin) return;
      ClearPending();
      drop_queued_ = true;
      result_ = SendStatus::kSkipped;
      stage_ = Stage::kFin;
      return;
    default:
      return;
  }
}

void SendSteps::OnAck(std::uint32_t position) {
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
    // The rate over a stretch of acknowledgements (see kRateSpanMs), so that two that
    // come together do not make it look fast.
    if (rate_from_ms_ == 0 || position < rate_from_) {
      rate_from_ = position;
      rate_from_ms_ = now_ms_;
    } else if (now_ms_ - rate_from_ms_ >= kRateSpanMs) {
      const auto span = static_cast<std::uint64_t>(now_ms_ - rate_from_ms_);
      ack_rate_ = (position - rate_from_) * 1000ull / span;
      rate_from_ = position;
      rate_from_ms_ = now_ms_;
    }
    acked_ = position;
    // A clean stretch opens the window again.
    if (clean_since_restart_) {
      window_ = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::uint64_t{window_} * 2, LargestWindow()));
    }
    clean_since_restart_ = true;
  }
  if (window_wait_) {
    window_wait_ = false;
    armed_ = false;
  }
  if (stage_ == Stage::kWaitAck && all) StartData(position_);
}

// Every ZRPOS is honoured, also one for the place just restarted at: the receiver
// asks again when the data sent since was hit too. What the port still holds is of
// no use: it is dropped, so that the receiver has the new frame at once.
void SendSteps::OnRestart(std::uint32_t position) {
  position = std::min(position, file_size_);
  if (position > high_water_) {
    high_water_ = position;
    stale_restarts_ = 0;
  } else if (++stale_restarts_ >= kMaxStaleRestarts) {
    Fail(SendStatus::kTooManyErrors, now_ms_);
    return;
  }
  block_ = std::max(block_ / 2, kSmallestBlock);
  clean_blocks_ = 0;
  NarrowWindow();
  acked_ = position;
  tries_ = 0;
  drop_queued_ = true;
  StartData(position);
}

void SendSteps::OnFinReply(const Header& header) {
  if (header.type != kZfin) return;
  static const std::uint8_t kOverAndOut[] = {'O', 'O'};
  pending_.insert(pending_.end(), kOverAndOut, kOverAndOut + 2);
  offer_until_ = now_ms_ + kDrainMs;
  Finish(result_);
}

}  // namespace tallyon::zmodem

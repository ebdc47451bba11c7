#include "platform/zmodem/sender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/zmodem/crc.h"

namespace tallyon::zmodem {
namespace {

constexpr std::size_t kFirstBlock = 1024;
constexpr std::size_t kSmallestBlock = 256;
// Clean subpackets in a row before the block size doubles.
constexpr int kCleanBeforeGrowth = 8;
constexpr std::size_t kReplyChunk = 512;
// ZRPOS for no later place than the last one, this many times in a row, ends the send.
constexpr int kMaxRestarts = 25;
// File bytes on the way to a receiver on a socket that it has not acknowledged, at
// most. A connection's buffers hold far more than a serial line's: after an error
// the receiver would have to read through all of it, and rz gives up long before.
// A ZACK is asked for every half of it: each answer costs the receiver a write, and
// half a window still waits to be read while the answer comes back.
constexpr std::uint32_t kSocketWindow = 64 * 1024;
// Line bytes handed to a terminal line in one go.
constexpr std::size_t kTerminalHandOver = 1024;
// File bytes read in one go.
constexpr std::size_t kReadAhead = 64 * 1024;

std::int64_t MillisToTicks(int ms) { return static_cast<std::int64_t>(ms) * 1193182 / 65536000; }

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Sender::Sender(SerialPort& port, Clock& clock, SendOptions options)
    : port_(port), clock_(clock), options_(options) {
  if (!port_.IsOpen()) status_ = kSendNoLine;
  options_.max_block = std::clamp<std::size_t>(options_.max_block, kSmallestBlock, 8192);
  options_.retries = std::max(options_.retries, 1);
  options_.reply_timeout_ms = std::max(options_.reply_timeout_ms, 100);
}

Sender::~Sender() {
  if (fd_ >= 0) ::close(fd_);
}

bool Sender::OpenFile() {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > INT32_MAX) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  file_size_ = static_cast<std::uint32_t>(info.st_size);
  mtime_ = info.st_mtime;
  mode_ = static_cast<std::uint32_t>(info.st_mode);
  return true;
}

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
    rate = moved / (ticks / 18.2);
  } else if (port_.IsOpen()) {
    rate = port_.LineSpeed() / 10.0;
  }
  if (rate <= 0) return 0;
  return static_cast<std::int32_t>(std::min(bytes / rate + 0.5, 2147483647.0));
}

int Sender::MillisToDeadline() const {
  std::int64_t left = deadline_ - clock_.Ticks();
  return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(TicksToMillis(left), 60000));
}

// --- output ---------------------------------------------------------------------

void Sender::Queue(const Bytes& bytes) { pending_.insert(pending_.end(), bytes.begin(), bytes.end()); }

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
                static_cast<unsigned long>(file_size_), static_cast<unsigned long long>(mtime_),
                mode_, static_cast<unsigned long>(file_size_));
  Bytes info(name.begin(), name.end());
  info.push_back(0);
  for (const char* p = numbers; *p != 0; ++p) info.push_back(static_cast<std::uint8_t>(*p));
  info.push_back(0);
  QueueBinaryHeader(FlagsHeader(kZfile, kZcbin));
  AppendSubpacket(info.data(), info.size(), kZcrcw, crc32_, escaper_, pending_);
}

// The CRC-32 of the file's first `length` bytes (all of it for 0), for a receiver
// that compares it with the copy it has.
void Sender::QueueFileCrc(std::uint32_t length) {
  if (length == 0 || length > file_size_) length = file_size_;
  std::uint32_t crc = kCrc32Start;
  std::uint8_t chunk[8192];
  std::uint32_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd_, chunk, std::min<std::size_t>(sizeof chunk, length - done), done);
    if (n <= 0) break;
    crc = Crc32Update(chunk, static_cast<std::size_t>(n), crc);
    done += static_cast<std::uint32_t>(n);
  }
  QueueHexHeader(PositionHeader(kZcrc, Crc32Final(crc)));
}

// Eight CAN and eight BS: the receiver ends its session.
void Sender::QueueCancel() {
  pending_.clear();
  pending_at_ = 0;
  for (int i = 0; i < 8; ++i) pending_.push_back(kZdle);
  for (int i = 0; i < 8; ++i) pending_.push_back(kBs);
}

void Sender::StartData(std::uint32_t position) {
  position = std::min(position, file_size_);
  pending_.clear();  // what was not handed to the port yet is of no use any more
  pending_at_ = 0;
  position_ = frame_start_ = built_end_ = acked_ = last_query_ = position;
  eof_after_ack_ = false;
  window_wait_ = false;
  if (position >= file_size_) {
    stage_ = Stage::kEof;
    return;
  }
  QueueBinaryHeader(PositionHeader(kZdata, position));
  stage_ = Stage::kData;
}

// One data subpacket. ZCRCW ends the frame at the end of the file, where the
// receiver's buffer would be full, and after every subpacket for a receiver that
// cannot take data while it writes.
void Sender::QueueNextBlock() {
  std::size_t want = std::min<std::size_t>(block_, file_size_ - position_);
  if (rx_buffer_ > 0) {
    std::size_t room = rx_buffer_ - std::min<std::uint32_t>(position_ - frame_start_, rx_buffer_);
    want = std::min(want, std::max<std::size_t>(room, 1));
  }
  const std::uint8_t* data = nullptr;
  std::size_t got = FileBytes(position_, want, data);
  if (stage_ == Stage::kDone) return;
  std::uint32_t n = static_cast<std::uint32_t>(got);
  if (n < want) file_size_ = position_ + n;  // the file became shorter
  bool at_end = position_ + n >= file_size_;
  bool buffer_full = rx_buffer_ > 0 && position_ + n - frame_start_ >= rx_buffer_;
  std::uint8_t end = (at_end || buffer_full || ack_each_) ? kZcrcw : kZcrcg;
  // On a window, a ZACK is asked for every half of it.
  if (end == kZcrcg && window_ > 0 && position_ + n - last_query_ >= window_ / 2) {
    end = kZcrcq;
    last_query_ = position_ + n;
  }
  AppendSubpacket(data, n, end, crc32_, escaper_, pending_);
  position_ += n;
  built_end_ = position_;
  if (++clean_blocks_ >= kCleanBeforeGrowth && block_ < options_.max_block) {
    block_ = std::min(block_ * 2, options_.max_block);
    clean_blocks_ = 0;
  }
  if (end == kZcrcw) {
    eof_after_ack_ = at_end;
    Wait(Stage::kWaitAck);
  }
}

bool Sender::WindowFull() const { return window_ > 0 && position_ - acked_ >= window_; }

std::size_t Sender::FileBytes(std::uint32_t position, std::size_t want,
                              const std::uint8_t*& bytes) {
  std::uint32_t buffer_end = buffer_start_ + static_cast<std::uint32_t>(file_buffer_.size());
  if (position < buffer_start_ || position + want > buffer_end) {
    file_buffer_.resize(kReadAhead);
    ssize_t got = ::pread(fd_, file_buffer_.data(), kReadAhead, position);
    if (got < 0) {
      file_buffer_.clear();
      Fail(kSendNoFile);
      return 0;
    }
    file_buffer_.resize(static_cast<std::size_t>(got));
    buffer_start_ = position;
    buffer_end = position + static_cast<std::uint32_t>(got);
  }
  bytes = file_buffer_.data() + (position - buffer_start_);
  return std::min<std::size_t>(want, buffer_end - position);
}

// --- the steps ------------------------------------------------------------------

void Sender::Wait(Stage stage) {
  stage_ = stage;
  deadline_ = clock_.Ticks() + MillisToTicks(options_.reply_timeout_ms);
}

void Sender::CountError() { errors_ = static_cast<std::uint16_t>(errors_ + 1); }

void Sender::Finish(std::uint16_t status) {
  result_ = status;
  stage_ = Stage::kDone;
}

void Sender::Fail(std::uint16_t status) {
  if (stage_ == Stage::kDone) return;
  bool receiver_waits = status != kSendCarrierLost && status != kSendCancelled;
  if (receiver_waits && stage_ != Stage::kStart) QueueCancel();
  Finish(status);
}

Sender::Need Sender::Step(bool read_replies) {
  if (stage_ != Stage::kDone && (read_replies || stage_ != Stage::kData)) ReadReplies();
  if (!FlushPending()) {
    std::int64_t stalled = clock_.Ticks() - last_output_;
    if (stalled > MillisToTicks(options_.reply_timeout_ms) * options_.retries) {
      Fail(kSendTimedOut);
      pending_.clear();  // the line takes nothing: the cancel cannot go either
      pending_at_ = 0;
      line_stuck_ = true;
      return Need::kNothing;
    }
    return Need::kOutputRoom;
  }
  if (stage_ == Stage::kDone) return Need::kNothing;
  if (!TakeAction()) {
    if (clock_.Ticks() >= deadline_) OnTimeout();
    return Need::kInput;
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
      Wait(Stage::kWaitFin);
      return true;
    default:
      return false;  // a wait for the receiver
  }
}

void Sender::OnTimeout() {
  CountError();
  if (++tries_ >= options_.retries) {
    if (stage_ == Stage::kWaitFin) {
      Finish(result_);  // the file is over; only the receiver's goodbye is missing
      return;
    }
    Fail(kSendTimedOut);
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
      StartData(frame_start_);
      break;
    case Stage::kData:  // the window stayed full
      restart_pending_ = false;
      StartData(acked_);
      break;
    case Stage::kWaitEofReply:
      stage_ = Stage::kEof;
      break;
    case Stage::kWaitFin:
      stage_ = Stage::kFin;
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
      Fail(kSendCancelled);
      return;
    case ReplyKind::kHeader:
      OnHeader(reply.header);
      return;
  }
}

void Sender::OnHeader(const Header& header) {
  switch (header.type) {
    case kZabort:
    case kZcan:
      Fail(kSendCancelled);
      return;
    case kZferr:
      Fail(kSendRefused);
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
  switch (stage_) {
    case Stage::kWaitInit:
      if (header.type == kZrinit) {
        std::uint8_t flags = header.Zf0();
        crc32_ = (flags & kCanFc32) != 0;
        ack_each_ = (flags & kCanFdx) == 0 || (flags & kCanOvio) == 0;
        rx_buffer_ = static_cast<std::uint32_t>(header.bytes[0] | header.bytes[1] << 8);
        block_ = kFirstBlock;
        if (rx_buffer_ > 0) block_ = std::clamp<std::size_t>(rx_buffer_, 32, block_);
        escaper_ = Escaper({(flags & kEscCtl) != 0, port_.IsTelnet()});
        window_ = port_.IsTelnet() ? kSocketWindow : 0;
        tries_ = 0;
        stage_ = Stage::kFileInfo;
      } else if (header.type == kZnak) {
        QueueHexHeader(Header{kZrqinit, {}});
        Wait(Stage::kWaitInit);
      }
      return;
    case Stage::kWaitPosition:
      if (header.type == kZrpos) {
        tries_ = 0;
        start_position_ = std::min(header.Position(), file_size_);
        StartData(start_position_);
      } else if (header.type == kZskip) {
        result_ = kSendSkipped;
        stage_ = Stage::kFin;
      } else if (header.type == kZcrc) {
        QueueFileCrc(header.Position());
        Wait(Stage::kWaitPosition);
      } else if (header.type == kZnak) {
        CountError();
        stage_ = Stage::kFileInfo;
      }
      // A ZRINIT here is the receiver's answer to a ZRQINIT it got after its first
      // ZRINIT: sending ZFILE again would start the file twice. The wait's time-out
      // sends ZFILE again if the receiver never had it.
      return;
    case Stage::kData:
    case Stage::kWaitAck:
    case Stage::kEof:
    case Stage::kWaitEofReply:
      if (header.type == kZrpos) {
        CountError();
        // On a window, the receiver asks again for the place just restarted at
        // while it reads through what was on the way before the restart: that
        // restart stands (a lost one ends in the window's time-out).
        if (window_ > 0 && restart_pending_ && header.Position() == last_restart_) return;
        restart_pending_ = window_ > 0;
        // A receiver that keeps asking for the same place gets nowhere: give up.
        if (header.Position() > last_restart_) {
          restarts_ = 0;
        } else if (++restarts_ >= kMaxRestarts) {
          Fail(kSendTooManyErrors);
          return;
        }
        last_restart_ = header.Position();
        block_ = std::max(block_ / 2, kSmallestBlock);
        clean_blocks_ = 0;
        StartData(header.Position());
      } else if (header.type == kZack && stage_ == Stage::kData) {
        restart_pending_ = false;
        acked_ = std::max(acked_, std::min(header.Position(), position_));
        window_wait_ = false;
        tries_ = 0;
      } else if (header.type == kZack && stage_ == Stage::kWaitAck) {
        tries_ = 0;
        if (eof_after_ack_) {
          stage_ = Stage::kEof;
        } else {
          StartData(position_);
        }
      } else if (header.type == kZrinit && stage_ == Stage::kWaitEofReply) {
        tries_ = 0;
        result_ = kSendOk;
        stage_ = Stage::kFin;
      } else if (header.type == kZskip) {
        pending_.clear();
        pending_at_ = 0;
        result_ = kSendSkipped;
        stage_ = Stage::kFin;
      }
      return;
    case Stage::kWaitFin:
      if (header.type == kZfin) {
        static const std::uint8_t kOverAndOut[] = {'O', 'O'};
        pending_.insert(pending_.end(), kOverAndOut, kOverAndOut + 2);
        Finish(result_);
      }
      return;
    default:
      return;
  }
}

}  // namespace tallyon::zmodem

// A serial line simulated on a fake clock, for the sender's tests. The door's end is
// a SerialPort whose driver queue reports and drops its bytes as a tty's does; from
// there the bytes go through the UART's FIFO (which nothing takes back) onto the
// wire at the line's byte rate, where noise may flip, drop or garble them, to a
// receiver of the tests; its answers come back over the wire at the same rate. The
// waits move the clock, so a send of minutes on the line takes milliseconds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "platform/zmodem/crc.h"
#include "platform/zmodem/frames.h"
#include "platform/zmodem/reply_parser.h"
#include "platform/zmodem/sender.h"
#include "support/fakes.h"

namespace tallyon::zmodem::sim {

// What happens to the bytes on their way to the receiver.
struct Noise {
  std::size_t flip_every = 0;   // about one byte in this many has a bit flipped (0: none)
  std::size_t drop_every = 0;   // about one byte in this many is lost
  std::size_t burst_every = 0;  // about one burst of garbage in this many bytes
  std::size_t burst_length = 32;
  unsigned seed = 1;
};

// A ZMODEM receiver as callers' programs are: it asks for the file at `resume_at`,
// checks every subpacket's CRC-32, acknowledges ZCRCQ and ZCRCW, asks for its place
// again after a damaged subpacket and after `timeout_ms` without data, and gives up
// after more garbage than `garbage_limit` bytes while it looks for the next header.
class Receiver {
 public:
  struct Options {
    std::uint32_t resume_at = 0;
    std::size_t garbage_limit = 4096;
    int timeout_ms = 10000;
    // After this many file bytes it says nothing more, and reads on.
    std::uint32_t silent_after = UINT32_MAX;
    // After this many file bytes it cancels the session, and counts what still comes.
    std::uint32_t cancel_after = UINT32_MAX;
  };

  explicit Receiver(Options options) : options_(options), position_(options.resume_at) {}

  // One byte off the wire; the answers go to `out`.
  void Feed(std::uint8_t b, std::int64_t now, std::string& out) {
    if (over_ || gave_up_ || cancelled_ || cancelling_) {
      if (over_ && b == 'O') ++oo_;
      if (cancelling_) ++after_cancel_;
      return;
    }
    last_byte_ms_ = now;
    // Five CAN in a row end the session, also inside data.
    cans_ = b == kZdle ? cans_ + 1 : 0;
    if (cans_ >= 5) {
      cancelled_ = true;
      cancelled_at_ = now;
      return;
    }
    if (in_subpacket_) {
      FeedSubpacket(b, now, out);
      return;
    }
    if (hunting_ && ++garbage_ > options_.garbage_limit) {
      gave_up_ = true;
      Say(out, std::string(8, '\x18'));
      return;
    }
    const Reply r = parser_.Feed(b);
    if (r.kind == ReplyKind::kHeader) OnHeader(r.header, now, out);
    if (r.kind == ReplyKind::kCancel) {
      cancelled_ = true;
      cancelled_at_ = now;
    }
  }

  // Time passes: a receiver that has waited too long for data asks again.
  void Tick(std::int64_t now, std::string& out) {
    if (over_ || gave_up_ || cancelled_ || cancelling_ || !started_) return;
    if (now - last_byte_ms_ < options_.timeout_ms) return;
    last_byte_ms_ = now;
    ++timeouts_;
    in_subpacket_ = false;
    Answer(out, eof_ ? FlagsHeader(kZrinit, kFlags) : PositionHeader(kZrpos, position_));
  }

  const std::string& data() const { return data_; }
  // The place of every ZDATA header the receiver read, in order.
  const std::vector<std::uint32_t>& zdata() const { return zdata_; }
  // ZDATA headers for a place other than the one the receiver had asked for last.
  int wrong_zdata() const { return wrong_zdata_; }
  int zfiles() const { return zfiles_; }
  int errors() const { return errors_; }
  int timeouts() const { return timeouts_; }
  bool gave_up() const { return gave_up_; }
  bool cancelled() const { return cancelled_; }
  std::int64_t cancelled_at() const { return cancelled_at_; }
  // Bytes that came after the receiver's own cancel.
  std::size_t after_cancel() const { return after_cancel_; }
  // The file is whole and the session ended with the sender's "OO".
  bool ended() const { return over_ && oo_ >= 2; }
  bool eof() const { return eof_; }
  std::uint32_t position() const { return position_; }
  std::uint32_t acked() const { return acked_; }

 private:
  static constexpr std::uint8_t kFlags = kCanFdx | kCanOvio | kCanFc32;

  void Say(std::string& out, const std::string& bytes) {
    if (position_ < options_.silent_after) out += bytes;
  }
  void Answer(std::string& out, const Header& h) {
    Bytes b;
    AppendHexHeader(h, b);
    Say(out, std::string(b.begin(), b.end()));
  }

  void OnHeader(const Header& h, std::int64_t now, std::string& out) {
    switch (h.type) {
      case kZrqinit:
        started_ = true;
        Answer(out, FlagsHeader(kZrinit, kFlags));
        return;
      case kZfile:
        ++zfiles_;
        StartSubpacket(true);
        return;
      case kZdata:
        zdata_.push_back(h.Position());
        if (h.Position() != position_) {
          ++wrong_zdata_;
          Answer(out, PositionHeader(kZrpos, position_));
          return;
        }
        hunting_ = false;
        StartSubpacket(false);
        return;
      case kZeof:
        if (h.Position() != position_) return;
        eof_ = true;
        hunting_ = false;
        Answer(out, FlagsHeader(kZrinit, kFlags));
        return;
      case kZfin:
        over_ = true;
        Answer(out, Header{kZfin, {}});
        return;
      default:
        (void)now;
        return;
    }
  }

  void StartSubpacket(bool file_info) {
    in_subpacket_ = true;
    file_info_ = file_info;
    piece_.clear();
    after_zdle_ = false;
    crc_left_ = 0;
  }

  void FeedSubpacket(std::uint8_t b, std::int64_t now, std::string& out) {
    if ((b & 0x7F) == kXon || (b & 0x7F) == kXoff) return;
    std::uint8_t value = b;
    if (after_zdle_) {
      after_zdle_ = false;
      if (crc_left_ == 0 && b >= kZcrce && b <= kZcrcw) {
        end_ = b;
        crc_left_ = 4;
        crc_.clear();
        return;
      }
      value = b == kZrub1 ? 0xFF : b == kZrub0 ? 0x7F : static_cast<std::uint8_t>(b ^ 0x40);
    } else if (b == kZdle) {
      after_zdle_ = true;
      return;
    }
    if (crc_left_ > 0) {
      crc_.push_back(value);
      if (--crc_left_ == 0) EndSubpacket(now, out);
      return;
    }
    piece_.push_back(static_cast<char>(value));
    if (piece_.size() > 16384) Damaged(out);  // a lost end
  }

  void EndSubpacket(std::int64_t now, std::string& out) {
    (void)now;
    std::uint32_t crc = Crc32Update(reinterpret_cast<const std::uint8_t*>(piece_.data()),
                                    piece_.size(), kCrc32Start);
    crc = Crc32Final(Crc32Update(&end_, 1, crc));
    std::uint32_t sent = 0;
    for (int i = 0; i < 4; ++i) sent |= static_cast<std::uint32_t>(crc_[i]) << (8 * i);
    if (sent != crc) {
      Damaged(out);
      return;
    }
    if (file_info_) {
      in_subpacket_ = false;
      Answer(out, PositionHeader(kZrpos, position_));
      return;
    }
    data_.resize(position_ - options_.resume_at);
    data_ += piece_;
    position_ += static_cast<std::uint32_t>(piece_.size());
    piece_.clear();
    if (position_ >= options_.cancel_after) {
      cancelling_ = true;
      Say(out, std::string(8, '\x18') + std::string(8, '\x08'));
      return;
    }
    if (end_ == kZcrcw || end_ == kZcrce) in_subpacket_ = false;
    if (end_ == kZcrcw || end_ == kZcrcq) {
      acked_ = position_;
      Answer(out, PositionHeader(kZack, position_));
    }
  }

  void Damaged(std::string& out) {
    ++errors_;
    in_subpacket_ = false;
    hunting_ = true;
    garbage_ = 0;
    parser_.Reset();
    Answer(out, PositionHeader(kZrpos, position_));
  }

  Options options_;
  ReplyParser parser_;
  std::uint32_t position_;
  std::uint32_t acked_ = 0;
  std::string data_;
  std::string piece_;
  Bytes crc_;
  std::uint8_t end_ = 0;
  int crc_left_ = 0;
  bool after_zdle_ = false;
  bool in_subpacket_ = false;
  bool file_info_ = false;
  bool hunting_ = false;
  std::size_t garbage_ = 0;
  bool started_ = false;
  bool eof_ = false;
  bool over_ = false;
  bool gave_up_ = false;
  bool cancelled_ = false;  // the sender's cancel came
  std::int64_t cancelled_at_ = 0;
  int cans_ = 0;
  bool cancelling_ = false;  // the receiver cancelled
  std::size_t after_cancel_ = 0;
  int oo_ = 0;
  std::int64_t last_byte_ms_ = 0;
  std::vector<std::uint32_t> zdata_;
  int wrong_zdata_ = 0;
  int zfiles_ = 0;
  int errors_ = 0;
  int timeouts_ = 0;
};

// The line: the door's port, the wire and the receiver, on one fake clock.
class Line final : public SerialPort, public LineWaits {
 public:
  static constexpr std::size_t kDriverQueue = 4096;
  static constexpr std::size_t kFifo = 64;

  enum class Kind {
    kTty,         // the driver's queue is told and can be dropped
    kPty,         // a pty's buffer, of 18 KiB, tells nothing and gives nothing back
    kConnection,  // a socket: a sending buffer of 4 MiB, its unsent bytes told, none
                  // taken back, and no line speed to know
  };
  Line(std::uint32_t bits_per_second, Receiver& receiver, Noise noise = {},
       Kind kind = Kind::kTty)
      : rate_(bits_per_second / 10), receiver_(receiver), noise_(noise), random_(noise.seed),
        kind_(kind),
        capacity_(kind == Kind::kTty ? kDriverQueue : kind == Kind::kPty ? 18 << 10 : 4 << 20) {}

  testing::FakeClock clock;
  // The speed the port says, 0: the line's own (a pty says 38400 of any line).
  std::uint32_t said_bps = 0;
  int waits = 0;
  std::uint64_t wire_bytes = 0;    // bytes that reached the receiver
  std::int64_t data_ms = 0;        // ms from the first ZDATA to the end of the file
  std::int64_t idle_data_ms = 0;   // of those, ms in which the wire had nothing to carry

  // --- the port ---
  OpenStatus Open(int, std::size_t, std::size_t) override { return OpenStatus::kOk; }
  PortStatus SetDtr(bool) override { return PortStatus::kOk; }
  PortStatus SetRts(bool) override { return PortStatus::kOk; }
  PortStatus SetFlowControl(std::size_t, std::size_t) override { return PortStatus::kOk; }
  PortStatus KeepLinesAtClose() override { return PortStatus::kOk; }
  bool TransmitReady() override { return driver_.size() < capacity_; }
  PortStatus SendByte(std::uint8_t b) override {
    if (!TransmitReady()) return PortStatus::kQueueFull;
    driver_.push_back(b);
    return PortStatus::kOk;
  }
  bool ByteAvailable() override { return !input_.empty(); }
  std::uint8_t ReadByte() override {
    const std::uint8_t b = input_.front();
    input_.pop_front();
    return b;
  }
  std::size_t LineQueued() override { return kind_ == Kind::kPty ? 0 : driver_.size(); }
  void DropOutput() override {
    if (kind_ == Kind::kTty) driver_.clear();
  }
  bool IsTelnet() const override { return kind_ == Kind::kConnection; }
  bool CarrierPresent() override { return true; }
  bool TransmitterEmpty() override { return driver_.empty() && fifo_.empty(); }
  PortStatus DrainOutput(int ticks) override {
    const std::int64_t until = clock.elapsed_ms + TicksToMillis(ticks);
    while (!TransmitterEmpty() && clock.elapsed_ms < until) Advance();
    return PortStatus::kOk;
  }
  PortStatus FlushInput() override {
    input_.clear();
    return PortStatus::kOk;
  }
  std::uint32_t LineSpeed() override {
    if (kind_ == Kind::kConnection) return 0;
    return said_bps > 0 ? said_bps : rate_ * 10;
  }
  PortStatus Close() override { return PortStatus::kOk; }
  PortStatus HangUp() override { return PortStatus::kOk; }
  bool IsOpen() const override { return true; }
  void Pump() override {}
  int PollFd() const override { return -1; }
  short PollEvents() const override { return 0; }

  // --- the waits: the clock runs a millisecond at a time until something happens ---
  void Wait(SerialPort&, bool for_room, int timeout_ms) override {
    ++waits;
    const std::int64_t until = clock.elapsed_ms + std::max(timeout_ms, 1);
    do {
      Advance();
      if (!input_.empty() || (for_room && driver_.size() < capacity_)) return;
    } while (clock.elapsed_ms < until);
  }

 private:
  // One millisecond of the line, each way.
  void Advance() {
    clock.AdvanceMillis(1);
    const std::int64_t now = clock.elapsed_ms;
    const double per_ms = rate_ / 1000.0;
    out_budget_ = std::min(out_budget_ + per_ms, std::max(per_ms * 2, 64.0));
    while (out_budget_ >= 1) {
      while (fifo_.size() < kFifo && !driver_.empty()) {
        fifo_.push_back(driver_.front());
        driver_.pop_front();
      }
      if (fifo_.empty()) break;
      const std::uint8_t b = fifo_.front();
      fifo_.pop_front();
      out_budget_ -= 1;
      Carry(b, now);
    }
    if (fifo_.empty() && driver_.empty()) out_budget_ = std::min(out_budget_, 1.0);
    if (receiver_.zdata().size() > 0 && !receiver_.eof()) {
      ++data_ms;
      if (fifo_.empty() && driver_.empty()) ++idle_data_ms;
    }
    receiver_.Tick(now, back_);
    back_budget_ = std::min(back_budget_ + per_ms, std::max(per_ms * 2, 64.0));
    while (back_budget_ >= 1 && !back_.empty()) {
      input_.push_back(static_cast<std::uint8_t>(back_.front()));
      back_.erase(0, 1);
      back_budget_ -= 1;
    }
  }

  bool Hit(std::size_t every) {
    return every > 0 && std::uniform_int_distribution<std::size_t>(1, every)(random_) == 1;
  }

  void Carry(std::uint8_t b, std::int64_t now) {
    if (Hit(noise_.drop_every)) return;
    if (Hit(noise_.flip_every)) b ^= static_cast<std::uint8_t>(1u << (random_() % 8));
    if (Hit(noise_.burst_every)) {
      for (std::size_t i = 0; i < noise_.burst_length; ++i) {
        receiver_.Feed(static_cast<std::uint8_t>(random_()), now, back_);
      }
    }
    ++wire_bytes;
    receiver_.Feed(b, now, back_);
  }

  std::uint32_t rate_;
  Receiver& receiver_;
  Noise noise_;
  std::mt19937 random_;
  Kind kind_;
  std::size_t capacity_;
  std::deque<std::uint8_t> driver_;
  std::deque<std::uint8_t> fifo_;
  std::deque<std::uint8_t> input_;
  std::string back_;
  double out_budget_ = 0;
  double back_budget_ = 0;
};

}  // namespace tallyon::zmodem::sim

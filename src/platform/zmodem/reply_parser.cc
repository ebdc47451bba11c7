#include "platform/zmodem/reply_parser.h"

#include "platform/zmodem/crc.h"

namespace tallyon::zmodem {
namespace {

constexpr int kCancelRun = 5;
constexpr std::size_t kHexDigits = 14;  // type, four bytes, CRC-16

int HexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsFlowControl(std::uint8_t b) { return (b & 0x7F) == kXon || (b & 0x7F) == kXoff; }

}  // namespace

void ReplyParser::Reset() {
  state_ = State::kIdle;
  count_ = 0;
  cancels_ = 0;
}

Reply ReplyParser::Feed(std::uint8_t b) {
  if (b == kZdle) {
    if (++cancels_ >= kCancelRun) {
      Reset();
      return {ReplyKind::kCancel, {}};
    }
  } else {
    cancels_ = 0;
  }
  switch (state_) {
    case State::kIdle:
      if ((b & 0x7F) == kZpad) state_ = State::kPad;
      return {};
    case State::kPad:
      if (b == kZdle) {
        state_ = State::kPadDle;
      } else if ((b & 0x7F) != kZpad) {
        state_ = State::kIdle;
      }
      return {};
    case State::kPadDle:
      if (b == kZhex || b == kZbin || b == kZbin32) {
        format_ = b;
        count_ = 0;
        state_ = b == kZhex ? State::kHex : State::kBinary;
      } else {
        state_ = (b & 0x7F) == kZpad ? State::kPad : State::kIdle;
      }
      return {};
    case State::kHex: {
      int value = HexValue(static_cast<std::uint8_t>(b & 0x7F));
      if (value < 0) {
        state_ = State::kIdle;
        return {ReplyKind::kBadHeader, {}};
      }
      collected_[count_++] = static_cast<std::uint8_t>(value);
      return count_ == kHexDigits ? FinishHex() : Reply{};
    }
    case State::kBinary:
    case State::kBinaryDle:
      return FeedBinary(b);
  }
  return {};
}

Reply ReplyParser::FeedBinary(std::uint8_t b) {
  if (state_ == State::kBinary) {
    if (IsFlowControl(b)) return {};
    if (b == kZdle) {
      state_ = State::kBinaryDle;
      return {};
    }
  } else {
    if (IsFlowControl(b)) return {};
    if (b == kZdle) return {};  // counted as a cancel above
    state_ = State::kBinary;
    if (b == kZrub0) {
      b = 0x7F;
    } else if (b == kZrub1) {
      b = 0xFF;
    } else if ((b & 0x60) == 0x40) {
      b = static_cast<std::uint8_t>(b ^ 0x40);
    } else {
      state_ = State::kIdle;
      return {ReplyKind::kBadHeader, {}};
    }
  }
  collected_[count_++] = b;
  std::size_t want = format_ == kZbin32 ? 9 : 7;
  return count_ == want ? Finish() : Reply{};
}

Reply ReplyParser::FinishHex() {
  for (std::size_t i = 0; i < kHexDigits / 2; ++i) {
    collected_[i] = static_cast<std::uint8_t>(collected_[2 * i] << 4 | collected_[2 * i + 1]);
  }
  return Finish();
}

Reply ReplyParser::Finish() {
  state_ = State::kIdle;
  bool good = false;
  if (format_ == kZbin32) {
    std::uint32_t crc = Crc32(collected_, 5);
    std::uint32_t sent = 0;
    for (int i = 0; i < 4; ++i) sent |= static_cast<std::uint32_t>(collected_[5 + i]) << (8 * i);
    good = crc == sent;
  } else {
    std::uint16_t crc = Crc16(collected_, 5);
    good = crc == (collected_[5] << 8 | collected_[6]);
  }
  if (!good) return {ReplyKind::kBadHeader, {}};
  Reply reply{ReplyKind::kHeader, {}};
  reply.header.type = collected_[0];
  for (int i = 0; i < 4; ++i) reply.header.bytes[i] = collected_[1 + i];
  return reply;
}

}  // namespace tallyon::zmodem

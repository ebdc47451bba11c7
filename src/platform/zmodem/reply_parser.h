// Reads the receiver's replies out of the bytes that come back on the line: hex
// headers and binary headers with CRC-16 or CRC-32, and the receiver's cancel (five
// CAN in a row). Anything between headers (line noise, an attention string, the
// CR LF after a hex header) is skipped. The state lives in the object, so a header
// may be split across any reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/zmodem/frames.h"

namespace tallyon::zmodem {

enum class ReplyKind : std::uint8_t {
  kNone,       // nothing complete yet
  kHeader,     // a whole header with a good CRC
  kBadHeader,  // a header whose CRC or digits were wrong
  kCancel,     // the receiver cancelled the session
};

struct Reply {
  ReplyKind kind = ReplyKind::kNone;
  Header header;
};

class ReplyParser {
 public:
  // Feeds one received byte.
  Reply Feed(std::uint8_t b);
  // Back to looking for a header.
  void Reset();

 private:
  enum class State : std::uint8_t { kIdle, kPad, kPadDle, kHex, kBinary, kBinaryDle };
  Reply Finish();
  Reply FinishHex();
  Reply FeedBinary(std::uint8_t b);

  State state_ = State::kIdle;
  std::uint8_t format_ = 0;  // kZhex, kZbin or kZbin32
  std::uint8_t collected_[14] = {};
  std::size_t count_ = 0;
  int cancels_ = 0;
};

}  // namespace tallyon::zmodem

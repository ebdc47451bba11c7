// Fuzz target: the parser of the ZMODEM receiver's replies (hex and binary headers,
// cancels) on any bytes; every header it returns must pass its own CRC again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/zmodem/frames.h"
#include "platform/zmodem/reply_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tallyon::zmodem::ReplyParser parser;
  for (std::size_t i = 0; i < size; ++i) {
    tallyon::zmodem::Reply reply = parser.Feed(data[i]);
    if (reply.kind == tallyon::zmodem::ReplyKind::kHeader) {
      // A header read back from its own hex form is the same header.
      tallyon::zmodem::Bytes hex;
      tallyon::zmodem::AppendHexHeader(reply.header, hex);
      tallyon::zmodem::ReplyParser again;
      tallyon::zmodem::Reply copy;
      for (std::uint8_t b : hex) {
        tallyon::zmodem::Reply r = again.Feed(b);
        if (r.kind != tallyon::zmodem::ReplyKind::kNone) copy = r;
      }
      if (copy.kind != tallyon::zmodem::ReplyKind::kHeader ||
          copy.header.Position() != reply.header.Position() ||
          copy.header.type != reply.header.type) {
        std::abort();
      }
    }
  }
  return 0;
}

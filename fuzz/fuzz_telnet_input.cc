// Arbitrary bytes from a caller's telnet connection, the way the door's input takes
// them: the telnet filter, then the charset probe's reading of the terminal's answers
// and the UTF-8 decoder of a UTF-8 caller. The first byte sets the size of the pieces
// the rest arrives in. Checked: however the bytes are cut, the filter, its answers,
// the probe and the decoder give what they give for the bytes in one piece; the
// filter and the decoder never give more bytes than they take; a probe that has
// decided stays decided the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/cp437.h"
#include "platform/telnet_filter.h"
#include "session/caller_charset.h"

namespace {

struct Filtered {
  std::string bytes;
  std::string answers;
};

Filtered Filter(const std::uint8_t* data, std::size_t size, std::size_t piece) {
  tallyon::TelnetFilter filter;
  Filtered out;
  std::vector<std::uint8_t> buffer;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t count = std::min(piece, size - at);
    buffer.assign(data + at, data + at + count);
    const std::size_t kept = filter.Filter(buffer.data(), count);
    if (kept > count) std::abort();
    out.bytes.append(reinterpret_cast<const char*>(buffer.data()), kept);
    out.answers += filter.options().Pending();
    filter.options().Sent(filter.options().Pending().size());
  }
  return out;
}

std::string Decode(const std::string& text, std::size_t piece) {
  tallyon::Utf8ToCp437 decoder;
  std::string out;
  std::vector<std::uint8_t> buffer;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::size_t count = std::min(piece, text.size() - at);
    buffer.assign(text.begin() + static_cast<std::ptrdiff_t>(at),
                  text.begin() + static_cast<std::ptrdiff_t>(at + count));
    const std::size_t made = decoder.Decode(buffer.data(), count, buffer.data());
    if (made > count) std::abort();
    out.append(reinterpret_cast<const char*>(buffer.data()), made);
  }
  return out;
}

bool SameAnswer(const tallyon::ProbeAnswer& a, const tallyon::ProbeAnswer& b) {
  return a.verdict == b.verdict && a.have_first == b.have_first && a.row == b.row &&
         a.column == b.column;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  ++data;
  --size;
  const Filtered whole = Filter(data, size, size == 0 ? 1 : size);
  const Filtered cut = Filter(data, size, piece);
  if (whole.bytes != cut.bytes || whole.answers != cut.answers) std::abort();
  if (whole.bytes.size() > size) std::abort();

  // The probe reads the answers as they come: once it has a verdict, more bytes do not
  // change it.
  const std::string_view text(whole.bytes);
  const tallyon::ProbeAnswer final_answer = tallyon::ReadProbeAnswer(text);
  for (std::size_t end = 0; end <= text.size(); end += piece) {
    const tallyon::ProbeAnswer early = tallyon::ReadProbeAnswer(text.substr(0, end));
    if (early.verdict != tallyon::ProbeAnswer::Verdict::kPending &&
        !SameAnswer(early, final_answer)) {
      std::abort();
    }
  }
  if (final_answer.verdict != tallyon::ProbeAnswer::Verdict::kPending && !final_answer.have_first) {
    std::abort();
  }

  const std::string decoded = Decode(whole.bytes, whole.bytes.empty() ? 1 : whole.bytes.size());
  if (decoded != Decode(whole.bytes, piece)) std::abort();
  return 0;
}

// Arbitrary bytes from the sysop's terminal through the key decoder, as the keyboard
// takes them: pieces as they arrive (the first byte sets their size), each decoded as
// far as it goes, the rest taken as it stands once no more bytes follow. Checked: the
// keys are the same as for the bytes in one piece; every step takes bytes from the
// front and no more than there are; with no more bytes to come nothing is left
// waiting; no key is the empty key the keyboard gives at the end of its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/key_decoder.h"

namespace {

using tallyon::DecodeKey;
using tallyon::DecodeResult;
using tallyon::DecodeStatus;
using tallyon::LocalKey;

// Decodes the front of `pending` while it gives keys; with `complete`, all of it.
void DecodeFront(std::vector<std::uint8_t>& pending, bool complete, std::vector<LocalKey>& keys) {
  while (!pending.empty()) {
    const DecodeResult r = DecodeKey(std::span<const std::uint8_t>(pending), complete);
    if (r.status == DecodeStatus::kIncomplete) {
      if (complete || r.used != 0) std::abort();
      return;
    }
    if (r.used == 0 || r.used > pending.size()) std::abort();
    if (r.status == DecodeStatus::kKey) {
      if (r.key.ch == 0 && r.key.scan == 0) std::abort();
      keys.push_back(r.key);
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(r.used));
  }
}

std::vector<LocalKey> Keys(const std::uint8_t* data, std::size_t size, std::size_t piece) {
  std::vector<LocalKey> keys;
  std::vector<std::uint8_t> pending;
  for (std::size_t at = 0; at < size; at += piece) {
    pending.insert(pending.end(), data + at, data + std::min(size, at + piece));
    DecodeFront(pending, false, keys);
  }
  DecodeFront(pending, true, keys);
  return keys;
}

bool Same(const std::vector<LocalKey>& a, const std::vector<LocalKey>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].ch != b[i].ch || a[i].scan != b[i].scan || a[i].shift != b[i].shift) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 8;
  ++data;
  --size;
  const std::vector<LocalKey> whole = Keys(data, size, size == 0 ? 1 : size);
  if (!Same(whole, Keys(data, size, piece))) std::abort();
  return 0;
}

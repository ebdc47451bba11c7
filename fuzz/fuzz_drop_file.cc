// Arbitrary bytes as a drop file, and as the caller's UTF-8 input. A parse either
// fails with a reason or fills a record whose texts keep to their room and hold no
// control characters; the decoder never writes more than it is given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/cp437.h"
#include "session/drop_file.h"

namespace {

void CheckText(const tallyon::PString& text, std::size_t room) {
  if (text.size() >= room) std::abort();
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Every format, told by content and by each format's name.
  for (std::string_view name : {"", "DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF", "CHAIN.TXT",
                                "SFDOORS.DAT"}) {
    tallyon::DropFileResult result = tallyon::ParseDropFile(text, name);
    if (result) {
      if (!result.error.empty()) std::abort();
      const tallyon::DropFile& file = *result.file;
      CheckText(file.user.UserName(), 31);
      CheckText(file.user.Location(), 47);
      CheckText(file.user.Comment(), 46);
      CheckText(file.sysop_name, 31);
      CheckText(file.board_name, 31);
    } else if (result.error.empty()) {
      std::abort();
    }
  }
  std::vector<std::uint8_t> bytes(data, data + size);
  tallyon::Utf8ToCp437 decoder;
  std::size_t half = size / 2;
  std::size_t out = decoder.Decode(bytes.data(), half, bytes.data());
  if (out > half) std::abort();
  out = decoder.Decode(bytes.data() + half, size - half, bytes.data() + half);
  if (out > size - half) std::abort();
  return 0;
}

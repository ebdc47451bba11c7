#include "console/shown_stream.h"

#include "base/cp437.h"
#include "console/screen_renderer.h"

namespace tallyon {

void ShownStream::Drawn(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    switch (b) {
      case '\r': out_.push_back('\r'); break;
      case '\n': out_.push_back('\n'); break;
      case '\b': out_.push_back('\b'); break;
      case 7: break;  // PutChar beeps: the speaker's
      default:
        if (b >= 0x20 && b < 0x7F) {
          out_.push_back(static_cast<char>(b));
        } else {
          out_.append(Cp437Utf8(b));
        }
    }
  }
}

void ShownStream::Coloured(std::uint8_t attr) { AppendAttributeSgr(out_, attr, false); }

std::string ShownStream::Take() {
  std::string taken;
  taken.swap(out_);
  return taken;
}

}  // namespace tallyon

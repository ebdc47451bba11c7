// What the caller's terminal takes for the bytes 0x80 to 0xFF of code page 437.
#pragma once

namespace tallyon {

enum class CallerCharset {
  kCp437,  // the bytes as they stand (a DOS or PC terminal, SyncTERM, NetRunner)
  kUtf8,   // each as its UTF-8 character; the caller's UTF-8 taken back to CP437
};

}  // namespace tallyon

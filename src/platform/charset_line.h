// The caller's character set over any line device: in UTF-8 mode every byte from
// 0x80 to 0xFF goes out as its UTF-8 character and the caller's UTF-8 input comes
// back as code page 437; control bytes and ANSI sequences pass as they are. While the
// line is binary (a file transfer) nothing is translated either way.
#pragma once

#include <memory>

#include "platform/line_device.h"

namespace tallyon {

// Wraps `inner`; it starts in code page 437, the bytes exactly as they are.
std::unique_ptr<LineDevice> WithCallerCharset(std::unique_ptr<LineDevice> inner);

}  // namespace tallyon

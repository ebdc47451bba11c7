// A caller's line on a pair of pipes: the caller's bytes come in on one descriptor
// (stdin) and go out on another (stdout). The carrier is there while the input is
// open; a write the other end no longer reads (EPIPE) is a lost carrier too.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/line_device.h"
#include "platform/serial_port.h"

namespace tallyon {

// Takes over `in_fd` for reading and `out_fd` for writing; neither is closed at
// Close (they are the standard streams). OpenStatus::kOk, or OpenStatus::kNoFossil when either is
// not open.
OpenStatus AttachPipeLine(int in_fd, int out_fd, std::unique_ptr<LineDevice>& device);

}  // namespace tallyon

// A caller's line on a connected socket, spoken as telnet: the door's options offered
// at the start (character at a time, the door echoes) and requests answered, 0xFF
// doubled out, commands taken out of the input; the carrier is the connection being
// open.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/line_device.h"
#include "platform/serial_port.h"

namespace tallyon {

// Takes over the socket open at `fd`: OpenStatus::kOk, or OpenStatus::kNoFossil when it is not
// open. When `owns_fd` the descriptor is closed at Close.
OpenStatus AttachTelnetLine(int fd, bool owns_fd, std::unique_ptr<LineDevice>& device);

}  // namespace tallyon

// Alt-C: the sysop and the caller type to each other, every key echoed to both
// screens in the colour of the side that typed it, until either side sends ESC.
#pragma once

#include <cstdint>

namespace tallyon {

struct Door;

// Runs the chat; every key read is left in `key`, so it holds ESC at the end.
void Chat(Door& door, std::uint8_t& key);

}  // namespace tallyon

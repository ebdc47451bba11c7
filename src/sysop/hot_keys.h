// The sysop's hot keys, offered every local key during a key wait.
#pragma once

#include <cstdint>

namespace tallyon {

struct Door;

// True when the key was consumed. The Shift state is that of the key being handled.
bool HandleSysopKey(Door& door, std::uint8_t& key, bool shift_held);

}  // namespace tallyon

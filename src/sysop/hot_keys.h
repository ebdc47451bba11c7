// The sysop's hot keys, offered every local key during a key wait.
#pragma once

#include <cstdint>

namespace tallyon {

struct Door;
struct DoorCore;

// True when the key was consumed. The Shift state is that of the key being handled.
bool HandleSysopKey(Door& door, std::uint8_t& key, bool shift_held);

// The short click that confirms a hot key: 200 Hz for 5 ms.
void HotKeyClick(DoorCore& door);
// Drops the caller's line (unless local) and ends the door with 0.
[[noreturn]] void HangUpAndExit(DoorCore& door);

}  // namespace tallyon

// Key input from both sides with the session watch: carrier, inactivity, and the
// sysop's hot keys offered every local key first.
#pragma once

#include <cstdint>

#include "platform/keyboard.h"

namespace tallyon {

struct Door;
struct DoorCore;

using KeyCode = std::uint8_t;

// Named key codes.
inline constexpr KeyCode kKeyHome = 0xC7, kKeyUp = 0xC8, kKeyPgUp = 0xC9, kKeyLeft = 0xCB,
                         kKeyRight = 0xCD, kKeyEnd = 0xCF, kKeyDown = 0xD0, kKeyPgDn = 0xD1,
                         kKeyIns = 0xD2, kKeyDel = 0xD3, kKeyEsc = 27, kKeyBs = 8, kKeyCr = 13;
// The hot keys' codes: F1 to F10, and Alt with a letter.
inline constexpr KeyCode kKeyF1 = 0xBB, kKeyF9 = 0xC3, kKeyF10 = 0xC4, kKeyAltC = 0xAE,
                         kKeyAltQ = 0x90, kKeyAltH = 0xA3, kKeyAltG = 0xA2, kKeyAltT = 0x94,
                         kKeyAltS = 0x9F, kKeyAltJ = 0xA4, kKeyAltL = 0xA6, kKeyAltZ = 0xAC;

// One byte for an extended key's scan code.
KeyCode KeyCodeFromScan(std::uint8_t scan);

// The next key straight from the local keyboard, as the BIOS gives it (a character,
// or zero and a scan code): no hot keys, no carrier test, no inactivity timer. It
// blocks until a key comes; a signal or Ctrl-C still ends the run. At the end of
// input it gives ch 0 and scan 0.
LocalKey ReadRawLocalKey(DoorCore& door);
KeyCode ReadLocalKey(DoorCore& door);
KeyCode WaitRawKey(Door& door);
KeyCode DoorReadKey(Door& door);
void DrainInput(DoorCore& door);
bool EscapePressed(Door& door);

}  // namespace tallyon

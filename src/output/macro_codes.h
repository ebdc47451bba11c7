// Macro codes in the door's texts: a word between two "@" characters (@USERNAME@)
// replaced by the caller's, the board's or the clock's current value.
#pragma once

#include "base/pstring.h"

namespace tallyon {

struct DoorCore;

// Expands the macros of `text` in place, from left to right, cut to 255 characters.
void ExpandMacros(DoorCore& door, PString& text);

}  // namespace tallyon

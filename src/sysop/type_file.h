// Alt-T: the sysop types a path on the status bar's rows and the file goes to the
// caller with the More prompt. The path field is shared with the file-send prompt.
#pragma once

#include "output/pstring.h"

namespace tallyon {

struct Door;

// The longest path the field takes.
inline constexpr std::size_t kBarPathMax = 76;

// Reads a path into the field on row 2 of the bar (the prompt lines must be drawn
// already), straight from the local keyboard; empty after ESC.
PString ReadBarPath(Door& door);
void TypeFile(Door& door);

}  // namespace tallyon

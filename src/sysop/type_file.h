// Alt-T: the sysop types a path on the status bar's rows and the file goes to the
// caller with the More prompt. The path field is shared with the file-send prompt.
#pragma once

#include <string>

#include "base/pstring.h"

namespace tallyon {

struct Door;

// The longest path the field takes.
inline constexpr std::size_t kBarPathMax = 76;

// Reads a path into the field on row 2 of the bar (the prompt lines must be drawn
// already), straight from the local keyboard; empty after ESC.
PString ReadBarPath(Door& door);
// The file a typed path names: its bytes as typed, else (for a path with letters
// from the upper half of code page 437, as the keyboard gives é) the same path in
// UTF-8, as Linux file names are written. Empty when neither is a regular file.
std::string FileOfTypedPath(const PString& path);
void TypeFile(Door& door);

}  // namespace tallyon

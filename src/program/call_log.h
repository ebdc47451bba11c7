// The log of a call for the host's logs and the sysop: one line at its start (the
// node, the caller, the line and its protocol, the character set) and one at its end
// (the exit level, the minutes left, each record's write-back, each file sent).
#pragma once

#include <string>

namespace tallyon {

struct Door;

std::string StartLogLine(Door& door);
std::string EndLogLine(Door& door, int level);

}  // namespace tallyon

// The sysop's shell (Alt-J): the command interpreter runs on the sysop's terminal while
// the caller waits; the door goes on afterwards.
#pragma once

namespace tallyon {

struct Door;

void DosShell(Door& door);

}  // namespace tallyon

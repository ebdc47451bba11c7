// The program's run: the session's start, the statistics screen, and the one end.
#pragma once

namespace tallyon {

struct Door;

// Runs the whole door on `door` and returns the exit level; every way of ending
// passes through the end of run once.
int RunDoorProgram(Door& door);

}  // namespace tallyon

// The program's run: the session's start, the statistics screen, and the one end.
#pragma once

#include "program/invocation.h"

namespace tallyon {

struct Door;

// Runs the whole door on `door` as the invocation says and returns the exit level;
// every way of ending passes through the end of run once. The call's start and end
// go to the log.
int RunDoorProgram(Door& door, const Invocation& invocation);

}  // namespace tallyon

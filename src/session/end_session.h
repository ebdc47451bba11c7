// The end of a run, which every way of ending passes once.
#pragma once

#include <optional>

#include "session/run_end.h"

namespace tallyon {

struct Door;

// Writes the records back, shows a run-time error, closes the line and restores the
// local screen. Returns the exit level the process ends with.
int EndSession(Door& door, int level, const std::optional<RunTimeError>& error);

// Ends the run when a signal or a Ctrl-C typed on the local keyboard asked for it:
// Ctrl-Break (255, "^C" on the console) or a hang-up (99, as a lost carrier).
void CheckSignalEnd(Door& door);
// "No carrier..., Exiting with error level 99." on the local console, then 99.
[[noreturn]] void CarrierLost(Door& door);

}  // namespace tallyon

// The end of a run, which every way of ending passes once.
#pragma once

#include <optional>

#include "session/run_end.h"

namespace tallyon {

struct Door;

// Writes the records back, shows a run-time error, closes the line and restores the
// local screen. Returns the exit level the process ends with.
int EndSession(Door& door, int level, const std::optional<RunTimeError>& error);

}  // namespace tallyon

#include "stats/program.h"

#include <optional>

#include "session/door.h"
#include "session/end_session.h"
#include "session/run_end.h"
#include "session/start_session.h"

namespace tallyon {

int RunDoorProgram(Door& door) {
  int level = 0;
  std::optional<RunTimeError> error;
  try {
    StartSession(door);
    RunStatisticsScreen(door);
  } catch (const EndOfRun& end) {
    level = end.level;
  } catch (const RunTimeError& failure) {
    error = failure;
    level = failure.code;
  }
  return EndSession(door, level, error);
}

}  // namespace tallyon

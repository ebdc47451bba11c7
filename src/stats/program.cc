#include "stats/program.h"

#include <exception>
#include <new>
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
  } catch (const std::bad_alloc&) {
    error = RunTimeError{203, "out of memory"};
    level = 203;
  } catch (const std::exception& failure) {
    // Anything else that escapes is a fault of the door itself; the records are
    // still written back and the line closed.
    error = RunTimeError{255, failure.what()};
    level = 255;
  }
  return EndSession(door, level, error);
}

}  // namespace tallyon

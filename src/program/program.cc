#include "program/program.h"

#include <exception>
#include <new>
#include <optional>
#include <string>

#include "failure/error_screen.h"
#include "platform/fatal_signals.h"
#include "platform/diagnostics.h"
#include "program/call_log.h"
#include "program/door_consoles.h"
#include "program/end_session.h"
#include "session/run_end.h"
#include "session/start_session.h"
#include "stats/statistics_screen.h"
#include "sysop/hot_keys.h"
#include "sysop/door.h"

namespace tallyon {

int RunDoorProgram(Door& door, const Invocation& invocation) {
  door.hot_keys = HandleSysopKey;
  door.launch = invocation.launch;
  for (const std::string& note : invocation.notes) door.platform.log(note);
  int level = 0;
  bool start_logged = false;
  std::optional<RunTimeError> error;
  try {
    PrepareFatalErrorScreens(door);
    StartSession(door);
    OfferConsoles(door, invocation.console.consoles);
    WriteLogLine(StartLogLine(door));
    start_logged = true;
    PrepareFatalErrorScreens(door);  // now with the caller's line and colours
    RaiseTestFault(invocation.test_fault);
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
  // A start that ended the run (a switch, the line) is logged too, as it came.
  if (!start_logged) WriteLogLine(StartLogLine(door));
  level = EndSession(door, level, error);
  WriteLogLine(EndLogLine(door, level));
  return level;
}

}  // namespace tallyon

#include "program/program.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "failure/error_screen.h"
#include "platform/fatal_signals.h"
#include "program/door_consoles.h"
#include "program/end_session.h"
#include "session/run_end.h"
#include "session/start_session.h"
#include "stats/statistics_screen.h"
#include "sysop/hot_keys.h"
#include "sysop/door.h"

namespace tallyon {
namespace {

// Test only: a fault to raise once the session has started (TALLYON_TEST_FAULT).
std::string TestFault() {
  const char* fault = std::getenv("TALLYON_TEST_FAULT");
  return fault != nullptr ? fault : "";
}

}  // namespace

int RunDoorProgram(Door& door) {
  door.hot_keys = HandleSysopKey;
  const std::string test_fault = TestFault();
  int level = 0;
  std::optional<RunTimeError> error;
  try {
    PrepareFatalErrorScreens(door);
    StartSession(door);
    OfferConsoles(door);
    PrepareFatalErrorScreens(door);  // now with the caller's line and colours
    RaiseTestFault(test_fault);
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

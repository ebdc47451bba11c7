// The two ways a run leaves the code that is running: an end with an exit level, and
// a run-time error. Both are caught once, at the top, where the end of run follows.
#pragma once

#include <string>

namespace tallyon {

// Ends the door with `level` through the end of run.
struct EndOfRun {
  int level;
};

// A run-time error: `code` is the error number (100 a read past the end of a typed
// file, 101 a write error, ...); `detail` says what failed, for the sysop.
struct RunTimeError {
  int code;
  std::string detail;
};

[[noreturn]] inline void EndDoor(int level) { throw EndOfRun{level}; }

}  // namespace tallyon

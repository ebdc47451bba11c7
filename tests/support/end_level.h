// The exit level a piece of door code ended the run with.
#pragma once

#include <functional>

#include "session/run_end.h"

namespace tallyon::testing {

// The level of the EndOfRun that `body` ended with, -1 when it did not end the run.
inline int EndLevel(const std::function<void()>& body) {
  try {
    body();
  } catch (const EndOfRun& end) {
    return end.level;
  }
  return -1;
}

}  // namespace tallyon::testing

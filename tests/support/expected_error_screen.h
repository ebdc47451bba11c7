// The run-time error screen as the caller gets it, written out line by line for the
// tests to compare with.
#pragma once

#include <string>

namespace tallyon::testing {

// Grey on black (with ANSI), the clear, then the twenty lines for the program at
// `path`, with `error_line` (e.g. "  I/O ERROR: ...") between the two rules.
std::string ExpectedErrorScreen(const std::string& path, bool ansi, const std::string& error_line);

// The door binary's full path, as the screen names it.
std::string DoorBinaryPath();

}  // namespace tallyon::testing

// The install step of this build (`cmake --install`) into a prefix of the test's own.
#pragma once

#include <string>

#include "support/command_run.h"

namespace tallyon::testing {

// `prefix` as a sysop types it, without a final "/"; what the step printed is kept.
inline CommandRun InstallBuild(const std::string& prefix) {
  return RunCommand(std::string("'") + TALLYON_CMAKE + "' --install '" + TALLYON_BUILD_DIR +
                    "' --prefix '" + prefix + "' 2>&1");
}

}  // namespace tallyon::testing

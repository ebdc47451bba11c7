// The program's invocation, read once: the command line and the environment turned
// into one value, each setting by one parser, and handed down to the parts that use
// them. Nothing below the program reads either.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "program/console_client.h"
#include "session/launch.h"

namespace tallyon {

struct Invocation {
  enum class Command {
    kDoor,     // a door run
    kHelp,     // --help
    kVersion,  // --version
    kAttach,   // --attach [N|NAME]
    kNodes,    // --nodes [--json]
    kWrong,    // the command line is wrong: the usage on stderr, exit 2, no session
  };
  Command command = Command::kDoor;
  std::string attach_target;
  bool nodes_json = false;
  std::string wrong;  // kWrong: what is wrong, for the sysop

  Launch launch;
  ConsoleClientSettings console;  // the console directory, the terminal, the shell
  std::string log_path;           // TALLYON_LOG: a file the log lines are added to
  std::string test_fault;         // TALLYON_TEST_FAULT (tests only)
  // Settings that were not understood and what is done instead, for the host's logs.
  std::vector<std::string> notes;
};

// The value of an environment variable; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads the arguments (without the program's name) and the environment. Reads no
// file: the drop file and the standard streams are the process's (below).
Invocation ReadInvocation(const std::vector<std::string>& args, const EnvironmentLookup& env);

// ReadInvocation of this process, with the drop file read and the standard streams
// looked at.
Invocation ReadProcessInvocation(int argc, char** argv);

}  // namespace tallyon

// The program's own help and version for a sysop at a shell: `tallyon --help` and
// `tallyon --version`, in plain text on stdout.
#pragma once

#include <string>
#include <string_view>

namespace tallyon {

// "tallyon 1.5b": the program's name and version.
std::string VersionLine();

// The switches, the console commands and the environment settings; `cp437` gives the
// text in code page 437 instead of UTF-8 (its only such characters are rules).
std::string HelpText(bool cp437);

// The two lines of how the program is run.
std::string UsageLines();

// `tallyon --version` and `tallyon --help`: to stdout; the program then ends with 0.
void ShowVersion();
void ShowHelp();

// What is wrong with the command line and the usage, on stderr; the program then
// ends with 2 and starts no session.
void WriteUsageError(std::string_view wrong);

}  // namespace tallyon

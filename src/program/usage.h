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

// Writes the help or the version to stdout when `first` (the first argument) asks for
// one; true when it did, and the program then ends with 0.
bool ShowUsageIfAsked(std::string_view first);

}  // namespace tallyon

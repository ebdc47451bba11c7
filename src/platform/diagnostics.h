// One line on stderr for the host's logs: what failed and where.
#pragma once

#include <string_view>

namespace tallyon {

// Writes "tallyon: ", the text and a line end to stderr as one write; control
// characters in the text become "?" so that it stays one line.
void WriteDiagnostic(std::string_view text);

// Where the lines go. `fd` -1: nowhere (stderr is the caller's own line, which must
// never see them). `hold`: stderr is the terminal the sysop's screen is drawn on, where a
// line would land in the middle of the screen; the lines are kept until
// ReleaseDiagnostics, after the screen is given back.
void SetDiagnosticTarget(int fd, bool hold);
void ReleaseDiagnostics();

// A line of the call's log: a diagnostic, and also added to the log file when one is
// set, in one write of its own, so that doors of many nodes may share the file.
void WriteLogLine(std::string_view text);
// The log file: a descriptor open for appending (-1: none); the process keeps it.
void SetLogFile(int fd);

}  // namespace tallyon

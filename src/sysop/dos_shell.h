// The sysop's shell (Alt-J): the command interpreter runs on the sysop's terminal while
// the caller waits; the door goes on afterwards.
#pragma once

#include <string_view>

namespace tallyon {

struct DoorCore;
class ChildProgram;

// The interpreter's prompt settings: PROMPT for DOS-style interpreters, PS1 for POSIX
// shells (a real line end, then the working directory and "> ").
inline constexpr std::string_view kShellPrompt =
    "PROMPT=Type \"EXIT\" to return to QORVEX v2.66$_$p$g";
inline constexpr std::string_view kShellPs1 =
    "PS1=Type \"EXIT\" to return to QORVEX v2.66\n$PWD> ";

// Gives the interpreter both prompt settings: the door's own shell and a console's
// shell (which builds them itself, taking none from the door) get the same prompt.
void SetShellPrompts(ChildProgram& child);

void DosShell(DoorCore& door);

}  // namespace tallyon

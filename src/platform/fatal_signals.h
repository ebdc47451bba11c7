// The last words of a door that a fatal signal stops (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE): the handler runs on a stack of its own and makes only async-signal-safe
// calls. It writes the error screen prepared beforehand to the caller's line and to
// the sysop's screen, gives the terminal its modes back and ends the process with 0.
// The records are not written back: memory may be corrupt, and the host keeps the
// records as they were.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tallyon {

// The error numbers a fatal signal is shown as: 200 integer or floating division by
// zero, 204 a bad memory access (SIGSEGV, SIGBUS), 205 and 206 floating overflow and
// underflow, 207 an invalid instruction or floating point operation.
inline constexpr std::array<int, 5> kFatalErrorNumbers = {200, 204, 205, 206, 207};
// The number shown for signal `signo` with the signal's si_code `code`.
int FatalErrorNumber(int signo, int code);

void InstallFatalSignalHandlers();
// The sysop's screen: its bytes go there as they are when it is no terminal, and as a
// terminal shows them (UTF-8 glyphs, cursor home, colours reset) when it is one; -1
// for none.
void SetFatalScreenFd(int fd);
// The screen for one error number: the bytes in the caller's line form, and as they
// reach the local screen.
struct FatalScreen {
  int number;
  std::string caller;
  std::string local;
};
// The screens for the numbers of kFatalErrorNumbers, and the descriptor of the
// caller's line to write them to (-1: none). Replaces what was prepared before.
void SetFatalScreens(int line_fd, const std::vector<FatalScreen>& screens);

// Test only: raises the fault that `kind` names ("segv", "bus", "ill", "fpe"); other
// texts do nothing.
void RaiseTestFault(std::string_view kind);

}  // namespace tallyon

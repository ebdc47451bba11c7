// Signals end the run through the one end path: SIGINT and SIGTERM as Ctrl-Break,
// SIGHUP as a lost carrier. SIGPIPE and SIGXFSZ are ignored.
#pragma once

namespace tallyon {

enum class SignalEnd { kNone, kBreak, kHangUp };

void InstallSignalHandlers();
// Readable once a signal that ends the run has arrived (for poll()).
int SignalWakeFd();
// Empties the wake pipe once poll() found it readable, so that the next poll sleeps.
void DrainSignalWake();
// The end of the run a signal asked for, kNone when none came: every loop that must
// stop for the end looks here (a Ctrl-C typed on the local keyboard is
// Keyboard::BreakTyped()).
SignalEnd PendingSignalEnd();

// The sysop's terminal changed its size (SIGWINCH): the waits wake up, and the
// renderer asks once for the new size.
void WatchTerminalSize();
// True once after each change of size.
bool TakeTerminalResize();

}  // namespace tallyon

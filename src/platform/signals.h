// Signals end the run through the one end path: SIGINT and SIGTERM as Ctrl-Break,
// SIGHUP as a lost carrier. SIGPIPE is ignored.
#pragma once

namespace tallyon {

enum class SignalEnd { kNone, kBreak, kHangUp };

void InstallSignalHandlers();
// Readable once a signal that ends the run has arrived (for poll()).
int SignalWakeFd();
// The ending a signal asked for, kNone when none came.
SignalEnd PendingSignalEnd();

}  // namespace tallyon

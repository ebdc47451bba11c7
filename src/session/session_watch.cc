#include "session/session_watch.h"

#include <string>

#include "console/door_screen.h"
#include "platform/signals.h"
#include "session/door_core.h"
#include "session/run_end.h"

namespace tallyon {

void CheckSignalEnd(DoorCore& door) {
  switch (PendingSignalEnd()) {
    case SignalEnd::kBreak:
      ConsoleWriteLn(door, "^C");
      EndDoor(255);
    case SignalEnd::kHangUp:
      CarrierLost(door);
    case SignalEnd::kNone:
      break;
  }
  // A Ctrl-C on the local keyboard counts at once, also while the door is busy
  // writing and reads no keys (a caller that takes no more output).
  if (door.platform.keyboard.BreakTyped()) {
    ConsoleWriteLn(door, "^C");
    EndDoor(255);
  }
}

void CarrierLost(DoorCore& door) {
  std::string line = door.port != nullptr ? door.port->Describe() : "none open";
  door.platform.log("the caller's line " + line + ": carrier lost");
  ConsoleWriteLn(door, "No carrier..., Exiting with error level 99.");
  EndDoor(99);
}

std::int16_t TimeLeft(Clock& clock, const DoorSession& session) {
  ClockTime now = clock.Time();
  const ClockTime& start = session.StartTime;
  int hour = now.hour;
  if (hour < start.hour) hour += 24;
  int left = session.TimeLimit + start.minute - now.minute - (hour - start.hour) * 60;
  return static_cast<std::int16_t>(left);
}

void SetShareMode(SessionState& state, bool a, bool b) {
  if (a && b) {
    state.share_mode = ShareMode::kDenyNone;
  } else if (a) {
    state.share_mode = ShareMode::kDenyWrite;
  } else if (b) {
    state.share_mode = ShareMode::kDenyRead;
  } else {
    state.share_mode = ShareMode::kDenyAll;
  }
}

// Files opened to deny all others are opened to be written; every other open reads.
bool OpenRecordFile(const SessionState& state, Clock& clock, RecordFile& file,
                    const std::string& name, int attempts, RecordFile::OnPendingEnd on_end) {
  RecordFile::Access access = state.share_mode == ShareMode::kDenyAll ? RecordFile::Access::kReadWrite
                                                                     : RecordFile::Access::kRead;
  return file.Open(name, access, state.share_mode, attempts, clock, on_end);
}

}  // namespace tallyon

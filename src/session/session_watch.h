// The watch every output and every key wait keeps on the session, and the sharing
// mode of the host-file opens: the small pieces that output/, sysop/ and the session's
// start and end all call, so that calls run downward only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/host_files.h"
#include "session/door_session.h"
#include "session/session_state.h"

namespace tallyon {

struct DoorCore;

// Ends the run when a signal or a Ctrl-C typed on the local keyboard asked for it:
// Ctrl-Break (255, "^C" on the console) or a hang-up (99, as a lost carrier).
void CheckSignalEnd(DoorCore& door);
// "No carrier..., Exiting with error level 99." on the local console, then 99.
[[noreturn]] void CarrierLost(DoorCore& door);

// The minutes the caller has left: TimeLimit less the minutes since StartTime.
std::int16_t TimeLeft(Clock& clock, const DoorSession& session);

// Chooses the sharing mode of the record-file opens that follow.
void SetShareMode(SessionState& state, bool a, bool b);
// Opens a host record file with the current share mode, up to `attempts` tries
// paced by `clock`; a pending end of the run stops them unless `on_end` says go on.
bool OpenRecordFile(const SessionState& state, Clock& clock, RecordFile& file,
                    const std::string& name, int attempts = 101,
                    RecordFile::OnPendingEnd on_end = RecordFile::OnPendingEnd::kStop);

}  // namespace tallyon

// Display files: ANSI or plain text files sent as they stand, with the More prompt.
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/host_files.h"
#include "session/session_state.h"

namespace tallyon {

struct DoorCore;

// Shows `base_name` itself, else its ".ANS" form (with ANSI) or ".ASC" form; nothing
// when there is none.
void ShowDisplayFile(DoorCore& door, const std::string& base_name, bool paging);
// Sends the file to the caller and the local screen, with the More prompt after each
// page when `paging` is on.
void SendTextFile(DoorCore& door, const std::string& name, bool paging);
// Opens `name` for reading under the current share mode, trying up to 101 times;
// true on success.
bool OpenWithRetry(const SessionState& state, Clock& clock, RecordFile& file,
                   const std::string& name);
void SaveCursor(DoorCore& door);
void RestoreCursor(DoorCore& door);

}  // namespace tallyon

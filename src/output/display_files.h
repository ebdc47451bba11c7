// Display files: ANSI or plain text files sent as they stand, with the More prompt.
#pragma once

#include <string>

#include "platform/host_files.h"

namespace tallyon {

struct Door;

// Shows `base_name` itself, else its ".ANS" form (with ANSI) or ".ASC" form; nothing
// when there is none.
void ShowDisplayFile(Door& door, const std::string& base_name, bool paging);
// Sends the file to the caller and the local screen, with the More prompt after each
// page when `paging` is on.
void SendTextFile(Door& door, const std::string& name, bool paging);
// Opens `name` for reading under the current share mode, trying up to 101 times;
// true on success.
bool OpenWithRetry(Door& door, RecordFile& file, const std::string& name);
void SaveCursor(Door& door);
void RestoreCursor(Door& door);

}  // namespace tallyon

// Display files: ANSI or plain text files sent as they stand, with the More prompt.
#pragma once

#include <string>

namespace tallyon {

struct Door;

void ShowDisplayFile(Door& door, const std::string& base_name, bool paging);
void SendTextFile(Door& door, const std::string& name, bool paging);
void SaveCursor(Door& door);
void RestoreCursor(Door& door);

}  // namespace tallyon

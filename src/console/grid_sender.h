// What one console has been sent of the local screen's grid, and the messages that
// bring its copy to the grid as it is now: the size when it changed, the rows that
// differ, the cursor when it changed, then the end of the frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/local_console.h"

namespace tallyon {

class GridSender {
 public:
  // Appends the messages (nothing when the console's copy is the grid already);
  // true when it appended any.
  bool Update(const LocalConsole& c, std::string& out);

 private:
  bool started_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t revision_ = 0;
  int rows_ = 0;
  std::vector<Cell> sent_;  // by row, then column
  int column_ = 0, row_ = 0;
  bool shown_ = false;
};

}  // namespace tallyon

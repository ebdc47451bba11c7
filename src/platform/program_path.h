// The full path of the running program, as the system reports it.
#pragma once

#include <string>

namespace tallyon {

// The path of this program's executable; "tallyon" when it cannot be found out.
std::string ProgramPath();

}  // namespace tallyon

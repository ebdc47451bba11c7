// The sysop's screen on a descriptor: full-screen drawing of the grid on a terminal,
// or the plain byte stream when the descriptor is no terminal; -1 for none.
#pragma once

#include <memory>

#include "platform/local_screen.h"

namespace tallyon {

std::unique_ptr<LocalScreen> MakeLocalScreen(int fd);

}  // namespace tallyon

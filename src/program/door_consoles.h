// The door's local screen offered on the node's console socket once the node is known,
// and what the door tells `tallyon --nodes` about itself.
#pragma once

#include <string>

#include "platform/console_socket.h"

namespace tallyon {

struct Door;

// Listens on the node's socket in the console directory `names` gives; when it
// cannot, one line for the host's log and the run goes on without consoles.
void OfferConsoles(Door& door, const ConsoleNames& names);
// One JSON object: node, socket, pid, caller, city, minutes_left, line, doing, since.
std::string DescribeDoor(Door& door);

}  // namespace tallyon

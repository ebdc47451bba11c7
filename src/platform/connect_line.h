// The caller's line as a connection the door makes: a host that waits for its door
// to connect back to a port of its own passes the caller's bytes through it.
#pragma once

#include <string>

namespace tallyon {

// Connects to `port` of `host` (a name or an address; every address it has is
// tried in turn). The connected socket (close-on-exec), or -1 with why.
int ConnectToHost(const std::string& host, const std::string& port, std::string& why);

}  // namespace tallyon

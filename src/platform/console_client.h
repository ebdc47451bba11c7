// The other end of a door's console socket: `tallyon --attach` takes the terminal it
// runs on as a node's local screen, `tallyon --nodes` asks every running door what it
// is doing. Both return the process's exit code.
#pragma once

#include <string>

#include "platform/child_program.h"
#include "platform/console_socket.h"
#include "platform/terminfo.h"

namespace tallyon {

// What the client takes from the environment: the console directory, the terminal
// it runs on and the shell a door may ask for.
struct ConsoleClientSettings {
  ConsoleNames consoles;
  TerminalNames terminal;
  ShellNames shell;
};

// target: a node number, a socket's name in the console directory (node3-417 or
// node3-417.sock) or a path; empty: the only running door. Ctrl-] detaches.
int AttachConsole(const std::string& target, const ConsoleClientSettings& settings);
// One line per running door, or with `json` one JSON object per line; none: a line
// on stderr says so.
int ListNodes(bool json, const ConsoleClientSettings& settings);

// The text of a field of a flat JSON object (a string unescaped, a number as it
// stands); empty when it is not there.
std::string FlatJsonField(const std::string& json, const std::string& name);

}  // namespace tallyon

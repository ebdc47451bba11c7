// The other end of a door's console socket: `tallyon --attach` takes the terminal it
// runs on as a node's local screen, `tallyon --nodes` asks every running door what it
// is doing. Both return the process's exit code. What a door says is read as data:
// its screen as cells drawn here, its texts made printable, its level a number.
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
// stands); empty when it is not there. Not yet made printable.
std::string FlatJsonField(const std::string& json, const std::string& name);

// A door's answer to a query as it is shown: its fields made printable, numbers only
// where numbers belong; as one line for people, or again as one JSON object.
std::string NodeLine(const std::string& json);
std::string NodeJson(const std::string& json);

}  // namespace tallyon

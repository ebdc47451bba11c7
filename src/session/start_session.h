// The start of a run: command line, host directory, node records, the caller's line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/pstring.h"
#include "platform/host_files.h"
#include "session/node_records.h"
#include "session/session_state.h"

namespace tallyon {

struct DoorCore;

void StartSession(DoorCore& door);

// A node file of this node: HostDir, the stem ("PCEDOOR.DA", "EXPRESS.CF") and the
// node number.
std::string NodeFileName(const SessionState& state, const char* stem);

// The six colour strings a node configuration gets when EXPRESS.CF<n> was not read.
void SetDefaultColourStrings(NodeConfig& config);

[[noreturn]] void CommandLineError(DoorCore& door, int number, std::string_view text);
[[noreturn]] void ShowSwitchHelp(DoorCore& door);
[[noreturn]] void PortFailure(DoorCore& door, std::string_view text, int number);

}  // namespace tallyon

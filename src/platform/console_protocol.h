// What a door and a console attached to it say over the node's console socket. The
// door speaks first: one line, the greeting or the reason for a refusal. After the
// greeting both sides send messages: a type byte, the payload's length (4 bytes,
// little-endian) and the payload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tallyon {

inline constexpr std::string_view kConsoleGreeting = "TALLYON-CONSOLE 1\n";

enum class ConsoleMessage : char {
  // From the door.
  kScreen = 'S',  // terminal bytes for the console's screen
  kEnd = 'E',     // the door ended: its exit level in decimal
  kShell = 'J',   // run the sysop's shell here: NAME=VALUE settings, NUL-separated
  kInfo = 'I',    // the answer to a query: one JSON object
  // From the console.
  kAttach = 'A',     // take the screen: rows, columns (2 bytes each), 1 for mono
  kSize = 'Z',       // the terminal's new rows and columns
  kKeys = 'K',       // bytes typed on the console's terminal
  kQuery = 'Q',      // what the door is doing (for --nodes); answered, then closed
  kShellDone = 'D',  // the shell that kShell asked for has ended
};

// A payload larger than this is no message of ours: the connection is dropped.
inline constexpr std::size_t kMaxConsolePayload = 1 << 20;

void AppendConsoleMessage(std::string& out, ConsoleMessage type, std::string_view payload);

enum class TakeStatus { kNone, kMessage, kBroken };
// Takes the first whole message off the front of `in`: kNone while it is still
// incomplete, kBroken when it cannot be one.
TakeStatus TakeConsoleMessage(std::string& in, ConsoleMessage& type, std::string& payload);

// A terminal's size as the payload of kAttach and kSize.
std::string TerminalSizePayload(int rows, int columns, bool mono);
// False when the payload holds no size.
bool ReadTerminalSize(std::string_view payload, int& rows, int& columns, bool& mono);

}  // namespace tallyon

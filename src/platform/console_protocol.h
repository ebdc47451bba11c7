// What a door and a console attached to it say over the node's console socket. The
// door speaks first: one line, the greeting or the reason for a refusal. After the
// greeting both sides send messages: a type byte, the payload's length (4 bytes,
// little-endian) and the payload.
//
// The door's screen crosses as state, never as terminal bytes: the grid's size, rows
// of cells (a CP437 character and a PC attribute each), the cursor, and the end of a
// frame; the console draws it itself. Whoever reads a message checks every field and
// drops a connection that sends one out of range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyon {

inline constexpr std::string_view kConsoleGreeting = "TALLYON-CONSOLE 2\n";

enum class ConsoleMessage : char {
  // From the door.
  kGrid = 'G',    // the grid's size: rows, columns (2 bytes each); the grid is blank
  kRow = 'R',     // one row: its number (2 bytes), then character and attribute per column
  kCursor = 'C',  // the cursor: column, row (2 bytes each), 1 shown or 0 hidden
  kFrame = 'F',   // the rows and cursor sent so far make a whole screen: draw it
  kBell = 'B',    // the bell rings (after the frame before it)
  kEnd = 'E',     // the door ended: its exit level in decimal
  kShell = 'J',   // the sysop typed Alt-J here: run the shell (an empty payload)
  kInfo = 'I',    // the answer to a query: one JSON object
  // From the console.
  kAttach = 'A',     // take the screen (an empty payload)
  kKeys = 'K',       // bytes typed on the console's terminal
  kQuery = 'Q',      // what the door is doing (for --nodes); answered, then closed
  kShellDone = 'D',  // the shell that kShell asked for has ended, or none was run
};

// A message's type and length before its payload.
inline constexpr std::size_t kConsoleHeaderBytes = 5;
// A payload larger than this is no message of ours: the connection is dropped.
inline constexpr std::size_t kMaxConsolePayload = 1 << 16;

// The grid's shape on the wire: 80 columns, and one of the PC's text modes' rows.
inline constexpr int kConsoleColumns = 80;
bool ConsoleRowsValid(int rows);
// A row's payload after its number: character and attribute for each column.
inline constexpr std::size_t kRowCellBytes = 2 * kConsoleColumns;

void AppendConsoleMessage(std::string& out, ConsoleMessage type, std::string_view payload);

enum class TakeStatus { kNone, kMessage, kBroken };
// Takes the first whole message off the front of `in`: kNone while it is still
// incomplete, kBroken when it cannot be one.
TakeStatus TakeConsoleMessage(std::string& in, ConsoleMessage& type, std::string& payload);
// The same over `in` from `at`, which moves past the message taken: a reader of many
// messages at once drops them from its buffer together.
TakeStatus TakeConsoleMessage(std::string_view in, std::size_t& at, ConsoleMessage& type, std::string& payload);

// The payloads of the screen's messages, and their readers: false for a payload of the
// wrong length or with a field out of range (`rows`: the grid's rows at the time).
std::string GridPayload(int rows);
bool ReadGrid(std::string_view payload, int& rows);
// `cells`: kRowCellBytes bytes, character then attribute, column 1 first.
std::string RowPayload(int row, std::string_view cells);
bool ReadRow(std::string_view payload, int rows, int& row, std::string_view& cells);
std::string CursorPayload(int column, int row, bool shown);
bool ReadCursor(std::string_view payload, int rows, int& column, int& row, bool& shown);

// The exit level of kEnd: 0 to 255 in decimal and nothing else, or none.
std::optional<int> ReadExitLevel(std::string_view payload);

}  // namespace tallyon

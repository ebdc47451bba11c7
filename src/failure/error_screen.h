// The run-time error screen: what the caller and the sysop are told when a run-time
// error or a fatal signal ends the run, with the tables of error classes and texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/pstring.h"

namespace tallyon {

struct DoorCore;

// The class of an error number, by range ("I/O ERROR" for 100 to 149, ...).
std::string_view ErrorClass(std::uint8_t number);
// The message of an error number, "Unkown." for a number without one.
std::string_view ErrorMessage(std::uint8_t number);
// Two spaces, the class, ": " and the message.
PString ErrorLineText(std::uint8_t number);
// ErrorLineText with DoorWriteLn: to the caller and the local screen.
void WriteErrorLine(DoorCore& door, std::uint8_t number);

// The lines after the clear, in order, for the program at `path`; an empty entry is
// an empty line.
std::vector<PString> ErrorScreenLines(std::string_view path, std::uint8_t number);

// The whole screen through the output engine: grey on black (with ANSI), the clear,
// the lines. A lost carrier ends the door in the middle of it (99).
void RunTimeErrorScreen(DoorCore& door, std::uint8_t number);

// The bytes the screen sends for error `number`, as the output engine would send
// them (the lines taken as they stand); for the screen a fatal signal shows.
std::string ErrorScreenBytes(std::string_view path, bool ansi, std::uint8_t number);
// Hands the screens of the fatal signals to the signal handlers, for the line as it
// is now (none in local mode or once it is closed). Called whenever that changes.
void PrepareFatalErrorScreens(DoorCore& door);

}  // namespace tallyon

// The output engine: every text for the caller goes out here, checked for carrier,
// translated (pipe codes, macros, @X codes), sent to the caller's line and shown the
// same on the local screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/pstring.h"
#include "platform/clock.h"

namespace tallyon {

struct DoorCore;

inline constexpr std::string_view kClearScreenSeq = "\x1b[2J";

void DoorWrite(DoorCore& door, std::string_view text);
void DoorWriteLn(DoorCore& door, std::string_view text);
void DoorNewLine(DoorCore& door);
void DoorClearScreen(DoorCore& door);
// The caller's colour as one ANSI sequence (foreground, background, "m"), written with
// DoorWrite; nothing without ANSI. 15 on 0 sends ESC "[0;1;37;40m".
void SetCallerColour(DoorCore& door, std::uint8_t foreground, std::uint8_t background);
// Bytes to the caller's line as they stand, handed over in as few pieces as the
// line's queue allows, waiting (in poll()) while the line has no room. A line that takes nothing for the inactivity limit ends the
// run (0), told on the local screen only.
void SendBytesToCaller(DoorCore& door, std::string_view bytes);
// "QORVEX: Inactivity occured at <time> on <date>." without its colour code.
std::string InactivityText(Clock& clock);

// The passes a text goes through before it is sent, in order; exposed for tests.
PString TranslateForCaller(DoorCore& door, std::string_view text);
// DoorWriteLn's line end after a translated text: CR LF, as far as the 255 characters
// leave room for it.
void AppendLineEnd(PString& text);

}  // namespace tallyon

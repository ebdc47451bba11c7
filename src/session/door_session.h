// The one session state of a door run, settled by StartSession and read everywhere.
#pragma once

#include <cstdint>
#include <string>

#include "base/pstring.h"
#include "platform/clock.h"

namespace tallyon {

struct DoorSession {
  std::uint8_t Node = 0;
  PString HostDir;         // ends in "/" when not empty
  PString MessageBaseDir;  // set by the conference lookup
  bool UserLoaded = false;
  bool ConfigLoaded = false;
  bool FromDropFile = false;  // the caller came from a drop file: nothing is written back
  // The descriptor a drop file names for the line (-1: none), and where the line's
  // number (descriptor or COM port) stands in the drop file.
  int DropLineHandle = -1;
  std::string DropLineSource;
  bool TimeLimitOn = true;
  bool Mono = false;
  bool Ansi = false;
  bool Local = true;
  bool CarrierCheck = true;
  bool Quiet = false;
  bool ErrorScreen = true;
  bool DirectWrites = true;  // false with -D: the local screen is a plain stream
  std::int16_t TimeLimit = 0;
  ClockTime StartTime;
  std::uint8_t BarTextColour = 0;
  std::uint8_t BarHighlightColour = 4;
  std::uint8_t BarBackColour = 15;
  std::uint8_t SavedTextAttr = 0x07;
  std::uint16_t SavedVideoMode = 3;
  bool PortIsUart = false;
  bool ExtendedLines = false;
  // The last key of a key wait came from the caller, not the local keyboard.
  bool LastKeyFromLine = false;

  // Fixed settings of the output passes and of the key waits.
  bool PipeCodesOn = true;
  bool MacrosOn = true;
  bool AtCodesOn = true;
  int InactivityWarning = 120;  // seconds
  int InactivityLimit = 180;    // seconds
};

}  // namespace tallyon

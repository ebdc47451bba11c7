// The caller's character set, as TALLYON_CALLER_CHARSET chose it: cp437 (the
// default, the bytes as they are), utf8, or auto: the terminal is asked once at the
// start.
#pragma once

#include <string_view>

#include "platform/caller_charset.h"

namespace tallyon {

struct DoorCore;

// Settles the character set of the open caller's line (the launch's choice), and
// notes it for the log.
void ChooseCallerCharset(DoorCore& door);

// What the terminal's answers to the probe tell so far. The probe is a cursor
// position request, one character that takes two bytes in UTF-8, and another
// request: a UTF-8 terminal moves one column, a CP437 terminal two.
struct ProbeAnswer {
  enum class Verdict { kPending, kUtf8, kCp437 } verdict = Verdict::kPending;
  bool have_first = false;  // the first report came: where the probe began
  int row = 0;
  int column = 0;
};
ProbeAnswer ReadProbeAnswer(std::string_view replies);

}  // namespace tallyon

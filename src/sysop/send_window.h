// Alt-Z: the sysop types a path on the status bar's rows and the file goes to the
// caller by ZMODEM, with the progress in a ten-row window on the local screen.
#pragma once

#include <cstdint>
#include <vector>

#include "base/pstring.h"
#include "console/local_console.h"

namespace tallyon {

struct Door;
class FileSendProgress;

// What the sysop or a signal asked for during a send, done once the receiver is
// cancelled and the window is closed.
enum class SendEnd : std::uint8_t { kNone, kSignal, kBreak, kHangUp, kLockOut };

// The window's state; the Door owns one. Only LastTransferred outlives a send.
struct SendWindow {
  PString TransferTitle;
  std::int32_t LastTransferred = 0;
  bool Sending = false;  // a send is running: the abort test reads the keyboard only
  SendEnd EndAfter = SendEnd::kNone;
  // Kept while the window is up.
  std::vector<Cell> SavedCells;  // the first 25 rows
  int SavedColumn = 1;           // the cursor, in screen coordinates
  int SavedRow = 1;
  std::uint8_t SavedAttr = 0x07;
  bool SavedCursorVisible = true;
  bool BarShownAtStart = false;  // the status bar at the start of the send
  int TopRow = 1;                // screen row of the window's first row
};

void SendFilePrompt(Door& door);
// True when the engine ended the send with status 0.
bool SendFile(Door& door, const PString& path);
void TransferStatus(Door& door, const FileSendProgress& sender, bool starting, bool ending);
// The abort test during a send: reads the local keyboard only and never waits.
// ESC aborts; a signal that ends the run, Ctrl-C, Alt-H and Alt-L abort and are
// done after the send; F1 to F10 and the Shift keys for time, level and flags act;
// every other key is dropped.
bool SendAbortKey(Door& door);

}  // namespace tallyon

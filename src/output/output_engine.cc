#include "output/output_engine.h"

#include <algorithm>
#include <string>

#include "console/door_screen.h"
#include "output/colour_codes.h"
#include "output/macro_codes.h"
#include "output/text_format.h"
#include "session/door_core.h"
#include "session/run_end.h"
#include "session/session_watch.h"

namespace tallyon {

namespace {

constexpr char kBel = 7;
constexpr std::string_view kLineEnd = "\r\n";

// A line that can say whether the caller is still there: an open port. A port that was
// closed (at the end of run) reports no carrier and must not end the run again.
bool LineOpen(const DoorCore& door) { return door.port != nullptr && door.port->IsOpen(); }

// Ends the run when a signal asked for it, then when the carrier is gone and the door
// watches it.
void CheckCaller(DoorCore& door) {
  CheckSignalEnd(door);
  if (door.session.CarrierCheck && LineOpen(door) && !door.port->CarrierPresent()) {
    CarrierLost(door);
  }
}

// Sends the text to the caller's line, then lets the line take the queued bytes.
void SendText(DoorCore& door, std::string_view text) {
  if (door.session.Local || !LineOpen(door)) return;
  SendBytesToCaller(door, text);
  if (LineOpen(door)) door.port->Pump();
}

// The caller's terminal has taken nothing for the inactivity limit: the run ends as
// an inactivity end, with nothing more queued for a caller who reads nothing.
[[noreturn]] void EndForStalledOutput(DoorCore& door) {
  door.caller_stalled = true;
  door.platform.log("the caller's line " + door.port->Describe() +
                    ": the caller took no output for " +
                    std::to_string(door.session.InactivityLimit) +
                    " s; the run ends as an inactivity end");
  ConsoleWriteLn(door, InactivityText(door.platform.clock));
  EndDoor(0);
}

// The steps every text takes: check, translate, line end, caller, local screen.
void WriteText(DoorCore& door, std::string_view text, bool line_end) {
  CheckCaller(door);
  PString out = TranslateForCaller(door, text);  // works on a copy cut to 255
  if (line_end) AppendLineEnd(out);
  SendText(door, out);
  // The caller has had the BELs; the local screen stays silent.
  if (door.session.Quiet) std::erase(out, kBel);
  ShowLocal(door, out);
  PresentScreen(door);
}

}  // namespace

PString TranslateForCaller(DoorCore& door, std::string_view text) {
  PString out = CutCopy(text);
  const DoorSession& s = door.session;
  // A macro's value takes the @X pass but not the pipe pass.
  if (s.PipeCodesOn && out.find('|') != PString::npos) {
    TranslatePipeCodes(out, s.Ansi, door.config);
  }
  if (s.MacrosOn && out.find('@') != PString::npos) ExpandMacros(door, out);
  if (s.AtCodesOn && out.find('@') != PString::npos) {
    TranslateColourCodes(out, s.Ansi, door.config);
  }
  CutText(out);
  return out;
}

void AppendLineEnd(PString& text) {
  text.append(kLineEnd.substr(0, std::min(kLineEnd.size(), kPStringMax - text.size())));
}

void DoorWrite(DoorCore& door, std::string_view text) { WriteText(door, text, false); }

void DoorWriteLn(DoorCore& door, std::string_view text) { WriteText(door, text, true); }

void DoorNewLine(DoorCore& door) { WriteText(door, kLineEnd, false); }

void DoorClearScreen(DoorCore& door) {
  // Sent whatever the caller's ANSI says; no carrier check.
  SendText(door, kClearScreenSeq);
  // The local window is cleared whatever the interpreter was in the middle of: the
  // caller's terminal, too, drops a sequence cut short by the ESC of the clear. The
  // local byte stream carries what the caller got.
  door.ansi.ResetLocalAnsi();
  door.console.ClearWindow();
  door.platform.screen.Stream(kClearScreenSeq);
  PresentScreen(door);
}

void SetCallerColour(DoorCore& door, std::uint8_t foreground, std::uint8_t background) {
  if (!door.session.Ansi) return;
  PString sequence = AnsiForeground(foreground);
  sequence += AnsiBackground(background, true);
  sequence += 'm';
  DoorWrite(door, sequence);
}

void SendBytesToCaller(DoorCore& door, std::string_view bytes) {
  if (!LineOpen(door) || door.caller_stalled) return;
  SerialPort& port = *door.port;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t done = 0;
  std::int64_t stalled_since = -1;  // ticks when the line last took nothing
  Clock& clock = door.platform.clock;
  for (;;) {
    const std::size_t taken = port.SendBlock(data + done, bytes.size() - done);
    done += taken;
    if (done >= bytes.size()) return;
    // A line that is gone never makes room: waiting on would hang the door.
    if (!port.CarrierPresent()) {
      if (door.session.CarrierCheck) CarrierLost(door);
      return;  // the rest is dropped
    }
    if (taken > 0 || stalled_since < 0) {
      stalled_since = clock.Ticks();
    } else if (TicksToSeconds(TicksSince(clock, stalled_since)) >= door.session.InactivityLimit) {
      EndForStalledOutput(door);
    }
    door.platform.waiter.WaitForOutputRoom(port, 100);
    CheckSignalEnd(door);
  }
}

std::string InactivityText(Clock& clock) {
  return "QORVEX: Inactivity occured at " + TimeText(clock.Time(), 'E') + " on " +
         DateText(clock.Date(), 'L') + ".";
}

}  // namespace tallyon

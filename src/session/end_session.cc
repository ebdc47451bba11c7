#include "session/end_session.h"

#include <string>

#include "console/door_screen.h"
#include "output/text_helpers.h"
#include "session/door.h"
#include "session/session_watch.h"
#include "session/start_session.h"

namespace tallyon {
namespace {

// Writes one record back whole under a deny-all lock. A file that cannot be opened
// within the attempts is left alone; a failed write or close is a run-time error.
void WriteBack(Door& door, const std::string& name, std::span<const std::uint8_t> image) {
  SetShareMode(door, false, false);
  RecordFile file;
  if (!OpenRecordFile(door, file, name, 21)) {
    ConsoleWriteLn(door, "Warning: " + name + " could not be opened; not written back.");
    return;
  }
  bool written = file.WriteRecord(image);
  bool closed = file.Close();
  if (!written || !closed) throw RunTimeError{101, name + ": write failed"};
}

void WriteRecordsBack(Door& door) {
  // Hosts do not read their drop files back; the changes of this call end with it.
  if (door.session.FromDropFile) return;
  if (door.session.UserLoaded) {
    if (door.session.TimeLimitOn) door.user.SetMinutesLeft(TimeLeft(door));
    WriteBack(door, NodeFileName(door, "PCEDOOR.DA"), door.user.bytes);
  }
  if (door.session.ConfigLoaded) {
    WriteBack(door, NodeFileName(door, "EXPRESS.CF"), door.config.bytes);
  }
}

// Until the error screen exists, a run-time error is reported to the sysop plainly.
void ReportRunTimeError(Door& door, const RunTimeError& error) {
  door.platform.log("run-time error " + std::to_string(error.code) + ": " + error.detail);
  ConsoleWriteLn(door, "");
  ConsoleWriteLn(door, "Run-time error " + NumToText(error.code) + ": " + error.detail);
}

void CloseCallerLine(Door& door) {
  if (door.port == nullptr) return;
  SerialPort& port = *door.port;
  if (port.IsOpen()) {
    if (port.CarrierPresent() && !port.TransmitterEmpty()) port.DrainOutput(10);
    port.FlushInput();
    port.Close();
  }
  door.session.CarrierCheck = false;
}

void RestoreLocalScreen(Door& door) {
  door.console.SetTextAttribute(door.session.SavedTextAttr);
  PresentScreen(door);
}

}  // namespace

int EndSession(Door& door, int level, const std::optional<RunTimeError>& error) {
  int exit_level = level;
  try {
    WriteRecordsBack(door);
    if (error.has_value()) ReportRunTimeError(door, *error);
  } catch (const RunTimeError& failure) {
    // The write-back failed after its file opened: the run ends with that error's
    // number. The line and the screen are still put right.
    ReportRunTimeError(door, failure);
    exit_level = failure.code;
  } catch (const EndOfRun& end) {
    exit_level = end.level;
  }
  if (!door.session.Local) CloseCallerLine(door);
  door.share_mode = ShareMode::kCompat;
  RestoreLocalScreen(door);
  door.exit_level = exit_level;
  return exit_level;
}

}  // namespace tallyon

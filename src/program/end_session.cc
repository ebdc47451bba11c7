#include "program/end_session.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/text_helpers.h"
#include "console/door_screen.h"
#include "failure/error_screen.h"
#include "session/session_watch.h"
#include "session/start_session.h"
#include "sysop/door.h"

namespace tallyon {
namespace {

// The exit level of a run whose write-back failed.
constexpr int kRecordNotSavedLevel = 101;

// What became of a record at the end, for the log line.
void NoteRecord(Door& door, const std::string& name, const std::string& what) {
  door.call_log.records.push_back(name + " " + what);
}

// Writes one record back whole under a deny-all lock, into the file that was read at
// the start (`read`) and no other, wherever its name leads by now. A file held by
// another program past the attempts is left alone and the end goes on; a file that
// cannot be opened for any other reason (another file or a directory in its place,
// gone, read-only, no permission) is a run-time error, as a failed write or close is,
// and a failed write leaves the file with the bytes it had.
std::optional<RunTimeError> WriteBack(Door& door, const std::string& name,
                                      std::span<const std::uint8_t> image,
                                      const FileIdentity& read) {
  SetShareMode(door, false, false);
  RecordFile file;
  file.RequireFile(read);
  // The end of the run is under way: a signal that comes now stops nothing.
  if (!OpenRecordFile(door, door.platform.clock, file, name, 21, RecordFile::OnPendingEnd::kGoOn)) {
    const std::string what = Describe(file.problem());
    if (file.problem().kind == FileProblem::Kind::kLocked) {
      door.platform.log(name + ": cannot be opened to be written back: " + what);
      ConsoleWriteLn(door, "Warning: " + name + " could not be opened; not written back.");
      NoteRecord(door, name, "not written back: cannot be opened: " + what);
      return std::nullopt;
    }
    const std::string detail = name + ": " + what + "; not written back";
    door.platform.log(detail);
    NoteRecord(door, name, "not written back: " + what);
    return RunTimeError{kRecordNotSavedLevel, detail};
  }
  const RecordFile::WriteResult written = file.WriteRecord(image);
  const std::string reason = errno != 0 ? std::strerror(errno) : "a short write";
  const bool closed = file.Close();
  switch (written) {
    case RecordFile::WriteResult::kWritten:
      break;
    case RecordFile::WriteResult::kFailedOldKept:
      door.platform.log(name + ": the write-back failed (" + reason + "); the file keeps its old bytes");
      NoteRecord(door, name,
                 "not written back: the write failed (" + reason + "); the file keeps its old bytes");
      return RunTimeError{kRecordNotSavedLevel, name + ": write failed"};
    case RecordFile::WriteResult::kFailedTorn:
      door.platform.log(name + ": the write-back failed (" + reason +
                        "), and so did putting the old bytes back: the record may be torn");
      NoteRecord(door, name, "not written back: the write failed (" + reason + "); the record may be torn");
      return RunTimeError{kRecordNotSavedLevel, name + ": write failed"};
  }
  if (!closed) {
    door.platform.log(name + ": the write-back could not be flushed to disk: " + std::strerror(errno));
    NoteRecord(door, name, std::string("written but not flushed to disk: ") + std::strerror(errno));
    return RunTimeError{kRecordNotSavedLevel, name + ": write failed"};
  }
  NoteRecord(door, name, "written back");
  return std::nullopt;
}

// Both records go back, each on its own: a failure with one does not keep the other
// from its file. The first failure is the result.
std::optional<RunTimeError> WriteRecordsBack(Door& door) {
  // Hosts do not read their drop files back; the changes of this call end with it.
  if (door.session.FromDropFile) {
    door.call_log.records.push_back("nothing written back (the caller came from a drop file)");
    return std::nullopt;
  }
  std::optional<RunTimeError> user_failure;
  std::optional<RunTimeError> config_failure;
  if (door.session.UserLoaded) {
    if (door.session.TimeLimitOn) door.user.SetMinutesLeft(TimeLeft(door.platform.clock, door.session));
    user_failure = WriteBack(door, NodeFileName(door, "PCEDOOR.DA"), door.user.bytes, door.user_file);
  }
  if (door.session.ConfigLoaded) {
    config_failure =
        WriteBack(door, NodeFileName(door, "EXPRESS.CF"), door.config.bytes, door.config_file);
  }
  const char* const kNotRead = "not written back: not read at the start";
  if (!door.session.UserLoaded) NoteRecord(door, NodeFileName(door, "PCEDOOR.DA"), kNotRead);
  if (!door.session.ConfigLoaded) NoteRecord(door, NodeFileName(door, "EXPRESS.CF"), kNotRead);
  return user_failure.has_value() ? user_failure : config_failure;
}

// What failed, for the sysop alone, after the screen.
void ReportRunTimeError(Door& door, const RunTimeError& error) {
  door.platform.log("run-time error " + std::to_string(error.code) + ": " + error.detail);
  ConsoleWriteLn(door, "Run-time error " + NumToText(error.code) + ": " + error.detail);
}

// The error screen for `failure`. A host file read for the screen's texts (a macro)
// that fails as well stops the screen there; the end goes on.
void ShowErrorScreen(Door& door, const RunTimeError& failure) {
  try {
    RunTimeErrorScreen(door, static_cast<std::uint8_t>(failure.code));
  } catch (const RunTimeError& second) {
    ReportRunTimeError(door, second);
  }
}

void CloseCallerLine(Door& door) {
  if (door.port == nullptr) return;
  SerialPort& port = *door.port;
  // The line is left whatever these give: the run is over.
  if (port.IsOpen()) {
    if (port.CarrierPresent() && !port.TransmitterEmpty()) (void)port.DrainOutput(10);
    (void)port.FlushInput();
    (void)port.Close();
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
  std::optional<RunTimeError> failure = error;
  // A record that could not be written back ends the run with 101 whatever else
  // happened, after the error screen: the host must not take its file for the new one.
  bool not_saved = false;
  try {
    // A write-back that fails is a run-time error of its own, and the one shown.
    const std::optional<RunTimeError> written = WriteRecordsBack(door);
    not_saved = written.has_value();
    if (written.has_value()) failure = written;
    if (failure.has_value()) {
      exit_level = failure->code;
      if (door.session.ErrorScreen) {
        exit_level = not_saved ? kRecordNotSavedLevel : 0;
        ShowErrorScreen(door, *failure);
      }
      if (written.has_value() && error.has_value()) ReportRunTimeError(door, *error);
      ReportRunTimeError(door, *failure);
    }
  } catch (const EndOfRun& end) {
    // The carrier was gone at the screen's first output (or a signal came): the run
    // ends here with that level; the line is closed at the process's end.
    door.exit_level = not_saved ? kRecordNotSavedLevel : end.level;
    return door.exit_level;
  }
  if (!door.session.Local) CloseCallerLine(door);
  PrepareFatalErrorScreens(door);  // the line is gone: the local screen only
  door.share_mode = ShareMode::kCompat;
  RestoreLocalScreen(door);
  door.exit_level = exit_level;
  return exit_level;
}

}  // namespace tallyon

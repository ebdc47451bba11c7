#include "session/conference.h"

#include <span>

#include "platform/host_files.h"
#include "session/door_core.h"
#include "session/run_end.h"
#include "session/session_watch.h"

namespace tallyon {
namespace {

constexpr std::uint8_t kLastConference = 200;
constexpr int kHostFileAttempts = 21;
constexpr const char* kConferenceFile = "CONFER.CFG";

// The message base lives in MSGBASE under the conference's directory. The separator
// follows the last one of the directory (a backslash when it has none), so that a
// directory copied from a DOS host keeps one style throughout.
PString MessageBasePath(const ConferenceRecord& record) {
  PString dir = record.ConferenceDir();
  if (dir.empty() || !record.HasMessageBase()) return "NODIR";
  std::size_t last = dir.find_last_of("/\\");
  char separator = last != PString::npos && dir[last] == '/' ? '/' : '\\';
  return CutCopy(dir + "MSGBASE" + separator);
}

}  // namespace

std::size_t ConferenceRecordIndex(std::uint8_t number) {
  return number >= 2 ? static_cast<std::size_t>(number - 1) : 0;
}

void LookupConference(DoorCore& door, std::uint8_t number, bool report) {
  if (number > kLastConference) return;
  RecordFile file;
  const std::string path = door.session.HostDir + kConferenceFile;
  if (!OpenRecordFile(door, door.platform.clock, file, path, kHostFileAttempts)) {
    if (report && file.problem().kind != FileProblem::Kind::kSignalled) {
      door.platform.log(std::string(kConferenceFile) + " " + ResolveHostPath(path) + ": " +
                        Describe(file.problem()) + "; no conference name is shown");
    }
    door.session.MessageBaseDir = "NODIR";
    return;
  }
  ConferenceRecord record;
  long got = file.ReadRecord(record.bytes, ConferenceRecordIndex(number));
  bool closed = file.Close();
  if (got != static_cast<long>(record.bytes.size())) {
    // A drop file's conference number is the host's own; CONFER.CFG may not hold it.
    if (door.session.FromDropFile && closed) {
      door.session.MessageBaseDir = "NODIR";
      return;
    }
    throw RunTimeError{100, std::string(kConferenceFile) + ": read past the end"};
  }
  if (!closed) throw RunTimeError{100, std::string(kConferenceFile) + ": close failed"};
  door.conference = record;
  door.session.MessageBaseDir = MessageBasePath(door.conference);
}

}  // namespace tallyon

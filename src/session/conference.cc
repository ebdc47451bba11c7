#include "session/conference.h"

#include <span>

#include "platform/host_files.h"
#include "session/run_end.h"
#include "session/session_state.h"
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

void LookupConference(SessionState& state, std::uint8_t number) {
  if (number > kLastConference) return;
  RecordFile file;
  if (!OpenRecordFile(state, file, state.session.HostDir + kConferenceFile, kHostFileAttempts)) {
    state.session.MessageBaseDir = "NODIR";
    return;
  }
  ConferenceRecord record;
  long got = file.ReadRecord(record.bytes, ConferenceRecordIndex(number));
  bool closed = file.Close();
  if (got != static_cast<long>(record.bytes.size())) {
    // A drop file's conference number is the host's own; CONFER.CFG may not hold it.
    if (state.session.FromDropFile && closed) {
      state.session.MessageBaseDir = "NODIR";
      return;
    }
    throw RunTimeError{100, std::string(kConferenceFile) + ": read past the end"};
  }
  if (!closed) throw RunTimeError{100, std::string(kConferenceFile) + ": close failed"};
  state.conference = record;
  state.session.MessageBaseDir = MessageBasePath(state.conference);
}

}  // namespace tallyon

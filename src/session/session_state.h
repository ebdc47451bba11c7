// The session state and the records of a run: what StartSession settles, the host's
// records, the conference, and the end the run is heading for.
#pragma once

#include <string>
#include <vector>

#include "platform/host_files.h"
#include "session/conference.h"
#include "session/door_session.h"
#include "session/launch.h"
#include "session/node_records.h"

namespace tallyon {

// What the call did that the log line at its end tells.
struct CallLog {
  std::string charset;               // the caller's character set, once the line is open
  std::vector<std::string> records;  // each record's write-back, or why there was none
  std::vector<std::string> sends;    // each file sent: name, bytes, rate, result
};

struct SessionState {
  DoorSession session;
  UserRecord user;
  NodeConfig config;
  ConferenceRecord conference;
  ShareMode share_mode = ShareMode::kCompat;
  // The node files as read at the start: the write-back goes to these files only.
  FileIdentity user_file;
  FileIdentity config_file;
  Launch launch;  // the command line and the environment, as the program read them
  CallLog call_log;
  int exit_level = 0;
};

}  // namespace tallyon

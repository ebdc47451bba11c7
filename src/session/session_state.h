// The session state and the records of a run: what StartSession settles, the host's
// records, the conference, and the end the run is heading for.
#pragma once

#include <string>
#include <vector>

#include "platform/host_files.h"
#include "session/conference.h"
#include "session/door_session.h"
#include "session/node_records.h"

namespace tallyon {

struct SessionState {
  DoorSession session;
  UserRecord user;
  NodeConfig config;
  ConferenceRecord conference;
  ShareMode share_mode = ShareMode::kCompat;
  // The node files as read at the start: the write-back goes to these files only.
  FileIdentity user_file;
  FileIdentity config_file;
  std::vector<std::string> args;  // the command line, without the program name
  int exit_level = 0;
};

}  // namespace tallyon

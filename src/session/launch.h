// How the door was started, as the program read its command line and environment
// once: what the session's start takes instead of reading either itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/line_settings.h"
#include "platform/stream_kind.h"
#include "session/drop_file.h"

namespace tallyon {

// TALLYON_CALLER_CHARSET: what the caller's terminal takes for the bytes 0x80 to 0xFF.
enum class CharsetChoice { kCp437, kUtf8, kAuto };

struct Launch {
  // The command line's switches ("-N3", "/L", and anything else that is no long
  // option), in order, for both passes.
  std::vector<std::string> switches;
  std::string host_dir;               // PCEXPRESS as given; empty: not set
  std::optional<std::uint8_t> node;   // --node
  // The drop file named by --dropfile, else TALLYON_DROPFILE (empty: none), where
  // it was named, and the file as read (once, by the program).
  std::string drop_file_path;
  std::string drop_file_origin = "TALLYON_DROPFILE";
  std::optional<DropFileResult> drop_file;
  LineSettings line;
  CharsetChoice charset = CharsetChoice::kCp437;
  // Test only: the inactivity warning and limit in seconds; 0: the fixed ones.
  int inactivity_warning = 0;
  int inactivity_limit = 0;
  // What stdin and stdout are, for a drop file's line that disagrees with them.
  StreamKind stdin_kind = StreamKind::kNone;
  StreamKind stdout_kind = StreamKind::kNone;
};

// True when the drop file's COM port stands for the socket on stdin: no descriptor
// is handed over, no device is named for the port and stdin is a socket.
bool ComPortIsStdinSocket(const Launch& launch, const DropFile& drop);

// The descriptor that carries the caller's line as far as the launch tells before
// the session starts: the drop file's handle, the socket on stdin for a COM port, or
// TALLYON_LINE_FD; -1 for none (or a connection the door makes).
int HandedOverLineFd(const Launch& launch);

}  // namespace tallyon

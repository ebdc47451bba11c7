// The drop files of current hosts, DOOR32.SYS and DOOR.SYS (31 or 52 lines), read
// into the caller record and the few node configuration fields they give. The
// format is told by the file's content; both CR LF and LF line ends are taken.
#pragma once

#include <string>
#include <string_view>

#include "base/pstring.h"
#include "session/node_records.h"

namespace tallyon {

enum class DropFileKind { kDoor32, kDoorSys };

// How the drop file names the caller's line.
enum class DropLine {
  kLocal,       // DOOR32.SYS comm type 0, DOOR.SYS "COM0:"
  kDescriptor,  // DOOR32.SYS comm type 1 (a tty) or 2 (a telnet socket): `handle`
  kComPort,     // DOOR.SYS "COMn:": the UART slot of COM `com`
};

struct DropFile {
  DropFileKind kind = DropFileKind::kDoor32;
  DropLine line = DropLine::kLocal;
  int handle = -1;
  int com = 0;
  std::uint8_t node = 0;
  // The caller record as far as the file fills it; the rest is zero.
  UserRecord user;
  PString board_name;  // DOOR32.SYS: the host's name for itself
  PString sysop_name;
  PString alias;
};

// Parses the text of a drop file. False with `error` saying which line is wrong (never
// what it holds: a DOOR.SYS holds the caller's password).
bool ParseDropFile(std::string_view text, DropFile& out, std::string& error);

// Reads and parses the drop file at `path` (found without regard to the case of its
// name). False with `error` naming the path and what failed.
bool ReadDropFile(const std::string& path, DropFile& out, std::string& error);

// The line a drop file names, read without filling a record: true with `handle` set
// when the file names an inherited descriptor. For the entry point, which settles the
// sysop's keyboard and screen before the session starts.
bool DropFileLineHandle(const std::string& path, int& handle);

}  // namespace tallyon

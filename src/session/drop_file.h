// The drop files of current hosts, read into the caller record and the few node
// configuration fields they give: DOOR32.SYS, DOOR.SYS (31 or 52 lines),
// DORINFOx.DEF (and DORINFO.<n>), CHAIN.TXT and SFDOORS.DAT. The format is told by
// the file's name where it is one of those and the file fits it, else by its
// content; both CR LF and LF
// line ends are taken, and lines missing at the end of the longer formats read as
// blank.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/pstring.h"
#include "session/node_records.h"

namespace tallyon {

enum class DropFileKind { kDoor32, kDoorSys, kDorInfo, kChainTxt, kSfDoors };

// The file's usual name, for messages: "DOOR32.SYS", "DORINFOx.DEF", ...
std::string_view DropFileKindName(DropFileKind kind);

// How the drop file names the caller's line.
enum class DropLine {
  kLocal,       // DOOR32.SYS comm type 0, COM0 or a local login in the others
  kDescriptor,  // DOOR32.SYS comm type 1 (a tty) or 2 (a telnet socket): `handle`
  kComPort,     // a COM port: the UART slot of COM `com`
};

struct DropFile {
  DropFileKind kind = DropFileKind::kDoor32;
  DropLine line = DropLine::kLocal;
  int handle = -1;
  int com = 0;
  // The node number, when the file (or its name) gives one; -N otherwise.
  std::optional<std::uint8_t> node;
  // The caller record as far as the file fills it; the rest is zero.
  UserRecord user;
  PString board_name;
  PString sysop_name;
  PString alias;
  // Where `handle` or `com` was read, for messages: "DOOR32.SYS line 2".
  std::string line_source;
};

// A drop file read, or why there is none.
struct DropFileResult {
  std::optional<DropFile> file;
  // Without a file: what is wrong, naming the path and the line, never what a line
  // holds (a DOOR.SYS or SFDOORS.DAT holds the caller's password).
  std::string error;

  explicit operator bool() const { return file.has_value(); }
};

// Parses the text of a drop file. `name` is the file's name without its directory;
// where it is one of the formats' names (in any case) it tells the format.
[[nodiscard]] DropFileResult ParseDropFile(std::string_view text, std::string_view name = {});

// Reads and parses the drop file at `path` (found without regard to the case of its
// name; a directory: the first of DOOR32.SYS, DOOR.SYS, DORINFO1.DEF, CHAIN.TXT and
// SFDOORS.DAT in it); the error names the path and what failed.
[[nodiscard]] DropFileResult ReadDropFile(const std::string& path);

}  // namespace tallyon

#include "session/start_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text_helpers.h"
#include "console/door_screen.h"
#include "platform/regular_file.h"
#include "session/caller_charset.h"
#include "session/door_core.h"
#include "session/drop_file.h"
#include "session/run_end.h"
#include "session/session_watch.h"

namespace tallyon {
namespace {

constexpr char kRule = '\xC4';  // CP437 horizontal line

enum class Pass { kFirst, kSecond };

// A command-line argument as the host's logs show it.
constexpr std::size_t kLoggedArgument = 40;
// The sysop's name from a drop file gets as much room as the board's name.
constexpr std::size_t kDropSysopNameRoom = 31;

void Log(DoorCore& door, const std::string& text) { door.platform.log(text); }

void ApplySwitch(DoorCore& door, const std::string& arg, Pass pass) {
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));
  DoorSession& s = door.session;
  if (pass == Pass::kFirst) {
    switch (letter) {
      case '?': ShowSwitchHelp(door);
      case 'D':
        s.DirectWrites = false;
        ShowAsStream(door);
        break;
      case 'N':
        if (arg.size() > 3) {
          Log(door, "command line: \"" + CutCopy(arg, kLoggedArgument) +
                        "\": the node number is one digit, 0 to 9");
          CommandLineError(door, 2, "");
        }
        s.Node = static_cast<std::uint8_t>(TextToInt(arg.substr(2, 1)));
        break;
      case 'Q': s.Quiet = true; break;
      default: break;
    }
    return;
  }
  switch (letter) {
    case 'A': s.Ansi = false; break;
    case 'C': s.CarrierCheck = false; break;
    case 'L': s.Local = true; break;
    case 'T': s.TimeLimitOn = false; break;
    default: break;
  }
}

// Both passes check every argument the same way, whatever its letter.
void ReadCommandLine(DoorCore& door, Pass pass) {
  for (const std::string& arg : door.launch.switches) {
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) {
      Log(door, "command line: \"" + CutCopy(arg, kLoggedArgument) +
                    "\" is not a switch (\"-\" or \"/\" and a letter)");
      CommandLineError(door, 2, "");
    }
    ApplySwitch(door, arg, pass);
  }
}

void ReadHostDir(DoorCore& door) {
  PString dir = door.launch.host_dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  door.session.HostDir = dir;
}

std::string WhereLooked(const DoorCore& door) {
  return door.session.HostDir.empty() ? " (PCEXPRESS is not set: the current directory)" : "";
}

// Reads the first record of a node file into `image`. A file shorter than a record
// leaves the rest zero; the sysop is told, since the host may have written it badly.
bool LoadRecord(DoorCore& door, const char* what, const std::string& name,
                std::span<std::uint8_t> image, FileIdentity& identity) {
  // Anything but a regular file counts as missing, at once (no retries for it).
  const FileProblem there = StatRegularFile(ResolveHostPath(name));
  if (there.kind != FileProblem::Kind::kNone) {
    Log(door, std::string(what) + " " + name + WhereLooked(door) + ": " + Describe(there));
    return false;
  }
  SetShareMode(door, true, false);
  RecordFile file;
  if (!OpenRecordFile(door, door.platform.clock, file, name, 101)) {
    Log(door, std::string(what) + " " + name + ": cannot be opened: " + Describe(file.problem()));
    return false;
  }
  long got = file.ReadRecord(image);
  const int read_errno = errno;
  identity = file.identity();
  file.Close();
  // A record that could not be read is not the host's: written back at the end, its
  // zeros would take the place of what the file holds.
  if (got < 0) {
    Log(door, std::string(what) + " " + name + ": cannot be read: " + std::strerror(read_errno));
    std::fill(image.begin(), image.end(), std::uint8_t{0});  // as for a file that is not there
    return false;
  }
  if (static_cast<std::size_t>(got) < image.size()) {
    const std::string shortfall = std::to_string(got) + " of " + std::to_string(image.size()) +
                                  " bytes; the rest reads as zero";
    Log(door, std::string(what) + " " + name + ": " + shortfall);
    ConsoleWriteLn(door, "Warning: " + name + " holds " + shortfall + ".");
  }
  return true;
}

// The session settings that come from the caller record once it is loaded.
void TakeCallerSettings(DoorCore& door) {
  DoorSession& s = door.session;
  s.Ansi = door.user.AnsiFlag() != 0;
  s.Local = door.user.LocalLogin() != 0;
  s.TimeLimit = door.user.MinutesLeft();
  s.TimeLimitOn = true;
  s.StartTime = door.platform.clock.Time();
  s.UserLoaded = true;
}

void LoadUserRecord(DoorCore& door) {
  if (!LoadRecord(door, "caller record", NodeFileName(door, "PCEDOOR.DA"), door.user.bytes,
                  door.user_file)) {
    return;
  }
  TakeCallerSettings(door);
}

void LoadNodeConfig(DoorCore& door) {
  if (!LoadRecord(door, "node configuration", NodeFileName(door, "EXPRESS.CF"),
                  door.config.bytes, door.config_file)) {
    return;
  }
  door.session.ConfigLoaded = true;
}

// The caller record's port driver set to the FOSSIL (3): the line is a descriptor
// or a connection, never the machine's serial port.
void UseFossilLine(DoorCore& door) { PutByte(door.user.bytes.data(), UserRecord::kPortDriver, 3); }

const char* StreamName(StreamKind kind) {
  return kind == StreamKind::kSocket ? "a socket" : "a pipe";
}

// A drop file that says the caller is local while stdin is a socket, or stdin and
// stdout are pipes, as hosts hand a caller over: the sysop is told how to have the
// door take that line. The door runs locally, as the file says.
void TellLocalMismatch(DoorCore& door, const DropFile& drop) {
  const Launch& launch = door.launch;
  const bool socket = launch.stdin_kind == StreamKind::kSocket;
  const bool pipes = launch.stdin_kind == StreamKind::kPipe && launch.stdout_kind == StreamKind::kPipe;
  if (!socket && !pipes) return;
  const bool door32 = drop.kind == DropFileKind::kDoor32;
  const std::string said = door32 ? "comm type 0 (local)" : "COM0 (local)";
  const std::string fix = door32 ? std::string("comm type ") + (socket ? "2" : "1") + " and handle 0"
                                 : "COM1: and set TALLYON_LINE_FD=0";
  Log(door, drop.line_source + " says " + said + ", but stdin is " + StreamName(launch.stdin_kind) +
                (pipes ? " and so is stdout" : "") + ": the door runs locally; if the caller is on " +
                (pipes ? "them" : "it") + ", have the host write " + fix);
}

// The caller from a host's drop file instead of the node files. The node number is
// --node's, else the file's; the node configuration keeps its defaults apart from the
// sysop's name, and the line is the one the file names.
void LoadDropFile(DoorCore& door, const DropFileResult& read) {
  if (!read) {
    Log(door, read.error + " (" + door.launch.drop_file_origin + ")");
    return;
  }
  const DropFile& drop = *read.file;
  const Launch& launch = door.launch;
  door.user = drop.user;
  PutText(door.config.bytes.data(), door.config.bytes.size(), NodeConfig::kBoardName,
          NodeConfig::kSysopName - NodeConfig::kBoardName, drop.board_name);
  PutText(door.config.bytes.data(), door.config.bytes.size(), NodeConfig::kSysopName,
          kDropSysopNameRoom, drop.sysop_name);
  DoorSession& s = door.session;
  if (drop.node && !launch.node) s.Node = *drop.node;
  if (drop.line == DropLine::kDescriptor) s.DropLineHandle = drop.handle;
  if (drop.line != DropLine::kLocal) s.DropLineSource = drop.line_source;
  if (drop.line == DropLine::kLocal) TellLocalMismatch(door, drop);
  // A host that writes "COMn:" and hands the line over as a descriptor.
  if (drop.line == DropLine::kComPort && launch.line.handed_fd_named) {
    UseFossilLine(door);
  }
  // A host that writes "COMn:" and hands the caller over on stdin, as a socket: the
  // machine's serial port is not the caller's.
  if (ComPortIsStdinSocket(launch, drop)) {
    const std::string com = "COM" + std::to_string(drop.com);
    Log(door, drop.line_source + " says " + com + ", but TALLYON_COM" + std::to_string(drop.com) +
                  " is not set and stdin is a socket: the caller's line is the socket on stdin "
                  "(set TALLYON_COM" + std::to_string(drop.com) + " to use a serial device for " +
                  com + ")");
    UseFossilLine(door);
    s.DropLineHandle = STDIN_FILENO;
  }
  TakeCallerSettings(door);
  s.FromDropFile = true;
}

void LoadCaller(DoorCore& door) {
  if (door.launch.drop_file.has_value()) {
    LoadDropFile(door, *door.launch.drop_file);
  } else {
    LoadUserRecord(door);
    LoadNodeConfig(door);
  }
  // A host that waits for the door to connect back: the connection is the caller's
  // line, whatever the records say of it.
  if (door.session.UserLoaded && !door.launch.line.connect_host.empty()) {
    UseFossilLine(door);
    door.session.Local = false;
  }
}

void OpenCallerLine(DoorCore& door) {
  DoorSession& s = door.session;
  bool fossil = door.user.PortDriver() == 3;
  s.PortIsUart = !fossil;
  const LineSettings& line = door.launch.line;
  door.port = fossil ? door.platform.make_fossil(line) : door.platform.make_uart(line);
  if (fossil && s.DropLineHandle >= 0) door.port->TakeDescriptor(s.DropLineHandle, s.DropLineSource);
  if (!fossil && !s.DropLineSource.empty()) door.port->NameOrigin(s.DropLineSource);
  // The port's IRQ and base address of the node configuration are accepted; the
  // kernel owns the device's resources.
  const OpenStatus status = door.port->Open(door.user.ComPort(), kPortBufferSize, kPortBufferSize);
  if (status != OpenStatus::kOk) {
    const int number = static_cast<int>(status);
    Log(door, "the caller's line cannot be opened (status " + std::to_string(number) +
                  "): " + door.port->Describe());
    PortFailure(door, "Failed to open port...", number & 0xFF);
  }
  if (s.CarrierCheck && !door.port->CarrierPresent()) {
    Log(door, "the caller's line " + door.port->Describe() + ": no carrier at the start");
    PortFailure(door, "No carrier...", 99);
  }
  // A line without modem lines (a pty, a socket, a pipe) still carries the caller.
  (void)door.port->SetDtr(true);
  (void)door.port->SetRts(true);
  (void)door.port->SetFlowControl(kFlowFull, kFlowResume);
  (void)door.port->KeepLinesAtClose();
}

}  // namespace

void SetDefaultColourStrings(NodeConfig& c) {
  c.SetColourText(NodeConfig::kHostColour1, "\x1b[0;37m");
  c.SetColourText(NodeConfig::kHostColour2, "\x1b[0;1;34m");
  c.SetColourText(NodeConfig::kHostColour3, "\x1b[0;1;37m");
  c.SetColourText(NodeConfig::kHostColour4, "\x1b[0;34m");
  c.SetColourText(NodeConfig::kSysopChatColour, "\x1b[0;1;33m");
  c.SetColourText(NodeConfig::kCallerChatColour, "\x1b[0;1;36m");
}

namespace {

// Test-only: shorter key waits (TALLYON_TEST_INACTIVITY).
void ReadTestInactivity(DoorCore& door) {
  if (door.launch.inactivity_warning <= 0) return;
  door.session.InactivityWarning = door.launch.inactivity_warning;
  door.session.InactivityLimit = door.launch.inactivity_limit;
}

}  // namespace

std::string NodeFileName(const SessionState& state, const char* stem) {
  return state.session.HostDir + stem + NumToText(state.session.Node);
}

void StartSession(DoorCore& door) {
  DoorSession& s = door.session;
  s.Mono = door.platform.screen.Mono();
  s.SavedTextAttr = door.console.TextAttribute();
  s.SavedVideoMode = static_cast<std::uint16_t>(s.Mono ? 7 : 3);
  ReadCommandLine(door, Pass::kFirst);
  if (door.launch.node) s.Node = *door.launch.node;
  ReadHostDir(door);
  ReadTestInactivity(door);
  LoadCaller(door);
  ReadCommandLine(door, Pass::kSecond);
  if (s.Mono) {
    s.BarTextColour = 0;
    s.BarHighlightColour = 0;
    s.BarBackColour = 15;
  }
  // A drop file names the line itself; it needs no node configuration for it.
  if (!s.UserLoaded || (!s.ConfigLoaded && !s.FromDropFile)) s.Local = true;
  if (s.Local) {
    s.CarrierCheck = false;
  } else {
    OpenCallerLine(door);
    ChooseCallerCharset(door);
  }
  if (!s.ConfigLoaded) SetDefaultColourStrings(door.config);
}

void CommandLineError(DoorCore& door, int number, std::string_view text) {
  ConsoleWriteLn(door, "");
  ConsoleWriteLn(door, "QORVEX 2.66: Abnormal termination.");
  ConsoleWrite(door, "ERROR #" + NumToText(number) + " ");
  if (!text.empty()) ConsoleWriteLn(door, text);
  if (number == 2) ConsoleWriteLn(door, "Invalid or missing value in -N:x. \"x\" should be 0..9");
  ConsoleWriteLn(door, "");
  ConsoleWriteLn(door, "Use /? or -? for help with command line switches...");
  ConsoleWriteLn(door, "");
  EndDoor(number);
}

void ShowSwitchHelp(DoorCore& door) {
  static const char* const kLines[] = {
      " -A  Force no ANSI color switch",        " -C  Force no carrier checking switch",
      " -D  Force no direct screen writes switch", " -L  Force local mode switch",
      " -N  Node number switch",                " -T  Time limit override switch",
      " -Q  Local quiet mode switch",           " -?  This help screen switch",
  };
  ConsoleWriteLn(door, "");
  ConsoleWriteLn(door, " Valid command line switches for all doors written with QORVEX V2.66");
  ConsoleWriteLn(door, "");
  for (const char* line : kLines) ConsoleWriteLn(door, line);
  ConsoleWriteLn(door, "");
  ConsoleWriteLn(door, " " + RepeatChar(kRule, 25) + "[ QORVEX V2.66 ]" + RepeatChar(kRule, 25));
  EndDoor(0);
}

void PortFailure(DoorCore& door, std::string_view text, int number) {
  ConsoleWrite(door, "\r\n");
  ConsoleWrite(door, text);
  ConsoleWriteLn(door, "\x07");
  ConsoleWriteLn(door, "Error code: " + NumToText(number));
  EndDoor(number);
}

}  // namespace tallyon

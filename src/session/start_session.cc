#include "session/start_session.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "console/door_screen.h"
#include "output/text_helpers.h"
#include "session/door.h"
#include "session/run_end.h"
#include "session/session_watch.h"

namespace tallyon {
namespace {

constexpr char kRule = '\xC4';  // CP437 horizontal line

enum class Pass { kFirst, kSecond };

void ApplySwitch(Door& door, const std::string& arg, Pass pass) {
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));
  DoorSession& s = door.session;
  if (pass == Pass::kFirst) {
    switch (letter) {
      case '?': ShowSwitchHelp(door);
      case 'D':
        s.DirectWrites = false;
        door.platform.screen.ForceStream();
        break;
      case 'N':
        if (arg.size() > 3) CommandLineError(door, 2, "");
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
void ReadCommandLine(Door& door, Pass pass) {
  for (const std::string& arg : door.args) {
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) CommandLineError(door, 2, "");
    ApplySwitch(door, arg, pass);
  }
}

void ReadHostDir(Door& door) {
  const char* value = std::getenv("PCEXPRESS");
  PString dir = value != nullptr ? value : "";
  if (!dir.empty() && dir.back() != '/') dir += '/';
  door.session.HostDir = dir;
}

// Reads the first record of a node file into `image`. A file shorter than a record
// leaves the rest zero; the sysop is told, since the host may have written it badly.
bool LoadRecord(Door& door, const std::string& name, std::span<std::uint8_t> image) {
  if (!FileExists(name)) return false;
  SetShareMode(door, true, false);
  RecordFile file;
  if (!OpenRecordFile(door, file, name, 101)) return false;
  long got = file.ReadRecord(image);
  file.Close();
  if (got >= 0 && static_cast<std::size_t>(got) < image.size()) {
    ConsoleWriteLn(door, "Warning: " + name + " holds " + std::to_string(got) + " of " +
                             std::to_string(image.size()) + " bytes; the rest reads as zero.");
  }
  return true;
}

void LoadUserRecord(Door& door) {
  if (!LoadRecord(door, NodeFileName(door, "PCEDOOR.DA"), door.user.bytes)) return;
  DoorSession& s = door.session;
  s.Ansi = door.user.AnsiFlag() != 0;
  s.Local = door.user.LocalLogin() != 0;
  s.TimeLimit = door.user.MinutesLeft();
  s.TimeLimitOn = true;
  s.StartTime = door.platform.clock.Time();
  s.UserLoaded = true;
}

void LoadNodeConfig(Door& door) {
  if (!LoadRecord(door, NodeFileName(door, "EXPRESS.CF"), door.config.bytes)) return;
  door.session.ConfigLoaded = true;
}

void OpenCallerLine(Door& door) {
  DoorSession& s = door.session;
  bool fossil = door.user.PortDriver() == 3;
  s.PortIsUart = !fossil;
  door.port = fossil ? door.platform.make_fossil() : door.platform.make_uart();
  // The port's IRQ and base address of the node configuration are accepted; the
  // kernel owns the device's resources.
  std::uint16_t status = door.port->Open(door.user.ComPort(), kPortBufferSize, kPortBufferSize);
  if (status != kPortOk) PortFailure(door, "Failed to open port...", status & 0xFF);
  if (s.CarrierCheck && !door.port->CarrierPresent()) PortFailure(door, "No carrier...", 99);
  door.port->SetDtr(true);
  door.port->SetRts(true);
  door.port->SetFlowControl(kFlowFull, kFlowResume);
  door.port->KeepLinesAtClose();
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

// Test-only: TALLYON_TEST_INACTIVITY="warn,limit" in seconds shortens the key waits.
void ReadTestInactivity(Door& door) {
  const char* value = std::getenv("TALLYON_TEST_INACTIVITY");
  if (value == nullptr) return;
  std::string text(value);
  std::size_t comma = text.find(',');
  if (comma == std::string::npos) return;
  int warn = std::atoi(text.substr(0, comma).c_str());
  int limit = std::atoi(text.substr(comma + 1).c_str());
  if (warn > 0 && limit > warn && limit <= 24 * 3600) {
    door.session.InactivityWarning = warn;
    door.session.InactivityLimit = limit;
  }
}

}  // namespace

std::string NodeFileName(const Door& door, const char* stem) {
  return door.session.HostDir + stem + NumToText(door.session.Node);
}

void StartSession(Door& door) {
  DoorSession& s = door.session;
  s.Mono = door.platform.screen.Mono();
  s.SavedTextAttr = door.console.TextAttribute();
  s.SavedVideoMode = static_cast<std::uint16_t>(s.Mono ? 7 : 3);
  ReadCommandLine(door, Pass::kFirst);
  ReadHostDir(door);
  ReadTestInactivity(door);
  LoadUserRecord(door);
  LoadNodeConfig(door);
  ReadCommandLine(door, Pass::kSecond);
  if (s.Mono) {
    s.BarTextColour = 0;
    s.BarHighlightColour = 0;
    s.BarBackColour = 15;
  }
  if (!s.UserLoaded || !s.ConfigLoaded) s.Local = true;
  if (s.Local) {
    s.CarrierCheck = false;
  } else {
    OpenCallerLine(door);
  }
  if (!s.ConfigLoaded) SetDefaultColourStrings(door.config);
}

std::int16_t TimeLeft(Door& door) {
  ClockTime now = door.platform.clock.Time();
  const ClockTime& start = door.session.StartTime;
  int hour = now.hour;
  if (hour < start.hour) hour += 24;
  int left = door.session.TimeLimit + start.minute - now.minute - (hour - start.hour) * 60;
  return static_cast<std::int16_t>(left);
}

void CommandLineError(Door& door, int number, std::string_view text) {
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

void ShowSwitchHelp(Door& door) {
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

void PortFailure(Door& door, std::string_view text, int number) {
  ConsoleWrite(door, "\r\n");
  ConsoleWrite(door, text);
  ConsoleWriteLn(door, "\x07");
  ConsoleWriteLn(door, "Error code: " + NumToText(number));
  EndDoor(number);
}

}  // namespace tallyon

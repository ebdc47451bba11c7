#include "program/call_log.h"

#include <unistd.h>

#include <cstdio>

#include "base/cp437.h"
#include "session/session_watch.h"
#include "sysop/door.h"

namespace tallyon {
namespace {

// "2027-01-05 06:10:11 node 3 pid 417 start: ": when, where and which of the lines.
std::string Head(Door& door, const char* which) {
  const CalendarDate date = door.platform.clock.Date();
  const ClockTime time = door.platform.clock.Time();
  char when[64];
  std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{date.year},
                unsigned{date.month}, unsigned{date.day}, unsigned{time.hour},
                unsigned{time.minute}, unsigned{time.second});
  return std::string(when) + " node " + std::to_string(door.session.Node) + " pid " +
         std::to_string(::getpid()) + " " + which + ": ";
}

std::string Utf8(std::string_view cp437) {
  std::string out;
  AppendCp437AsUtf8(cp437, out);
  return out;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += "; " + part;
  return out;
}

}  // namespace

std::string StartLogLine(Door& door) {
  const DoorSession& s = door.session;
  std::string line = Head(door, "start");
  line += s.UserLoaded ? "caller " + Utf8(door.user.UserName()) : std::string("no caller record");
  if (s.Local || door.port == nullptr) {
    line += ", local";
  } else if (!door.port->IsOpen()) {
    line += ", line " + door.port->Describe() + " (not open)";
  } else {
    line += ", line " + door.port->Describe() + ", protocol " +
            (door.port->IsTelnet() ? "telnet" : "raw") + ", charset " +
            (door.call_log.charset.empty() ? std::string("cp437") : door.call_log.charset);
  }
  return line;
}

std::string EndLogLine(Door& door, int level) {
  std::string line = Head(door, "end") + "exit level " + std::to_string(level);
  if (door.session.UserLoaded) {
    line += ", " + std::to_string(TimeLeft(door.platform.clock, door.session)) + " minutes left";
  }
  return line + Joined(door.call_log.records) + Joined(door.call_log.sends);
}

}  // namespace tallyon

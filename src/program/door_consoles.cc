#include "program/door_consoles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "console/console_hub.h"
#include "base/cp437.h"
#include "sysop/door.h"
#include "session/session_watch.h"

namespace tallyon {
namespace {

// A text of the door's (CP437) as a JSON string: UTF-8, control characters escaped.
std::string JsonText(std::string_view cp437) {
  std::string utf8;
  for (char c : cp437) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) continue;  // control characters are no part of a name
    if (b == '"' || b == '\\') utf8.push_back('\\');
    utf8.append(b < 0x80 ? std::string(1, c) : std::string(Cp437Utf8(b)));
  }
  return "\"" + utf8 + "\"";
}

std::string LineKind(Door& door) {
  if (door.session.Local || door.port == nullptr) return "local";
  if (door.port->IsTelnet()) return "telnet";
  if (door.session.PortIsUart) return door.port->Describe();
  struct stat st {};
  if (::fstat(door.port->PollFd(), &st) == 0 && S_ISFIFO(st.st_mode)) return "pipe";
  if (S_ISSOCK(st.st_mode)) return "socket";
  return "tty";
}

std::string LocalTime(std::int64_t when) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

std::string SocketName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string DescribeDoor(Door& door) {
  const PString name = door.user.UserName();
  const PString city = door.user.Location();
  const std::string socket = door.consoles != nullptr ? SocketName(door.consoles->SocketPath()) : "";
  return "{\"node\":" + std::to_string(door.session.Node) + ",\"socket\":" + JsonText(socket) +
         ",\"pid\":" + std::to_string(::getpid()) + ",\"caller\":" + JsonText(name) +
         ",\"city\":" + JsonText(city) + ",\"minutes_left\":" + std::to_string(TimeLeft(door.platform.clock, door.session)) +
         ",\"line\":" + JsonText(LineKind(door)) + ",\"doing\":" + JsonText(door.doing) +
         ",\"since\":" + JsonText(LocalTime(door.doing_since)) + "}";
}

void OfferConsoles(Door& door, const ConsoleNames& names) {
  door.doing_since = static_cast<std::int64_t>(std::time(nullptr));
  ConsoleHub* hub = door.consoles;
  if (hub == nullptr) return;
  std::string why;
  if (!hub->Listen(door.session.Node, names, [&door] { return DescribeDoor(door); }, &why)) {
    door.platform.log("no console for this node: " + why);
  }
}

}  // namespace tallyon

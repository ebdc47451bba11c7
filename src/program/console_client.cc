#include "program/console_client.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/cp437.h"
#include "base/text_helpers.h"
#include "console/screen_renderer.h"
#include "platform/child_program.h"
#include "platform/clock.h"
#include "platform/console_socket.h"
#include "platform/console_terminal.h"
#include "platform/fd_wait.h"
#include "platform/frame_writer.h"
#include "platform/signals.h"
#include "platform/terminfo.h"
#include "program/console_client_state.h"
#include "sysop/dos_shell.h"

namespace tallyon {
namespace {

// How long a door has to greet, and then to answer a query: a deadline for all of
// it, however the bytes come.
constexpr int kAnswerMs = 3000;

int MsUntil(std::int64_t deadline) {
  return static_cast<int>(std::max<std::int64_t>(0, deadline - MonotonicMillis()));
}

void Say(const std::string& line) { WriteAll(STDERR_FILENO, "tallyon: " + line + "\n"); }

// True when the sysop named the directory of the socket (TALLYON_CONSOLE_DIR, or a
// path given to --attach) rather than taking the default one.
bool DirectoryNamed(const std::string& path, const ConsoleNames& names) {
  return !names.dir.empty() || path.rfind(ConsoleDirectory(names) + "/", 0) != 0;
}

// A connection to a door that may be believed; -1 (with why) otherwise.
int ConnectToDoor(const std::string& path, const ConsoleNames& names, std::string* why,
                  bool* stale = nullptr) {
  const int fd = ConnectConsoleSocket(path, why, stale);
  if (fd < 0) return -1;
  if (!DoorMayBeTrusted(fd, path, DirectoryNamed(path, names), why)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads what the door sent into the state; false when it has gone (or after
// `timeout_ms` without a byte).
bool ReadDoor(int fd, int timeout_ms, ConsoleClientState& state, std::vector<DoorEvent>& events) {
  if (timeout_ms >= 0 && WaitForFd(fd, POLLIN, timeout_ms) == 0) return false;
  char buffer[65536];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  std::string to_door;
  state.FromDoor(std::string_view(buffer, static_cast<std::size_t>(n)), events, to_door);
  return to_door.empty() || WriteAll(fd, to_door);
}

// Until the greeting, a refusal or nothing from the door; false (with why) for the
// last two.
bool AwaitGreeting(int fd, const std::string& path, ConsoleClientState& state, std::string* why) {
  std::vector<DoorEvent> events;
  const std::int64_t deadline = MonotonicMillis() + kAnswerMs;
  while (!state.Greeted() && !state.Over()) {
    if (!ReadDoor(fd, MsUntil(deadline), state, events)) break;
  }
  for (const DoorEvent& e : events) {
    if (e.kind == DoorEvent::Kind::kRefused) *why = path + ": " + e.text;
  }
  if (state.Greeted()) return true;
  if (why->empty()) *why = path + ": no answer from the door";
  return false;
}

// The door's answer to a query, or empty.
std::string Query(const std::string& path, const ConsoleNames& names, std::string* why, bool* stale) {
  const int fd = ConnectToDoor(path, names, why, stale);
  if (fd < 0) return std::string();
  ConsoleClientState state(ConsoleClientState::Mode::kQuery);
  std::string answer;
  if (AwaitGreeting(fd, path, state, why)) {
    std::vector<DoorEvent> events;
    const std::int64_t deadline = MonotonicMillis() + kAnswerMs;
    while (!state.Over() && ReadDoor(fd, MsUntil(deadline), state, events)) {
    }
    for (const DoorEvent& e : events) {
      if (e.kind == DoorEvent::Kind::kInfo) answer = e.text.empty() ? "{}" : e.text;
    }
    if (answer.empty()) *why = path + ": no answer";
  }
  ::close(fd);
  return answer;
}

struct RunningDoor {
  std::string name;
  std::string path;
  std::string info;
};

std::vector<RunningDoor> RunningDoors(const std::string& dir, const ConsoleNames& names, bool report) {
  std::vector<RunningDoor> doors;
  for (const std::string& name : ConsoleSocketNames(dir)) {
    const std::string path = dir + "/" + name;
    std::string why;
    bool stale = false;
    std::string info = Query(path, names, &why, &stale);
    if (!info.empty()) {
      doors.push_back({name, path, info});
    } else if (!stale && report) {
      Say(PrintableText(why));
    }
  }
  return doors;
}

std::string SocketPathFor(const std::string& dir, const std::string& target) {
  if (target.find('/') != std::string::npos) return target;
  if (!target.empty() && target.find_first_not_of("0123456789") == std::string::npos) {
    return dir + "/node" + target + ".sock";
  }
  const bool has_suffix = target.size() > 5 && target.substr(target.size() - 5) == ".sock";
  return dir + "/" + target + (has_suffix ? "" : ".sock");
}

// The door's screen on this terminal, drawn here from the console's own grid.
class ConsoleScreen {
 public:
  ConsoleScreen(const ConsoleClientState& state, bool mono) : state_(state), mono_(mono) {}
  void Draw(const ConsoleTerminal& terminal) {
    TerminalShape shape;
    terminal.Size(shape.rows, shape.columns);
    shape.mono = mono_;
    std::string out;
    renderer_.Render(state_.Grid(), shape, out);
    WriteAll(STDOUT_FILENO, out);
  }
  void Bell() { WriteAll(STDOUT_FILENO, "\a"); }
  // The terminal as a shell expects it; the next Draw starts over.
  void Leave() {
    std::string out;
    renderer_.Leave(out);
    renderer_.Forget();
    WriteAll(STDOUT_FILENO, out);
  }

 private:
  const ConsoleClientState& state_;
  ScreenRenderer renderer_;
  bool mono_ = false;
};

// The sysop's shell on this terminal, as this process's user, with this console's
// environment and the door's prompt, built here.
void RunShellHere(ConsoleTerminal& terminal, const ShellNames& shell) {
  terminal.Cooked();
  auto child = MakeChildProgram(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, shell);
  SetShellPrompts(*child);
  if (!child->RunShell()) Say("the shell could not be started");
  terminal.Raw();
}

enum class Outcome { kGoOn, kEnded, kBroken };

// Carries out the door's events in order.
Outcome Act(const std::vector<DoorEvent>& events, const std::string& shown, int fd, ConsoleClientState& state,
            ConsoleTerminal& terminal, ConsoleScreen& screen, const ShellNames& shell) {
  for (const DoorEvent& e : events) {
    switch (e.kind) {
      case DoorEvent::Kind::kDraw:
        screen.Draw(terminal);
        break;
      case DoorEvent::Kind::kBell:
        screen.Bell();
        break;
      case DoorEvent::Kind::kShell: {
        screen.Leave();
        RunShellHere(terminal, shell);
        std::string to_door;
        state.ShellEnded(to_door);
        WriteAll(fd, to_door);
        screen.Draw(terminal);
        break;
      }
      case DoorEvent::Kind::kEnd: {
        screen.Draw(terminal);
        screen.Leave();
        terminal.Cooked();
        const std::string level =
            e.level ? "exit level " + std::to_string(*e.level) : std::string("an unknown exit level");
        WriteAll(STDOUT_FILENO, "tallyon: " + shown + " ended with " + level + "\n");
        return Outcome::kEnded;
      }
      default:
        return Outcome::kBroken;
    }
  }
  return Outcome::kGoOn;
}

int Attach(const std::string& path, const std::string& shown, const ConsoleClientSettings& settings) {
  std::string why;
  const int fd = ConnectToDoor(path, settings.consoles, &why);
  if (fd < 0) {
    Say(PrintableText(why));
    return 1;
  }
  ConsoleClientState state(ConsoleClientState::Mode::kAttach);
  if (!AwaitGreeting(fd, path, state, &why)) {
    WriteAll(STDERR_FILENO, PrintableText(why) + "\n");
    ::close(fd);
    return 1;
  }
  ConsoleTerminal terminal;
  ConsoleScreen screen(state, TerminalIsMono(settings.terminal));
  WatchTerminalSize();
  Say("attached to " + shown + "; Ctrl-] detaches and leaves the door running");

  bool keys_ended = false;
  Outcome outcome = Outcome::kGoOn;
  while (outcome == Outcome::kGoOn) {
    if (TakeTerminalResize()) screen.Draw(terminal);
    if (PendingSignalEnd() != SignalEnd::kNone) break;
    WaitFd fds[2] = {{fd, POLLIN, 0}, {keys_ended ? -1 : STDIN_FILENO, POLLIN, 0}};
    WaitForEvents(fds, -1);
    if ((fds[1].ready & (POLLIN | POLLHUP)) != 0) {
      char buffer[4096];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        keys_ended = n == 0 || (errno != EINTR && errno != EAGAIN);
      } else {
        std::string to_door;
        const bool detach = state.Typed(std::string_view(buffer, static_cast<std::size_t>(n)), MonotonicMillis(), to_door);
        WriteAll(fd, to_door);
        if (detach) {
          screen.Leave();
          ::close(fd);
          terminal.Cooked();
          Say("detached from " + shown + "; the door goes on");
          return 0;
        }
      }
    }
    if ((fds[0].ready & (POLLIN | POLLHUP | POLLERR)) != 0) {
      std::vector<DoorEvent> events;
      const bool open = ReadDoor(fd, -1, state, events);
      outcome = Act(events, shown, fd, state, terminal, screen, settings.shell);
      if (!open && outcome == Outcome::kGoOn) break;
    }
  }
  ::close(fd);
  if (outcome == Outcome::kEnded) return 0;
  screen.Leave();
  terminal.Cooked();
  if (outcome == Outcome::kBroken) {
    Say(shown + ": the door sent what no door sends: detached");
  } else if (PendingSignalEnd() == SignalEnd::kNone) {
    Say(shown + ": the door went away");
  }
  return 1;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// A number field as it stands when it is one (an optional minus and up to ten
// digits), else empty.
std::string NumberField(const std::string& json, const char* name) {
  std::string value = FlatJsonField(json, name);
  const std::size_t digits = value.rfind('-', 0) == 0 ? 1 : 0;
  const bool number = value.size() > digits && value.size() - digits <= 10 &&
                      value.find_first_not_of("0123456789", digits) == std::string::npos;
  return number ? value : std::string();
}

std::string TextField(const std::string& json, const char* name) {
  return PrintableText(FlatJsonField(json, name));
}

struct NodeField {
  const char* name;
  bool number;
};
constexpr NodeField kNodeFields[] = {{"node", true},         {"socket", false}, {"pid", true},
                                     {"caller", false},      {"city", false},   {"minutes_left", true},
                                     {"line", false},        {"doing", false},  {"since", false}};

}  // namespace

int AttachConsole(const std::string& target, const ConsoleClientSettings& settings) {
  const std::string dir = ConsoleDirectory(settings.consoles);
  if (!target.empty()) {
    const std::string path = SocketPathFor(dir, target);
    const std::size_t slash = path.rfind('/');
    return Attach(path, PrintableText(slash == std::string::npos ? path : path.substr(slash + 1)), settings);
  }
  const std::vector<RunningDoor> doors = RunningDoors(dir, settings.consoles, false);
  if (doors.size() == 1) return Attach(doors[0].path, PrintableText(doors[0].name), settings);
  if (doors.empty()) {
    Say("no door is running (no console socket answers in " + PrintableText(dir) + ")");
    return 1;
  }
  for (const RunningDoor& door : doors) WriteAll(STDOUT_FILENO, NodeLine(door.info) + "\n");
  Say("several doors are running: tallyon --attach N, or the socket's name");
  return 1;
}

int ListNodes(bool json, const ConsoleClientSettings& settings) {
  const std::string dir = ConsoleDirectory(settings.consoles);
  const std::vector<RunningDoor> doors = RunningDoors(dir, settings.consoles, true);
  for (const RunningDoor& door : doors) {
    WriteAll(STDOUT_FILENO, (json ? NodeJson(door.info) : NodeLine(door.info)) + "\n");
  }
  if (doors.empty()) Say("no door is running (no console socket answers in " + PrintableText(dir) + ")");
  return 0;
}

std::string NodeLine(const std::string& json) {
  auto text = [&json](const char* name) { return TextField(json, name); };
  auto number = [&json](const char* name) { return NumberField(json, name); };
  std::string line = "node " + number("node") + "  " + text("caller");
  if (!text("city").empty()) line += ", " + text("city");
  line += "  " + number("minutes_left") + " min left  " + text("line") + "  " + text("doing") + " since " +
          text("since") + "  (" + text("socket") + ", pid " + number("pid") + ")";
  return line;
}

std::string NodeJson(const std::string& json) {
  std::string out = "{";
  for (const NodeField& f : kNodeFields) {
    if (out.size() > 1) out.push_back(',');
    out += JsonString(f.name) + ":";
    if (f.number) {
      const std::string n = NumberField(json, f.name);
      out += n.empty() ? "null" : n;
    } else {
      out += JsonString(TextField(json, f.name));
    }
  }
  return out + "}";
}

std::string FlatJsonField(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  std::size_t at = json.find(key);
  if (at == std::string::npos) return std::string();
  at += key.size();
  if (at >= json.size()) return std::string();
  std::string value;
  if (json[at] != '"') {
    while (at < json.size() && json[at] != ',' && json[at] != '}') value.push_back(json[at++]);
    return value;
  }
  for (++at; at < json.size() && json[at] != '"'; ++at) {
    if (json[at] != '\\' || at + 1 >= json.size()) {
      value.push_back(json[at]);
      continue;
    }
    const char e = json[++at];
    if (e == 'n') {
      value.push_back('\n');
    } else if (e == 't') {
      value.push_back('\t');
    } else if (e == 'u' && at + 4 < json.size()) {
      const std::string hex = json.substr(at + 1, 4);
      at += 4;
      if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        value += "\xEF\xBF\xBD";
        continue;
      }
      const auto code = static_cast<unsigned>(std::strtoul(hex.c_str(), nullptr, 16));
      AppendUtf8(code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code, value);  // no pairs in a door's texts
    } else {
      value.push_back(e);
    }
  }
  return value;
}

}  // namespace tallyon

#include "platform/console_client.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/child_program.h"
#include "platform/console_protocol.h"
#include "platform/console_socket.h"
#include "platform/frame_writer.h"
#include "platform/signals.h"
#include "platform/terminfo.h"

namespace tallyon {
namespace {

// Ctrl-] on the console's keyboard: detach, the door goes on.
constexpr char kDetachKey = 0x1D;
constexpr int kAnswerMs = 3000;

void Say(const std::string& line) {
  const std::string text = "tallyon: " + line + "\n";
  WriteAll(STDERR_FILENO, text);
}

// True when the sysop named the directory of the socket (TALLYON_CONSOLE_DIR, or a
// path given to --attach) rather than taking the default one.
bool DirectoryNamed(const std::string& path, const ConsoleNames& names) {
  return !names.dir.empty() || path.rfind(ConsoleDirectory(names) + "/", 0) != 0;
}

// A door's text for this terminal: no control characters (JSON never holds them raw).
std::string Printable(std::string text) {
  std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  return text;
}

// Reads the door's first line: the greeting, or why the console is refused.
bool ReadGreeting(int fd, std::string& line) {
  line.clear();
  while (line.size() < 512) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kAnswerMs) <= 0) return false;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line.push_back(c);
    if (c == '\n') return true;
  }
  return false;
}

std::string Trimmed(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The door's answer to a query, or empty.
std::string Query(const std::string& path, const ConsoleNames& names, std::string* why, bool* stale) {
  const int fd = ConnectConsoleSocket(path, why, stale);
  if (fd < 0) return std::string();
  std::string line;
  std::string answer;
  if (!DoorMayBeTrusted(fd, path, DirectoryNamed(path, names), why)) {
    // nothing is read from it
  } else if (!ReadGreeting(fd, line)) {
    *why = path + ": no answer";
  } else if (line != kConsoleGreeting) {
    *why = path + ": " + Trimmed(line);
  } else {
    std::string out;
    AppendConsoleMessage(out, ConsoleMessage::kQuery, "");
    WriteAll(fd, out);
    std::string in;
    char buffer[4096];
    while (answer.empty()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kAnswerMs) <= 0) break;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      in.append(buffer, static_cast<std::size_t>(n));
      ConsoleMessage type;
      std::string payload;
      while (TakeConsoleMessage(in, type, payload) == TakeStatus::kMessage) {
        if (type == ConsoleMessage::kInfo) answer = Printable(payload.empty() ? "{}" : payload);
      }
    }
    if (answer.empty()) *why = path + ": no answer";
  }
  ::close(fd);
  return answer;
}

std::string HumanLine(const std::string& json) {
  auto f = [&json](const char* name) { return FlatJsonField(json, name); };
  std::string line = "node " + f("node") + "  " + f("caller");
  if (!f("city").empty()) line += ", " + f("city");
  line += "  " + f("minutes_left") + " min left  " + f("line") + "  " + f("doing") + " since " +
          f("since") + "  (" + f("socket") + ", pid " + f("pid") + ")";
  return line;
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
      Say(why);
    }
  }
  return doors;
}

// The terminal the console runs on, raw while attached.
class ConsoleTerminal {
 public:
  // `mono`: the terminal shows no colour.
  explicit ConsoleTerminal(bool mono) : mono_(mono) {
    is_tty_ = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved_) == 0;
    Raw();
  }
  ~ConsoleTerminal() { Cooked(); }
  ConsoleTerminal(const ConsoleTerminal&) = delete;
  ConsoleTerminal& operator=(const ConsoleTerminal&) = delete;

  void Raw() {
    if (!is_tty_) return;
    termios raw = saved_;
    ::cfmakeraw(&raw);
    raw.c_oflag |= OPOST | ONLCR;  // the door's frames place every cell themselves
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
  }
  void Cooked() {
    if (is_tty_) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_);
  }
  std::string SizePayload() const {
    winsize ws{};
    int rows = 25, columns = 80;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      rows = ws.ws_row;
      columns = ws.ws_col;
    }
    return TerminalSizePayload(rows, columns, mono_);
  }

 private:
  bool mono_;
  bool is_tty_ = false;
  termios saved_{};
};

void Send(int fd, ConsoleMessage type, std::string_view payload) {
  std::string out;
  AppendConsoleMessage(out, type, payload);
  WriteAll(fd, out);
}

// The sysop's shell the door asked for, on this terminal, as this process's user, with
// the door's prompt settings and no other: the door does not choose what the
// sysop's shell loads or runs.
void RunShellHere(ConsoleTerminal& terminal, const std::string& settings, const ShellNames& shell) {
  terminal.Cooked();
  auto child = MakeChildProgram(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, shell);
  std::size_t at = 0;
  while (at < settings.size()) {
    const std::size_t end = settings.find('\0', at);
    const std::string setting = settings.substr(at, end - at);
    if (setting.rfind("PROMPT=", 0) == 0 || setting.rfind("PS1=", 0) == 0) child->SetChildEnv(setting);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (!child->RunShell()) Say("the shell could not be started");
  terminal.Raw();
}

std::string SocketPathFor(const std::string& dir, const std::string& target) {
  if (target.find('/') != std::string::npos) return target;
  if (!target.empty() && target.find_first_not_of("0123456789") == std::string::npos) {
    return dir + "/node" + target + ".sock";
  }
  const bool has_suffix = target.size() > 5 && target.substr(target.size() - 5) == ".sock";
  return dir + "/" + target + (has_suffix ? "" : ".sock");
}

int Attach(const std::string& path, const std::string& shown, const ConsoleClientSettings& settings) {
  std::string why;
  const int fd = ConnectConsoleSocket(path, &why);
  if (fd < 0) {
    Say(why);
    return 1;
  }
  if (!DoorMayBeTrusted(fd, path, DirectoryNamed(path, settings.consoles), &why)) {
    Say(why);
    ::close(fd);
    return 1;
  }
  std::string line;
  if (!ReadGreeting(fd, line)) {
    Say(path + ": no answer from the door");
    ::close(fd);
    return 1;
  }
  if (line != kConsoleGreeting) {
    WriteAll(STDERR_FILENO, Printable(line) + "\n");
    ::close(fd);
    return 1;
  }
  ConsoleTerminal terminal(TerminalIsMono(settings.terminal));
  WatchTerminalSize();
  Send(fd, ConsoleMessage::kAttach, terminal.SizePayload());
  Say("attached to " + shown + "; Ctrl-] detaches and leaves the door running");

  std::string in;
  bool keys_ended = false;
  char buffer[65536];
  while (true) {
    if (TakeTerminalResize()) Send(fd, ConsoleMessage::kSize, terminal.SizePayload());
    if (PendingSignalEnd() != SignalEnd::kNone) {
      WriteAll(STDOUT_FILENO, "\x1b[0m\x1b[r\x1b[?25h\r\n");
      ::close(fd);
      return 1;
    }
    pollfd fds[3] = {{fd, POLLIN, 0}, {keys_ended ? -1 : STDIN_FILENO, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
    if ((fds[2].revents & POLLIN) != 0) DrainSignalWake();
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        keys_ended = n == 0 || (errno != EINTR && errno != EAGAIN);
      } else {
        const std::string_view typed(buffer, static_cast<std::size_t>(n));
        const std::size_t detach = typed.find(kDetachKey);
        if (detach != 0) Send(fd, ConsoleMessage::kKeys, typed.substr(0, detach));
        if (detach != std::string_view::npos) {
          WriteAll(STDOUT_FILENO, "\x1b[0m\x1b[r\x1b[?25h\x1b[999;1H\r\n");
          ::close(fd);
          terminal.Cooked();
          Say("detached from " + shown + "; the door goes on");
          return 0;
        }
      }
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      in.append(buffer, static_cast<std::size_t>(n));
      ConsoleMessage type;
      std::string payload;
      TakeStatus status;
      while ((status = TakeConsoleMessage(in, type, payload)) == TakeStatus::kMessage) {
        switch (type) {
          case ConsoleMessage::kScreen:
            WriteAll(STDOUT_FILENO, payload);
            break;
          case ConsoleMessage::kEnd:
            ::close(fd);
            terminal.Cooked();
            WriteAll(STDOUT_FILENO, "tallyon: " + shown + " ended with exit level " + payload + "\n");
            return 0;
          case ConsoleMessage::kShell:
            RunShellHere(terminal, payload, settings.shell);
            Send(fd, ConsoleMessage::kShellDone, "");
            Send(fd, ConsoleMessage::kSize, terminal.SizePayload());
            break;
          default:
            break;
        }
      }
      if (status == TakeStatus::kBroken) break;
    }
  }
  ::close(fd);
  terminal.Cooked();
  WriteAll(STDOUT_FILENO, "\x1b[0m\x1b[r\x1b[?25h\r\n");
  Say(shown + ": the door went away");
  return 1;
}

}  // namespace

int AttachConsole(const std::string& target, const ConsoleClientSettings& settings) {
  const std::string dir = ConsoleDirectory(settings.consoles);
  if (!target.empty()) {
    const std::string path = SocketPathFor(dir, target);
    const std::size_t slash = path.rfind('/');
    return Attach(path, slash == std::string::npos ? path : path.substr(slash + 1), settings);
  }
  const std::vector<RunningDoor> doors = RunningDoors(dir, settings.consoles, false);
  if (doors.size() == 1) return Attach(doors[0].path, doors[0].name, settings);
  if (doors.empty()) {
    Say("no door is running (no console socket answers in " + dir + ")");
    return 1;
  }
  for (const RunningDoor& door : doors) WriteAll(STDOUT_FILENO, HumanLine(door.info) + "\n");
  Say("several doors are running: tallyon --attach N, or the socket's name");
  return 1;
}

int ListNodes(bool json, const ConsoleClientSettings& settings) {
  const std::string dir = ConsoleDirectory(settings.consoles);
  const std::vector<RunningDoor> doors = RunningDoors(dir, settings.consoles, true);
  for (const RunningDoor& door : doors) {
    WriteAll(STDOUT_FILENO, (json ? door.info : HumanLine(door.info)) + "\n");
  }
  if (doors.empty()) Say("no door is running (no console socket answers in " + dir + ")");
  return 0;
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
      const int code = static_cast<int>(std::strtol(json.substr(at + 1, 4).c_str(), nullptr, 16));
      at += 4;
      value.push_back(code < 0x20 || code == 0x7F ? '?' : static_cast<char>(code));
    } else {
      value.push_back(e);
    }
  }
  return value;
}

}  // namespace tallyon

#include "program/invocation.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "base/pstring.h"

namespace tallyon {
namespace {

constexpr int kMaxLongNode = 255;
constexpr std::size_t kMaxFdDigits = 9;
constexpr int kMaxPort = 65535;
// A value as the messages quote it.
constexpr std::size_t kQuoted = 40;

std::string Quoted(std::string_view text) { return "\"" + CutCopy(text, kQuoted) + "\""; }

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The decimal number in `text` when it is wholly one of at most `digits` digits.
std::optional<long> NumberOf(std::string_view text, std::size_t digits) {
  if (!AllDigits(text) || text.size() > digits) return std::nullopt;
  return std::stol(std::string(text));
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<LineProtocol> ProtocolOf(const std::string& text) {
  const std::string value = Lower(text);
  if (value == "telnet") return LineProtocol::kTelnet;
  if (value == "raw") return LineProtocol::kRaw;
  return std::nullopt;
}

// HOST:PORT, the host in brackets when it is an IPv6 address; false when it is not.
bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::optional<long> number = NumberOf(port, 5);
  return !host.empty() && number && *number >= 1 && *number <= kMaxPort;
}

// The long options of a door run. False (with `wrong`) for one that is unknown or
// whose value is.
bool TakeLongOption(const std::string& name, const std::string& value, Invocation& out) {
  Launch& launch = out.launch;
  if (name == "--dropfile") {
    launch.drop_file_path = value;
    launch.drop_file_origin = "--dropfile";
    if (!value.empty()) return true;
    out.wrong = "--dropfile needs the drop file's path";
    return false;
  }
  if (name == "--node") {
    const std::optional<long> node = NumberOf(value, 3);
    if (node && *node >= 1 && *node <= kMaxLongNode) {
      launch.node = static_cast<std::uint8_t>(*node);
      return true;
    }
    out.wrong = "--node " + Quoted(value) + ": the node number is 1 to 255";
    return false;
  }
  if (name == "--line") {
    if (const std::optional<LineProtocol> protocol = ProtocolOf(value)) {
      launch.line.protocol = *protocol;
      return true;
    }
    out.wrong = "--line " + Quoted(value) + ": telnet or raw";
    return false;
  }
  if (name == "--connect") {
    if (SplitHostPort(value, launch.line.connect_host, launch.line.connect_port)) return true;
    out.wrong = "--connect " + Quoted(value) + ": HOST:PORT, the port 1 to 65535";
    return false;
  }
  out.wrong = "unknown option " + Quoted(name);
  return false;
}

constexpr const char* kValued[] = {"--dropfile", "--node", "--line", "--connect"};

bool TakesValue(const std::string& name) {
  for (const char* valued : kValued) {
    if (name == valued) return true;
  }
  return false;
}

// The arguments of a door run: the long options, and the switches in order.
void ReadDoorArguments(const std::vector<std::string>& args, Invocation& out) {
  out.command = Invocation::Command::kWrong;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() <= 2 || arg.compare(0, 2, "--") != 0) {
      out.launch.switches.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::string value;
    const std::size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    } else if (TakesValue(name)) {
      if (i + 1 >= args.size()) {
        out.wrong = name + " needs a value";
        return;
      }
      value = args[++i];
    }
    if (!TakeLongOption(name, value, out)) return;
  }
  out.command = Invocation::Command::kDoor;
}

// The command of the first argument, or a door run.
void ReadCommand(const std::vector<std::string>& args, Invocation& out) {
  const std::string first = args.empty() ? "" : args[0];
  if (first == "--help") {
    out.command = Invocation::Command::kHelp;
  } else if (first == "--version") {
    out.command = Invocation::Command::kVersion;
  } else if (first == "--attach") {
    out.command = Invocation::Command::kAttach;
    if (args.size() == 2) out.attach_target = args[1];
    if (args.size() > 2 || out.attach_target.rfind("-", 0) == 0) {
      out.command = Invocation::Command::kWrong;
      out.attach_target.clear();
      out.wrong = "--attach takes one node number or socket name at most";
    }
  } else if (first == "--nodes") {
    out.command = Invocation::Command::kNodes;
    out.nodes_json = args.size() == 2 && args[1] == "--json";
    if (args.size() > 2 || (args.size() == 2 && !out.nodes_json)) {
      out.command = Invocation::Command::kWrong;
      out.wrong = "--nodes takes --json at most";
    }
  } else {
    ReadDoorArguments(args, out);
  }
}

// TALLYON_TEST_INACTIVITY="warn,limit" in seconds.
void ReadTestInactivity(const std::string& text, Launch& launch) {
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) return;
  const std::optional<long> warn = NumberOf(text.substr(0, comma), 5);
  const std::optional<long> limit = NumberOf(text.substr(comma + 1), 5);
  if (warn && limit && *warn > 0 && *limit > *warn && *limit <= 24 * 3600) {
    launch.inactivity_warning = static_cast<int>(*warn);
    launch.inactivity_limit = static_cast<int>(*limit);
  }
}

void ReadLineEnvironment(const EnvironmentLookup& env, Invocation& out) {
  LineSettings& line = out.launch.line;
  const std::string fd = env("TALLYON_LINE_FD").value_or("");
  line.handed_fd_named = !fd.empty();
  if (const std::optional<long> number = NumberOf(fd, kMaxFdDigits)) {
    line.handed_fd = static_cast<int>(*number);
    line.handed_fd_problem.clear();
  } else if (!fd.empty()) {
    line.handed_fd_problem = "not a descriptor number";
  }
  for (int com = 1; com <= kLastComPort; ++com) {
    const std::string name = "TALLYON_COM" + std::to_string(com);
    line.com_devices[static_cast<std::size_t>(com)] = env(name.c_str()).value_or("");
  }
  // --line, read before, wins.
  const std::string protocol = env("TALLYON_LINE").value_or("");
  if (!protocol.empty() && line.protocol == LineProtocol::kAuto) {
    if (const std::optional<LineProtocol> given = ProtocolOf(protocol)) {
      line.protocol = *given;
    } else {
      out.notes.push_back("TALLYON_LINE: " + Quoted(protocol) +
                          " is neither telnet nor raw; a TCP socket is telnet, any other line raw");
    }
  }
}

void ReadCharset(const EnvironmentLookup& env, Invocation& out) {
  const std::string setting = Lower(env("TALLYON_CALLER_CHARSET").value_or(""));
  if (setting == "utf8" || setting == "utf-8") {
    out.launch.charset = CharsetChoice::kUtf8;
  } else if (setting == "auto") {
    out.launch.charset = CharsetChoice::kAuto;
  } else if (!setting.empty() && setting != "cp437") {
    out.notes.push_back("TALLYON_CALLER_CHARSET: \"" + setting.substr(0, 20) +
                        "\" is none of cp437, utf8, auto; the caller gets cp437");
  }
}

}  // namespace

Invocation ReadInvocation(const std::vector<std::string>& args, const EnvironmentLookup& env) {
  Invocation out;
  ReadCommand(args, out);
  Launch& launch = out.launch;
  launch.host_dir = env("PCEXPRESS").value_or("");
  if (launch.drop_file_path.empty()) launch.drop_file_path = env("TALLYON_DROPFILE").value_or("");
  ReadLineEnvironment(env, out);
  ReadCharset(env, out);
  ReadTestInactivity(env("TALLYON_TEST_INACTIVITY").value_or(""), launch);
  out.test_fault = env("TALLYON_TEST_FAULT").value_or("");
  out.log_path = env("TALLYON_LOG").value_or("");
  out.console.consoles.dir = env("TALLYON_CONSOLE_DIR").value_or("");
  out.console.consoles.runtime_dir = env("XDG_RUNTIME_DIR").value_or("");
  out.console.consoles.group = env("TALLYON_CONSOLE_GROUP").value_or("");
  out.console.terminal.term = env("TERM").value_or("");
  out.console.terminal.terminfo = env("TERMINFO").value_or("");
  out.console.terminal.home = env("HOME").value_or("");
  out.console.terminal.terminfo_dirs = env("TERMINFO_DIRS");
  out.console.shell.comspec = env("COMSPEC").value_or("");
  out.console.shell.shell = env("SHELL").value_or("");
  out.console.shell.path = env("PATH");
  return out;
}

Invocation ReadProcessInvocation(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Invocation out = ReadInvocation(args, [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
  Launch& launch = out.launch;
  if (out.command == Invocation::Command::kDoor && !launch.drop_file_path.empty()) {
    launch.drop_file = ReadDropFile(launch.drop_file_path);
  }
  launch.stdin_kind = KindOfStream(STDIN_FILENO);
  launch.stdout_kind = KindOfStream(STDOUT_FILENO);
  return out;
}

}  // namespace tallyon

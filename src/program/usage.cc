#include "program/usage.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "base/cp437.h"

#ifndef TALLYON_VERSION
#define TALLYON_VERSION "unknown"
#endif

namespace tallyon {
namespace {

struct Entry {
  const char* name;
  const char* meaning;
};

constexpr Entry kSwitches[] = {
    {"-?", "show the switch help (code page 437, as the local screen shows it) and end"},
    {"-D", "no full-screen drawing: every byte for the local screen goes to stdout as it comes"},
    {"-N<n>", "node number 0 to 9 (default 0); selects PCEDOOR.DA<n> and EXPRESS.CF<n>"},
    {"-Q", "quiet: bells are not sounded on the local screen (the caller still gets them)"},
    {"-A", "no ANSI colour, whatever the caller record says"},
    {"-C", "no carrier checking (also on an open line)"},
    {"-L", "local mode: the caller's line is not opened"},
    {"-T", "do not write the minutes left back into the caller record"},
};

constexpr Entry kOptions[] = {
    {"--dropfile PATH", "the host's drop file to take the caller from (wins over TALLYON_DROPFILE)"},
    {"--node N", "node number 1 to 255 (wins over -N and the drop file's); node files PCEDOOR.DA<N>, console socket node<N>.sock"},
    {"--line MODE", "telnet or raw: how a socket's bytes are spoken (wins over TALLYON_LINE); default: telnet on TCP, raw on any other line"},
    {"--connect HOST:PORT", "connect to the host, which waits for its door there, as the caller's line (raw unless --line telnet)"},
};

constexpr Entry kCommands[] = {
    {"--help", "this text"},
    {"--version", "the version, on one line"},
    {"--attach [N|NAME]", "this terminal as node N's local screen and keys; Ctrl-] detaches"},
    {"--nodes [--json]", "one line (or JSON object) per running door: caller, time, line, activity"},
};

constexpr Entry kEnvironment[] = {
    {"PCEXPRESS", "the host's directory (node files, BBS.DAT, PROTOCOL.CFG, CONFER.CFG); unset: the current directory"},
    {"TALLYON_COM<n>", "the device of COM port n (1 to 8) when it is not /dev/ttyS<n-1>"},
    {"TALLYON_LINE_FD", "an inherited descriptor that carries the caller's line: a tty, a socket, or 0 or 1 as a pair of pipes"},
    {"TALLYON_LINE", "telnet or raw: how a socket's bytes are spoken (raw for an SSH or RLogin caller on TCP)"},
    {"TALLYON_DROPFILE", "a DOOR32.SYS, DOOR.SYS, DORINFOx.DEF, CHAIN.TXT or SFDOORS.DAT to take the caller from"},
    {"TALLYON_LOG", "a file the log lines of each call's start and end are added to (stderr gets them too)"},
    {"TALLYON_CALLER_CHARSET", "cp437 (default), utf8 or auto: what the caller's terminal gets"},
    {"TALLYON_CONSOLE_DIR", "the consoles' sockets (default $XDG_RUNTIME_DIR/tallyon, else /tmp/tallyon-<uid>)"},
    {"TALLYON_CONSOLE_GROUP", "a group whose members may attach too (the socket is then 0660 in it)"},
    {"TALLYON_TEST_INACTIVITY", "test-only: warn,limit in seconds instead of 120 and 180"},
    {"TALLYON_TEST_FAULT", "test-only: segv, bus, ill or fpe raises that fault after the start"},
};

constexpr std::size_t kNameColumn = 26;
constexpr std::size_t kWidth = 79;

void AppendEntries(std::string& out, const char* title, const Entry* entries, std::size_t count) {
  out += title;
  out += "\n";
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = "  " + std::string(entries[i].name);
    if (line.size() + 1 >= kNameColumn) {
      out += line + "\n";
      line.clear();
    }
    // The meaning, wrapped at word ends to stay within 79 columns.
    std::string_view meaning = entries[i].meaning;
    while (!meaning.empty()) {
      line.resize(kNameColumn, ' ');
      std::size_t take = meaning.size();
      if (kNameColumn + take > kWidth) {
        take = meaning.rfind(' ', kWidth - kNameColumn);
        if (take == std::string_view::npos || take == 0) take = kWidth - kNameColumn;
      }
      out += line + std::string(meaning.substr(0, take)) + "\n";
      meaning.remove_prefix(take);
      while (!meaning.empty() && meaning.front() == ' ') meaning.remove_prefix(1);
      line.clear();
    }
  }
  out += "\n";
}

// True when stdout is a terminal whose character set is code page 437.
bool StdoutIsCp437Terminal() {
  if (::isatty(STDOUT_FILENO) != 1) return false;
  std::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr && (std::strcmp(codeset, "CP437") == 0 || std::strcmp(codeset, "IBM437") == 0);
}

void WriteOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string VersionLine() { return std::string("tallyon ") + TALLYON_VERSION; }

std::string UsageLines() {
  return "Usage: tallyon [-N<n>] [-A] [-C] [-D] [-L] [-Q] [-T] [--dropfile PATH]\n"
         "               [--node N] [--line telnet|raw] [--connect HOST:PORT]\n"
         "       tallyon -? | --help | --version | --attach [N|NAME] | --nodes [--json]\n";
}

void WriteUsageError(std::string_view wrong) {
  const std::string text = "tallyon: " + std::string(wrong) + "\n" + UsageLines() +
                           "More: tallyon --help\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string HelpText(bool cp437) {
  std::string out = VersionLine() + ": a door for multi-node bulletin-board hosts\n" +
                    std::string(40, '\xC4') + "\n\n";
  out += UsageLines() + "\n";
  AppendEntries(out, "Switches (one an argument, \"-\" or \"/\" and a letter in either case):", kSwitches,
                std::size(kSwitches));
  AppendEntries(out, "Options (beside the switches):", kOptions, std::size(kOptions));
  AppendEntries(out, "Commands (the first argument):", kCommands, std::size(kCommands));
  AppendEntries(out, "Environment:", kEnvironment, std::size(kEnvironment));
  out += "More (exit codes, drop files, hot keys, the console): tallyon(1), the README.\n";
  if (cp437) return out;
  std::string utf8;
  AppendCp437AsUtf8(out, utf8);
  return utf8;
}

void ShowVersion() { WriteOut(VersionLine() + "\n"); }

void ShowHelp() { WriteOut(HelpText(StdoutIsCp437Terminal())); }

}  // namespace tallyon

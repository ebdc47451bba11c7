// The door's entry point: the platform services of this machine, then the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "console/console_hub.h"
#include "console/shared_keyboard.h"
#include "console/shared_screen.h"
#include "console/shared_shell.h"
#include "console/terminal_screen.h"
#include "platform/child_program.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/fatal_signals.h"
#include "platform/serial_port.h"
#include "platform/signals.h"
#include "platform/terminal_keyboard.h"
#include "platform/terminfo.h"
#include "platform/waiter.h"
#include "program/console_client.h"
#include "program/invocation.h"
#include "program/program.h"
#include "program/usage.h"
#include "session/launch.h"
#include "sysop/door.h"

namespace {

// True when both descriptors are the same terminal device: the same device file, or
// both the controlling terminal (/dev/tty names no device of its own).
bool SameTerminal(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  if (a < 0 || b < 0 || ::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  if (!S_ISCHR(sa.st_mode) || !S_ISCHR(sb.st_mode)) return false;
  return sa.st_rdev == sb.st_rdev || (::tcgetsid(a) != -1 && ::tcgetsid(b) != -1);
}

// True when both descriptors are the same open file: the same socket, pipe or device.
bool SameFile(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  if (a < 0 || b < 0 || ::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A keyboard or screen descriptor, or -1 when it is the caller's own terminal or
// line: the caller must never see the sysop's screen nor type on the sysop's keyboard.
int ApartFromLine(int fd, int line_fd) {
  return SameTerminal(fd, line_fd) || SameFile(fd, line_fd) ? -1 : fd;
}

// The log file TALLYON_LOG names, open for appending (never waiting for a FIFO's
// reader); -1 (with a line on stderr) when it cannot be opened: the run goes on
// without it.
int OpenLogFile(const std::string& path) {
  if (path.empty()) return -1;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640);
  if (fd < 0) tallyon::WriteDiagnostic("TALLYON_LOG " + path + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tallyon;
  InstallSignalHandlers();
  const Invocation invocation = ReadProcessInvocation(argc, argv);
  switch (invocation.command) {
    case Invocation::Command::kHelp:
      ShowHelp();
      return 0;
    case Invocation::Command::kVersion:
      ShowVersion();
      return 0;
    case Invocation::Command::kAttach:
      return AttachConsole(invocation.attach_target, invocation.console);
    case Invocation::Command::kNodes:
      return ListNodes(invocation.nodes_json, invocation.console);
    case Invocation::Command::kWrong:
      WriteUsageError(invocation.wrong);
      return 2;
    case Invocation::Command::kDoor:
      break;
  }
  InstallFatalSignalHandlers();

  // The caller's line may be handed over as stdin or stdout; the sysop's keyboard and
  // screen are then the controlling terminal, or there are none.
  const int line_fd = HandedOverLineFd(invocation.launch);
  int key_fd = STDIN_FILENO;
  int screen_fd = STDOUT_FILENO;
  if (line_fd == STDIN_FILENO || line_fd == STDOUT_FILENO) {
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty >= 0 && SameTerminal(tty, line_fd)) {
      ::close(tty);
      tty = -1;
    }
    key_fd = tty;
    screen_fd = tty;
  }
  key_fd = ApartFromLine(key_fd, line_fd);
  screen_fd = ApartFromLine(screen_fd, line_fd);

  SystemClock clock;
  // The screen first: it keeps the terminal's modes as the sysop had them, before the
  // keyboard makes the terminal raw; at the end it puts them back last.
  // Consoles attached over the node's socket share the screen, the keys and the
  // shell with the door's own terminal.
  ConsoleHub consoles(clock);
  auto own_screen = MakeLocalScreen(screen_fd, &clock, TerminalIsMono(invocation.console.terminal));
  SharedScreen screen(*own_screen, consoles, clock);
  SetFatalScreenFd(screen_fd);
  auto own_keyboard = MakeLocalKeyboard(key_fd, clock);
  SharedKeyboard keyboard(*own_keyboard, consoles);
  PollWaiter waiter;
  // The sysop's shell gets the sysop's keyboard and screen; its error output is the
  // door's own unless that is the caller's line.
  const int error_fd = line_fd == STDERR_FILENO ? -1 : ApartFromLine(STDERR_FILENO, line_fd);
  // The host's log lines never reach the caller, and wait for the end of the run when
  // they would land on the sysop's full screen.
  SetDiagnosticTarget(error_fd, error_fd >= 0 && SameTerminal(error_fd, screen_fd));
  SetLogFile(OpenLogFile(invocation.log_path));
  auto own_child = MakeChildProgram(key_fd, screen_fd, error_fd, invocation.console.shell);
  SharedShell child(own_child.get(), consoles);
  int level = 0;
  {
    Platform platform{clock, keyboard, screen, waiter};
    platform.child = &child;
    Door door(platform);
    door.consoles = &consoles;
    level = RunDoorProgram(door, invocation);
    consoles.Finish(level);
    CloseAllOpenPorts();
    RestoreKeyboardModes();
    screen.Restore();
  }
  ReleaseDiagnostics();
  return level & 0xFF;
}

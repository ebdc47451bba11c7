// The door's entry point: the platform services of this machine, then the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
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
#include "platform/waiter.h"
#include "program/console_client.h"
#include "program/program.h"
#include "program/usage.h"
#include "session/drop_file.h"
#include "sysop/door.h"

namespace {

// The descriptor number of a caller's line handed over, -1 when none is named: the
// one a drop file names (it wins), else the one in TALLYON_LINE_FD.
int HandedOverLineFd() {
  const char* path = std::getenv("TALLYON_DROPFILE");
  if (path != nullptr && *path != '\0') {
    if (std::optional<int> handle = tallyon::DropFileLineHandle(path)) return *handle;
  }
  const char* fd = std::getenv("TALLYON_LINE_FD");
  if (fd == nullptr || *fd == '\0') return -1;
  std::string value(fd);
  if (value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(value);
}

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

}  // namespace

int main(int argc, char** argv) {
  using namespace tallyon;
  InstallSignalHandlers();
  const std::string first = argc > 1 ? argv[1] : "";
  if (ShowUsageIfAsked(first)) return 0;
  if (first == "--attach" && argc <= 3) return AttachConsole(argc == 3 ? argv[2] : "");
  if (first == "--nodes" && (argc == 2 || (argc == 3 && std::string(argv[2]) == "--json"))) {
    return ListNodes(argc == 3);
  }
  InstallFatalSignalHandlers();

  // The caller's line may be handed over as stdin or stdout; the sysop's keyboard and
  // screen are then the controlling terminal, or there are none.
  const int line_fd = HandedOverLineFd();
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
  auto own_screen = MakeLocalScreen(screen_fd, &clock);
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
  auto own_child = MakeChildProgram(key_fd, screen_fd, error_fd);
  SharedShell child(own_child.get(), consoles);
  int level = 0;
  {
    Platform platform{clock, keyboard, screen, waiter};
    platform.child = &child;
    Door door(platform);
    door.consoles = &consoles;
    for (int i = 1; i < argc; ++i) door.args.emplace_back(argv[i]);
    level = RunDoorProgram(door);
    consoles.Finish(level);
    CloseAllOpenPorts();
    RestoreKeyboardModes();
    screen.Restore();
  }
  ReleaseDiagnostics();
  return level & 0xFF;
}

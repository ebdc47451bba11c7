// The door's entry point: the platform services of this machine, then the run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "platform/signals.h"
#include "platform/terminal_keyboard.h"
#include "platform/terminal_screen.h"
#include "platform/waiter.h"
#include "session/door.h"
#include "stats/program.h"

namespace {

// The caller's line may be handed over as stdin or stdout; the sysop's keyboard and
// screen are then the controlling terminal, or there are none.
bool LineUsesStdio() {
  const char* fd = std::getenv("TALLYON_LINE_FD");
  if (fd == nullptr) return false;
  std::string value(fd);
  return value == "0" || value == "1";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tallyon;
  InstallSignalHandlers();

  int key_fd = STDIN_FILENO;
  int screen_fd = STDOUT_FILENO;
  if (LineUsesStdio()) {
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    key_fd = tty;
    screen_fd = tty;
  }

  SystemClock clock;
  // The screen first: it keeps the terminal's modes as the sysop had them, before the
  // keyboard makes the terminal raw; at the end it puts them back last.
  auto screen = MakeLocalScreen(screen_fd);
  auto keyboard = MakeLocalKeyboard(key_fd);
  PollWaiter waiter;
  int level = 0;
  {
    Door door(Platform{clock, *keyboard, *screen, waiter});
    for (int i = 1; i < argc; ++i) door.args.emplace_back(argv[i]);
    level = RunDoorProgram(door);
    CloseAllOpenPorts();
    RestoreKeyboardModes();
    screen->Restore();
  }
  return level & 0xFF;
}

#include "platform/fatal_signals.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "base/cp437.h"
#include "platform/console_socket.h"
#include "platform/frame_writer.h"
#include "platform/terminal_keyboard.h"

namespace tallyon {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr std::size_t kScreens = kFatalErrorNumbers.size();
constexpr int kWriteWaitMs = 2000;  // for a line that takes no more for a while
constexpr std::size_t kAltStackSize = 64 * 1024;

struct PreparedScreens {
  int line_fd = -1;
  std::array<std::string, kScreens> caller;
  std::array<std::string, kScreens> local;
};

// Two sets, so that a new one is made while the handler may still read the other;
// the handler reads the one `g_active` names. File scope: a signal handler has no
// other way to reach them.
PreparedScreens g_prepared[2];
std::atomic<int> g_active{-1};
int g_screen_fd = -1;
bool g_screen_is_terminal = false;
alignas(16) char g_alt_stack[kAltStackSize];

// The bytes as a terminal shows them: from the top left, glyphs as UTF-8, and the
// colours and cursor as the sysop's shell expects them afterwards.
std::string ForTerminal(const std::string& bytes) {
  std::string out = "\x1b[0m\x1b[r\x1b[H";
  AppendCp437AsUtf8(bytes, out);
  out += "\x1b[0m\x1b[?25h";
  return out;
}

int ScreenIndex(int number) {
  for (std::size_t i = 0; i < kScreens; ++i) {
    if (kFatalErrorNumbers[i] == number) return static_cast<int>(i);
  }
  return -1;
}

void OnFatalSignal(int signo, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const int active = g_active.load();
  const int index = ScreenIndex(FatalErrorNumber(signo, info != nullptr ? info->si_code : 0));
  if (active >= 0 && index >= 0) {
    const PreparedScreens& screens = g_prepared[active];
    const auto i = static_cast<std::size_t>(index);
    if (screens.line_fd >= 0) WriteAll(screens.line_fd, screens.caller[i], kWriteWaitMs);
    if (g_screen_fd >= 0) WriteAll(g_screen_fd, screens.local[i], kWriteWaitMs);
  }
  RestoreKeyboardModes();
  RemoveConsoleSocket();
  errno = saved_errno;
  ::_exit(0);
}

}  // namespace

int FatalErrorNumber(int signo, int code) {
  switch (signo) {
    case SIGFPE:
      switch (code) {
        case FPE_FLTOVF: return 205;
        case FPE_FLTUND: return 206;
        case FPE_FLTINV: return 207;
        default: return 200;  // integer or floating division by zero, and the rest
      }
    case SIGSEGV:
    case SIGBUS: return 204;
    default: return 207;  // SIGILL
  }
}

void InstallFatalSignalHandlers() {
  stack_t stack{};
  stack.ss_sp = g_alt_stack;
  stack.ss_size = sizeof g_alt_stack;
  stack.ss_flags = 0;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  for (int signo : kFatalSignals) sigaddset(&action.sa_mask, signo);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  for (int signo : kFatalSignals) ::sigaction(signo, &action, nullptr);
}

void SetFatalScreenFd(int fd) {
  g_screen_is_terminal = fd >= 0 && ::isatty(fd) == 1;
  g_screen_fd = fd;
}

void SetFatalScreens(int line_fd, const std::vector<FatalScreen>& screens) {
  const int next = g_active.load() == 0 ? 1 : 0;
  PreparedScreens& slot = g_prepared[next];
  slot.line_fd = line_fd;
  for (std::size_t i = 0; i < kScreens; ++i) {
    slot.caller[i].clear();
    slot.local[i].clear();
  }
  for (const FatalScreen& screen : screens) {
    const int index = ScreenIndex(screen.number);
    if (index < 0) continue;
    const auto i = static_cast<std::size_t>(index);
    slot.caller[i] = screen.caller;
    slot.local[i] = g_screen_is_terminal ? ForTerminal(screen.local) : screen.local;
  }
  g_active.store(next);
}

void RaiseTestFault(std::string_view kind) {
  if (kind == "segv") {
    // A real bad access: a write to a page that allows none.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) *static_cast<volatile char*>(page) = 1;
    ::raise(SIGSEGV);
  } else if (kind == "bus") {
    ::raise(SIGBUS);
  } else if (kind == "ill") {
    ::raise(SIGILL);
  } else if (kind == "fpe") {
    ::raise(SIGFPE);
  }
}

}  // namespace tallyon

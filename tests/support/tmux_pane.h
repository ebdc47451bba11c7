// A tmux server of the test's own with one pane: a real terminal for the door's
// local screen and for the caller's terminal programs, read back as text.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "support/command_run.h"
#include "support/deadline.h"

namespace tallyon::testing {

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command and returns what it printed.
inline std::string Run(const std::string& command) { return RunCommand(command).output; }

inline bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

// One tmux server of our own (a socket no one else uses) with one pane (100x30 unless
// told) running a plain shell whose prompt is "READY> ".
class TmuxPane {
 public:
  TmuxPane(const std::string& name, const std::string& cwd, int columns = 100, int rows = 30)
      : socket_("tallyon-test-" + std::to_string(::getpid()) + "-" + name) {
    Tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " +
         std::to_string(rows) + " -c " + Quote(cwd) + " \"env PS1='READY> ' ENV= sh\"");
    WaitFor("READY> ");
  }
  void Resize(int columns, int rows) {
    Tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }
  ~TmuxPane() { Tmux("kill-server"); }

  void Type(const std::string& text) { Tmux("send-keys -l -- " + Quote(text)); }
  void Enter() { Tmux("send-keys Enter"); }
  void Line(const std::string& text) {
    Type(text);
    Enter();
  }
  void CtrlC() { Tmux("send-keys C-c"); }
  // Keys by tmux's names ("F1", "S-End", "M-c"), as a terminal sends them.
  void Keys(const std::string& names) { Tmux("send-keys " + names); }

  // The title the programs in the pane set (OSC 0 and 2).
  std::string Title() { return Tmux("display-message -p '#{pane_title}'"); }

  // The pane's text; with escapes, its colours as SGR sequences too.
  std::string Screen(bool escapes = false) {
    return Tmux(std::string("capture-pane -p -J") + (escapes ? " -e" : ""));
  }

  bool WaitForScreen(const std::string& screen, int timeout_ms = kPatientMs) {
    return WaitForScreenThat([&](const std::string& shown) { return shown == screen; }, timeout_ms);
  }

  bool WaitForScreenThat(const std::function<bool(const std::string&)>& wanted, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (wanted(Screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool WaitFor(const std::string& text, int timeout_ms = kPatientMs) { return WaitForAll({text}, timeout_ms); }

  // Until one capture of the pane shows every one of `texts` (a screen drawn in
  // pieces, or text an earlier program left, shows only some of them).
  bool WaitForAll(const std::vector<std::string>& texts, int timeout_ms = kPatientMs) {
    return WaitForScreenThat(
        [&](const std::string& screen) {
          for (const std::string& text : texts) {
            if (screen.find(text) == std::string::npos) return false;
          }
          return true;
        },
        timeout_ms);
  }

  bool WaitForGone(const std::string& text, int timeout_ms = kPatientMs) {
    return WaitForScreenThat(
        [&](const std::string& screen) { return screen.find(text) == std::string::npos; }, timeout_ms);
  }

 private:
  std::string Tmux(const std::string& args) {
    return Run("tmux -L " + Quote(socket_) + " " + args + " 2>/dev/null");
  }

  std::string socket_;
};

}  // namespace tallyon::testing

// Everything one door run owns, reached through one object: the session state, the
// node records, the local screen model and the platform services. The program body
// makes one; tests make a fresh one per case.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console/local_ansi.h"
#include "console/local_console.h"
#include "platform/child_program.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/host_files.h"
#include "platform/keyboard.h"
#include "platform/local_screen.h"
#include "platform/serial_port.h"
#include "platform/waiter.h"
#include "session/conference.h"
#include "session/door_session.h"
#include "session/node_records.h"
#include "sysop/send_window.h"
#include "sysop/status_bar.h"

namespace tallyon {

class ConsoleHub;

// The platform services a run uses; owned by whoever makes the Door.
struct Platform {
  Clock& clock;
  Keyboard& keyboard;
  LocalScreen& screen;
  Waiter& waiter;
  // Makes the caller's line for the UART slot and the FOSSIL slot.
  std::unique_ptr<SerialPort> (*make_uart)() = MakeUartPort;
  std::unique_ptr<SerialPort> (*make_fossil)() = MakeFossilPort;
  // Start-up and line failures for the host's logs.
  void (*log)(std::string_view text) = WriteDiagnostic;
  // Runs the sysop's shell; none: the shell cannot be started.
  ChildProgram* child = nullptr;
  // The consoles that may attach over the node's socket; none in tests that do not
  // care.
  ConsoleHub* consoles = nullptr;
};

struct Door {
  explicit Door(Platform p) : platform(p), ansi(console) { console.SetSpeaker(&p.screen); }
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  Platform platform;
  DoorSession session;
  UserRecord user;
  NodeConfig config;
  ConferenceRecord conference;
  LocalConsole console;
  LocalAnsi ansi;
  std::unique_ptr<SerialPort> port;  // the caller's line once opened
  ShareMode share_mode = ShareMode::kCompat;
  StatusBar bar;  // the sysop's status bar on the local screen
  SendWindow send_window;  // the file send window (Alt-Z)

  std::vector<std::string> args;  // the command line, without the program name
  bool LastKeyFromLine = false;
  // The caller's terminal stopped taking output: nothing more is sent.
  bool caller_stalled = false;
  int exit_level = 0;
  // What the sysop console is busy with ("screen", "chat", "sending a file",
  // "shell") and since when (seconds since the epoch), for `tallyon --nodes`.
  std::string doing = "screen";
  std::int64_t doing_since = 0;
};

}  // namespace tallyon

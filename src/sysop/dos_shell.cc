#include "sysop/dos_shell.h"

#include "console/door_screen.h"
#include "platform/child_program.h"
#include "output/output_engine.h"
#include "sysop/door.h"
#include "sysop/key_input.h"

namespace tallyon {
namespace {

// How long the text before the shell may take to reach the caller.
constexpr int kDrainTicks = 10;

// The caller has the text that went out before the sysop left.
void LetLineTakeOutput(DoorCore& door) {
  if (door.session.Local || door.port == nullptr || !door.port->IsOpen()) return;
  SerialPort& port = *door.port;
  if (port.CarrierPresent() && !port.TransmitterEmpty()) (void)port.DrainOutput(kDrainTicks);
}

// The shell has the sysop's terminal whole while it runs: its own modes, the normal
// screen, the cursor shown. Afterwards raw mode and the grid drawn again.
void RunShellOnTerminal(DoorCore& door, ChildProgram& child) {
  PresentScreen(door);
  door.platform.screen.Suspend();
  door.platform.keyboard.Suspend();
  child.RunShell();  // a shell that could not start changes nothing
  door.platform.keyboard.Resume();
  door.platform.screen.Resume(door.console);
}

}  // namespace

void SetShellPrompts(ChildProgram& child) {
  child.SetChildEnv(kShellPrompt);
  child.SetChildEnv(kShellPs1);
}

void DosShell(DoorCore& door) {
  DoorWrite(door, "SysOp has left the building...");
  if (ChildProgram* child = door.platform.child) {
    SetShellPrompts(*child);
    LetLineTakeOutput(door);
    RunShellOnTerminal(door, *child);
  }
  DrainInput(door);
  DoorWrite(door, "Thnx for waiting.");
}

}  // namespace tallyon

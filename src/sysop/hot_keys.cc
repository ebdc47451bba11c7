#include "sysop/hot_keys.h"

#include <algorithm>
#include <random>
#include <string>

#include "base/text_helpers.h"
#include "console/door_screen.h"
#include "console/line_modes.h"
#include "output/display_files.h"
#include "output/output_engine.h"
#include "session/run_end.h"
#include "session/session_watch.h"
#include "sysop/chat.h"
#include "sysop/doing.h"
#include "sysop/door.h"
#include "sysop/dos_shell.h"
#include "sysop/key_input.h"
#include "sysop/send_window.h"
#include "sysop/status_bar.h"
#include "sysop/type_file.h"

namespace tallyon {
namespace {

constexpr int kMaxSecurity = 255;
constexpr int kMaxTimeLimit = 999;

bool BarPageShown(const Door& door, int page) {
  return door.bar.BarShown && door.bar.BarPage == page;
}

void ToggleVip(Door& door) {
  const bool set = door.user.VipFlag() == 0;
  door.user.SetVipFlag(set ? 1 : 0);
  if (BarPageShown(door, 1)) DrawBarFlag(door, BarFlag::kVip, set);
  HotKeyClick(door);
}

// Setting the kill flag sounds a falling sweep, clearing it a rising one. A signal or
// a Ctrl-C during the two seconds ends the run at once, the new flag kept.
void ToggleKill(Door& door) {
  const bool set = door.user.KillFlag() == 0;
  door.user.SetKillFlag(set ? 1 : 0);
  Speaker& speaker = door.platform.screen;
  for (int step = 0; step <= 2000; ++step) {
    CheckSignalEnd(door);
    speaker.Tone(set ? 4000 - step : 2000 + step, 1);
  }
  speaker.SpeakerOff();
  if (BarPageShown(door, 2)) DrawBarFlag(door, BarFlag::kKill, set);
}

void ChangeSecurity(Door& door, int delta) {
  int level = door.user.SecurityLevel();
  if (delta > 0) {
    level = std::min(level + delta, kMaxSecurity);
  } else {
    // Unsigned 16-bit arithmetic: below 0 wraps above 255, which means 0.
    level = static_cast<std::uint16_t>(level + delta);
    if (level > kMaxSecurity) level = 0;
  }
  door.user.SetSecurityLevel(static_cast<std::uint16_t>(level));
  if (BarPageShown(door, 2)) RefreshBarNumber(door, 7, 1, NumToText(level, 3));
  HotKeyClick(door);
}

void ChangeTimeLimit(Door& door, int delta) {
  // Adding keeps the limit at 999 at most, subtracting at 0 at least; a larger limit
  // from the host only goes down by what is subtracted.
  int limit = door.session.TimeLimit + delta;
  if (delta > 0 && limit > kMaxTimeLimit) limit = kMaxTimeLimit;
  if (delta < 0 && limit < 0) limit = 0;
  door.session.TimeLimit = static_cast<std::int16_t>(limit);
  if (BarPageShown(door, 2)) RefreshBarNumber(door, 7, 2, NumToText(TimeLeft(door.platform.clock, door.session), 3));
  HotKeyClick(door);
}

// Lets `ms` pass with the screen drawn and the caller's line sent; a signal that came
// meanwhile ends the run first.
void PassMillis(Door& door, int ms) {
  CheckSignalEnd(door);
  if (!door.session.Local && door.port != nullptr) door.port->Pump();
  PresentScreen(door);
  door.platform.clock.Delay(ms);
}

[[noreturn]] void ThrowOut(Door& door) {
  SetCallerColour(door, 15, 0);
  DoorClearScreen(door);
  DoorWriteLn(door, "\a");
  DoorWriteLn(door, "The Sysop is throwing you uut of the door!");
  DoorWriteLn(door, "Standby as control returns to " + door.config.BoardName());
  for (int n = 5; n >= 1; --n) {
    DoorWrite(door, NumToText(n) + " ");
    PassMillis(door, 200);
  }
  DoorWrite(door, "Poff!");
  EndDoor(1);
}

void SendGarbage(Door& door) {
  std::random_device seed;
  std::mt19937 random(seed());
  const int count = std::uniform_int_distribution<int>(8, 22)(random);
  std::uniform_int_distribution<int> character(33, 254);
  for (int i = 0; i < count; ++i) DoorWrite(door, std::string(1, static_cast<char>(character(random))));
}

[[noreturn]] void LockOut(Door& door) {
  door.user.SetSecurityLevel(0);
  ShowDisplayFile(door, door.config.DisplayFileDir() + "LOCKOUT", false);
  HangUpAndExit(door);
}

// Shift-End: the other line mode, with the status bar drawn again on top of it.
void SwitchLineMode(Door& door) {
  DoorSession& s = door.session;
  s.ExtendedLines = ToggleLineMode(door, s.ExtendedLines, door.bar.BarShown ? 3 : 1);
  if (door.bar.BarShown) ShowStatusPage(door, door.bar.BarPage);
}

// The keys that count only with Shift held.
bool HandleShiftedKey(Door& door, KeyCode key) {
  switch (key) {
    case kKeyIns: ToggleVip(door); return true;
    case kKeyDel: ToggleKill(door); return true;
    case kKeyHome: DoorWrite(door, "\a"); return true;
    case kKeyEnd: SwitchLineMode(door); return true;
    case kKeyPgUp: ChangeSecurity(door, 5); return true;
    case kKeyPgDn: ChangeSecurity(door, -5); return true;
    case kKeyUp: ChangeTimeLimit(door, 1); return true;
    case kKeyDown: ChangeTimeLimit(door, -1); return true;
    case kKeyRight: ChangeTimeLimit(door, 5); return true;
    case kKeyLeft: ChangeTimeLimit(door, -5); return true;
    default: return false;
  }
}

}  // namespace

void HotKeyClick(DoorCore& door) {
  door.platform.screen.Tone(200, 5);
  door.platform.screen.SpeakerOff();
}

void HangUpAndExit(DoorCore& door) {
  if (!door.session.Local && door.port != nullptr) (void)door.port->HangUp();  // ends either way
  EndDoor(0);
}

bool HandleSysopKey(Door& door, std::uint8_t& key, bool shift_held) {
  if (key >= kKeyF1 && key <= kKeyF9) {
    ShowStatusPage(door, key - kKeyF1 + 1);
    return true;
  }
  switch (key) {
    case kKeyF10: ShowStatusPage(door, 10); return true;
    case kKeyAltC: {
      Doing doing(door, "chat");
      Chat(door, key);
      return true;
    }
    case kKeyAltQ: ThrowOut(door);
    case kKeyAltH: HangUpAndExit(door);
    case kKeyAltG: SendGarbage(door); return true;
    case kKeyAltT: TypeFile(door); return true;
    case kKeyAltS: DoorClearScreen(door); return true;
    case kKeyAltJ: {
      Doing doing(door, "shell");
      DosShell(door);
      return true;
    }
    case kKeyAltL: LockOut(door);
    case kKeyAltZ: {
      Doing doing(door, "sending a file");
      SendFilePrompt(door);
      return false;  // the key then goes on to the wait
    }
    default: break;
  }
  return shift_held && HandleShiftedKey(door, key);
}

}  // namespace tallyon

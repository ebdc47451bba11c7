// The sysop's keys from the door's own keyboard and from every attached console, as
// one keyboard: the door's own keys first. One descriptor wakes the waits for all.
#pragma once

#include "platform/keyboard.h"

namespace tallyon {

class ConsoleHub;

class SharedKeyboard final : public Keyboard {
 public:
  SharedKeyboard(Keyboard& own, ConsoleHub& hub) : own_(own), hub_(hub) {}

  bool KeyWaiting() override;
  LocalKey ReadKey() override;
  // Ended when the door's own keyboard has and no console is attached (one may
  // still attach: the waits go on watching the socket).
  bool AtEnd() const override;
  int PollFd() const override;
  // Also when the hub drops an idle connection, so that the waits wake for that.
  int PendingTimeoutMs() const override;
  bool BreakTyped() override;
  // The door's own keyboard is handed over only for a shell that runs on it.
  void Suspend() override;
  void Resume() override;

 private:
  // Keeps the hub watching the door's own keyboard while it has one.
  void Sync();

  Keyboard& own_;
  ConsoleHub& hub_;
  int watched_ = -1;
  bool own_suspended_ = false;
};

}  // namespace tallyon

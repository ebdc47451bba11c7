#include "console/shared_keyboard.h"

#include "console/console_hub.h"
#include "platform/fd_wait.h"

namespace tallyon {

void SharedKeyboard::Sync() {
  const int fd = own_.PollFd();
  if (fd == watched_) return;
  hub_.Unwatch(watched_);
  hub_.Watch(fd);
  watched_ = fd;
}

bool SharedKeyboard::KeyWaiting() {
  const bool own = own_.KeyWaiting();
  Sync();
  return own || hub_.KeyWaiting();
}

LocalKey SharedKeyboard::ReadKey() {
  while (true) {
    if (own_.KeyWaiting()) {
      hub_.SetLastKeySource(0);
      return own_.ReadKey();
    }
    Sync();
    if (hub_.KeyWaiting()) return hub_.ReadKey();
    if (AtEnd()) return LocalKey{};
    const int fd = PollFd();
    if (fd < 0) return own_.ReadKey();
    WaitForFd(fd, POLLIN, PendingTimeoutMs());
  }
}

bool SharedKeyboard::AtEnd() const { return own_.AtEnd() && !hub_.AnyAttached(); }

int SharedKeyboard::PollFd() const {
  const int hub = hub_.PollFd();
  return hub >= 0 ? hub : own_.PollFd();
}

int SharedKeyboard::PendingTimeoutMs() const {
  const int own = own_.PendingTimeoutMs();
  const int consoles = hub_.PendingTimeoutMs();
  if (own < 0) return consoles;
  if (consoles < 0) return own;
  return own < consoles ? own : consoles;
}

bool SharedKeyboard::BreakTyped() { return own_.BreakTyped() || hub_.BreakTyped(); }

void SharedKeyboard::Suspend() {
  own_suspended_ = hub_.LastKeySource() == 0;
  if (own_suspended_) own_.Suspend();
}

void SharedKeyboard::Resume() {
  if (own_suspended_) own_.Resume();
  own_suspended_ = false;
}

}  // namespace tallyon

#include "platform/terminal_keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>

#include "platform/clock.h"
#include "platform/fd_wait.h"
#include "platform/key_decoder.h"

namespace tallyon {
namespace {

constexpr std::size_t kByteBufferSize = 256;
constexpr std::size_t kKeyQueueSize = 64;

// The terminals a keyboard put into raw mode, with the modes they had, so that any
// way of ending can give them back (kept at file scope for RestoreKeyboardModes).
struct SavedModes {
  int fd = -1;
  termios modes{};
  bool active = false;
};
std::array<SavedModes, 4> g_saved_modes;

void RestoreEntry(SavedModes& entry) {
  if (!entry.active) return;
  tcsetattr(entry.fd, TCSANOW, &entry.modes);
  entry.active = false;
}

// No echo, no line editing, no signals (Ctrl-C arrives as byte 3), no CR/LF or
// flow-control translation of input. Output modes are the screen's business.
void EnterRawMode(int fd) {
  termios modes{};
  if (!isatty(fd) || tcgetattr(fd, &modes) != 0) return;
  SavedModes* slot = nullptr;
  for (SavedModes& entry : g_saved_modes) {
    if (entry.active && entry.fd == fd) return;  // already raw; keep the first modes
    if (!entry.active && slot == nullptr) slot = &entry;
  }
  if (slot == nullptr) return;
  termios raw = modes;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IXON | IXOFF);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return;
  *slot = SavedModes{fd, modes, true};
}

void LeaveRawMode(int fd) {
  for (SavedModes& entry : g_saved_modes) {
    if (entry.active && entry.fd == fd) RestoreEntry(entry);
  }
}

// Keys from a descriptor, read without blocking into a small buffer and decoded as
// whole keys arrive.
class TerminalKeyboard final : public Keyboard {
 public:
  TerminalKeyboard(int fd, Clock& clock) : fd_(fd), clock_(clock), ended_(fd < 0) {
    if (fd_ >= 0) EnterRawMode(fd_);
  }
  ~TerminalKeyboard() override {
    if (fd_ >= 0) LeaveRawMode(fd_);
  }
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  bool KeyWaiting() override {
    // A sequence whose time has run out is decided on the bytes it had, before any
    // later byte can join it (ESC, a pause, then "x" is ESC and "x", not Alt-X).
    Decode();
    Fill();
    Decode();
    return !keys_.empty();
  }

  LocalKey ReadKey() override {
    while (!KeyWaiting()) {
      if (AtEnd()) return LocalKey{};
      WaitForFd(fd_, POLLIN, PendingTimeoutMs());
    }
    LocalKey key = keys_.front();
    keys_.pop_front();
    return key;
  }

  bool BreakTyped() override {
    KeyWaiting();
    return std::any_of(keys_.begin(), keys_.end(),
                       [](const LocalKey& key) { return key.ch == kCtrlBreakKey; });
  }

  void Suspend() override {
    if (fd_ >= 0) LeaveRawMode(fd_);
  }
  void Resume() override {
    if (fd_ >= 0) EnterRawMode(fd_);
  }

  bool AtEnd() const override { return ended_ && keys_.empty() && size_ == 0; }
  int PollFd() const override { return ended_ ? -1 : fd_; }

  int PendingTimeoutMs() const override {
    if (size_ == 0 || pending_since_ < 0) return -1;
    std::int64_t left = kLoneEscMs - (clock_.Millis() - pending_since_);
    return left > 0 ? static_cast<int>(left) : 0;
  }

 private:
  // Reads what the descriptor has now, as far as the buffer has room; notices the
  // end of input as soon as the last bytes have been read.
  void Fill() {
    while (!ended_ && size_ < buffer_.size() && keys_.size() < kKeyQueueSize) {
      const short ready = WaitForFd(fd_, POLLIN, 0);
      if (ready == 0) return;
      if (ready & POLLNVAL) {
        ended_ = true;
        return;
      }
      ssize_t n = ::read(fd_, buffer_.data() + size_, buffer_.size() - size_);
      if (n > 0) {
        size_ += static_cast<std::size_t>(n);
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        ended_ = true;  // end of input, or a terminal that has gone
      } else {
        return;
      }
    }
  }

  // Turns the whole keys at the front of the buffer into keys; a partial sequence
  // waits for its rest until the lone-ESC time has passed or the input has ended.
  void Decode() {
    while (size_ > 0 && keys_.size() < kKeyQueueSize) {
      bool complete = ended_ || (pending_since_ >= 0 && clock_.Millis() - pending_since_ >= kLoneEscMs);
      DecodeResult r = DecodeKey(std::span<const std::uint8_t>(buffer_.data(), size_), complete);
      if (r.status == DecodeStatus::kIncomplete) {
        if (pending_since_ < 0) pending_since_ = clock_.Millis();
        return;
      }
      std::size_t used = r.used == 0 ? 1 : (r.used > size_ ? size_ : r.used);
      std::memmove(buffer_.data(), buffer_.data() + used, size_ - used);
      size_ -= used;
      pending_since_ = -1;
      if (r.status == DecodeStatus::kKey) keys_.push_back(r.key);
    }
  }

  int fd_;
  Clock& clock_;
  bool ended_;
  std::array<std::uint8_t, kByteBufferSize> buffer_{};
  std::size_t size_ = 0;
  std::deque<LocalKey> keys_;
  std::int64_t pending_since_ = -1;  // when the partial sequence in the buffer began
};

}  // namespace

std::unique_ptr<Keyboard> MakeLocalKeyboard(int fd, Clock& clock) {
  return std::make_unique<TerminalKeyboard>(fd, clock);
}

void RestoreKeyboardModes() {
  for (SavedModes& entry : g_saved_modes) RestoreEntry(entry);
}

}  // namespace tallyon

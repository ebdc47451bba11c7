#include "console/console_hub.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "console/local_console.h"
#include "platform/console_protocol.h"
#include "platform/key_decoder.h"
#include "platform/signals.h"

namespace tallyon {
namespace {

// Frames closer together than this go to a console together.
constexpr std::int64_t kFrameMs = 10;
// How long the rest of a key sequence may take after its ESC.
constexpr std::int64_t kLoneEscMs = 50;
constexpr std::size_t kMaxKeyBytes = 256;
constexpr std::size_t kMaxKeys = 64;
constexpr std::size_t kMaxConsoles = 16;
// How long the end of the door waits for consoles to take their last screen.
constexpr std::int64_t kFinishMs = 1000;
// How long a console has to take the screen before its shell starts.
constexpr std::int64_t kShellHandOverMs = 2000;
constexpr std::uint64_t kListenTag = 0;
constexpr std::uint64_t kWatchTag = ~std::uint64_t{0};

void SendLine(int fd, std::string_view line) {
  (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

struct ConsoleHub::Console {
  enum class State { kGreeted, kAttached, kClosing };
  int id = 0;
  int fd = -1;
  State state = State::kGreeted;
  bool dead = false;
  std::string in, out;
  bool want_output = false;
  TerminalShape shape;
  ScreenRenderer renderer;
  bool owed = false;
  bool bell = false;
  std::int64_t last_frame = -kFrameMs;
  std::string key_bytes;
  std::int64_t pending_since = -1;
  std::deque<LocalKey> keys;
  bool shell_done = false;
};

ConsoleHub::ConsoleHub(Clock& clock) : clock_(clock) {}

ConsoleHub::~ConsoleHub() {
  for (auto& con : consoles_) ::close(con->fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  RemoveConsoleSocket();
}

bool ConsoleHub::Listen(int node, const ConsoleNames& names, Describe describe, std::string* why) {
  ConsoleAccess access;
  if (!ConsoleAccessFromEnv(access, names, why)) return false;
  const std::string dir = ConsoleDirectory(names);
  if (!PrepareConsoleDirectory(dir, access, why)) return false;
  std::string path;
  const int fd = ListenConsoleSocket(dir, node, access, path, why);
  if (fd < 0) return false;
  path_ = path;
  RemoveConsoleSocketAtEnd(path);
  ListenOn(fd, access, std::move(describe));
  return true;
}

void ConsoleHub::ListenOn(int listen_fd, const ConsoleAccess& access, Describe describe) {
  if (epoll_fd_ < 0) epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  listen_fd_ = listen_fd;
  access_ = access;
  describe_ = std::move(describe);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenTag;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
}

void ConsoleHub::Watch(int fd) {
  if (fd < 0) return;
  if (epoll_fd_ < 0) epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWatchTag;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
}

void ConsoleHub::Unwatch(int fd) {
  if (fd >= 0 && epoll_fd_ >= 0) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

void ConsoleHub::Pump() {
  if (listen_fd_ < 0) return;
  std::array<epoll_event, 32> events;
  const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 0);
  for (int i = 0; i < n; ++i) {
    const std::uint64_t tag = events[static_cast<std::size_t>(i)].data.u64;
    if (tag == kListenTag) {
      Accept();
    } else if (tag != kWatchTag) {
      Console* con = Find(static_cast<int>(tag));
      if (con == nullptr || con->dead) continue;
      const std::uint32_t what = events[static_cast<std::size_t>(i)].events;
      if ((what & EPOLLOUT) != 0) Flush(*con);
      if (!con->dead && (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) ReadFrom(*con);
    }
  }
  for (auto& con : consoles_) {
    if (!con->dead && con->state == Console::State::kAttached && con->owed) Offer(*con);
  }
  Sweep();
}

void ConsoleHub::Accept() {
  while (true) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string refusal;
    if (!PeerMayAttach(fd, access_, &refusal)) {
      SendLine(fd, refusal);
      ::close(fd);
      continue;
    }
    if (consoles_.size() >= kMaxConsoles) {
      SendLine(fd, "tallyon: console refused: " + std::to_string(kMaxConsoles) +
                       " consoles are attached already\n");
      ::close(fd);
      continue;
    }
    auto con = std::make_unique<Console>();
    con->id = next_id_++;
    con->fd = fd;
    con->out = std::string(kConsoleGreeting);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = static_cast<std::uint64_t>(con->id);
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
    Console& added = *con;
    consoles_.push_back(std::move(con));
    Flush(added);
  }
}

void ConsoleHub::ReadFrom(Console& con) {
  char buffer[4096];
  while (!con.dead) {
    const ssize_t n = ::recv(con.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      con.in.append(buffer, static_cast<std::size_t>(n));
      ConsoleMessage type;
      std::string payload;
      TakeStatus status;
      while (!con.dead && (status = TakeConsoleMessage(con.in, type, payload)) == TakeStatus::kMessage) {
        Handle(con, static_cast<char>(type), payload);
      }
      if (status == TakeStatus::kBroken) Drop(con);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      Drop(con);  // the console went away, maybe in the middle of a frame: it is forgotten
    } else if (errno != EINTR) {
      return;
    }
  }
}

void ConsoleHub::Handle(Console& con, char type, const std::string& payload) {
  const bool attached = con.state == Console::State::kAttached;
  switch (static_cast<ConsoleMessage>(type)) {
    case ConsoleMessage::kAttach:
    case ConsoleMessage::kSize: {
      if (con.state == Console::State::kClosing) return;
      TerminalShape shape;
      if (!ReadTerminalSize(payload, shape.rows, shape.columns, shape.mono)) return;
      con.shape = shape;
      if (!attached) con.renderer.Forget();
      con.state = Console::State::kAttached;
      con.owed = true;
      Offer(con);
      return;
    }
    case ConsoleMessage::kKeys:
      if (!attached) return;
      for (char c : payload) {
        if (con.key_bytes.size() < kMaxKeyBytes) con.key_bytes.push_back(c);
      }
      Decode(con);
      return;
    case ConsoleMessage::kQuery:
      if (con.state != Console::State::kGreeted) return;
      AppendConsoleMessage(con.out, ConsoleMessage::kInfo, describe_ ? describe_() : "{}");
      con.state = Console::State::kClosing;
      Flush(con);
      return;
    case ConsoleMessage::kShellDone:
      con.shell_done = true;
      return;
    default:
      return;  // the door's own messages mean nothing coming from a console
  }
}

// Turns the whole keys at the front of the console's bytes into keys; a partial
// sequence waits for its rest until the lone-ESC time has passed.
void ConsoleHub::Decode(Console& con) {
  while (!con.key_bytes.empty() && con.keys.size() < kMaxKeys) {
    const bool complete = con.pending_since >= 0 && Now() - con.pending_since >= kLoneEscMs;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(con.key_bytes.data());
    DecodeResult r = DecodeKey(std::span<const std::uint8_t>(bytes, con.key_bytes.size()), complete);
    if (r.status == DecodeStatus::kIncomplete) {
      if (con.pending_since < 0) con.pending_since = Now();
      return;
    }
    con.key_bytes.erase(0, std::clamp<std::size_t>(r.used, 1, con.key_bytes.size()));
    con.pending_since = -1;
    if (r.status == DecodeStatus::kKey) con.keys.push_back(r.key);
  }
}

bool ConsoleHub::AnyAttached() const {
  return std::any_of(consoles_.begin(), consoles_.end(), [](const auto& con) {
    return !con->dead && con->state == Console::State::kAttached;
  });
}

bool ConsoleHub::Attached(int id) const {
  const Console* con = Find(id);
  return con != nullptr && !con->dead && con->state == Console::State::kAttached;
}

bool ConsoleHub::KeyWaiting() {
  Pump();
  for (auto& con : consoles_) {
    if (!con->keys.empty()) return true;
    if (!con->key_bytes.empty()) {
      Decode(*con);
      if (!con->keys.empty()) return true;
    }
  }
  return false;
}

LocalKey ConsoleHub::ReadKey() {
  for (auto& con : consoles_) {
    if (con->keys.empty()) continue;
    LocalKey key = con->keys.front();
    con->keys.pop_front();
    last_source_ = con->id;
    return key;
  }
  return LocalKey{};
}

bool ConsoleHub::BreakTyped() {
  KeyWaiting();
  for (auto& con : consoles_) {
    for (const LocalKey& key : con->keys) {
      if (key.ch == kCtrlBreakKey) return true;
    }
  }
  return false;
}

int ConsoleHub::PendingTimeoutMs() const {
  int soonest = -1;
  for (const auto& con : consoles_) {
    if (con->key_bytes.empty() || con->pending_since < 0) continue;
    const std::int64_t left = std::max<std::int64_t>(0, kLoneEscMs - (Now() - con->pending_since));
    if (soonest < 0 || left < soonest) soonest = static_cast<int>(left);
  }
  return soonest;
}

void ConsoleHub::Present(const LocalConsole& c) {
  last_grid_ = &c;
  for (auto& con : consoles_) {
    if (!con->dead && con->state == Console::State::kAttached) Offer(*con);
  }
  Sweep();
}

// A frame for the console when it has taken the last one and the frame interval has
// passed; otherwise it is owed one, the difference between what it shows and the
// grid when it can take it.
void ConsoleHub::Offer(Console& con) {
  con.owed = true;
  if (last_grid_ == nullptr || !con.out.empty()) return;
  const std::int64_t now = Now();
  if (now - con.last_frame < kFrameMs) return;
  std::string frame;
  con.renderer.Render(*last_grid_, con.shape, frame);
  if (con.bell) frame.push_back('\a');
  con.bell = false;
  con.owed = false;
  if (frame.empty()) return;
  AppendConsoleMessage(con.out, ConsoleMessage::kScreen, frame);
  con.last_frame = now;
  Flush(con);
}

int ConsoleHub::RedrawDueMs() const {
  int soonest = -1;
  for (const auto& con : consoles_) {
    if (con->dead || !con->owed || !con->out.empty() || con->state != Console::State::kAttached) continue;
    const std::int64_t left = std::max<std::int64_t>(0, kFrameMs - (Now() - con->last_frame));
    if (soonest < 0 || left < soonest) soonest = static_cast<int>(left);
  }
  return soonest;
}

void ConsoleHub::Bell() {
  for (auto& con : consoles_) {
    if (con->dead || con->state != Console::State::kAttached) continue;
    con->bell = true;
    con->last_frame = -kFrameMs;  // the bell is not held back
    Offer(*con);
  }
  Sweep();
}

void ConsoleHub::Flush(Console& con) {
  while (!con.out.empty()) {
    const ssize_t n = ::send(con.fd, con.out.data(), con.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      con.out.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WantOutput(con, true);
      return;
    } else {
      Drop(con);
      return;
    }
  }
  WantOutput(con, false);
  if (con.state == Console::State::kClosing) Drop(con);
}

// Waits until the console has taken everything queued for it, up to `deadline`.
bool ConsoleHub::FlushWithin(Console& con, std::int64_t deadline) {
  Flush(con);
  while (!con.dead && !con.out.empty()) {
    const std::int64_t left = deadline - Now();
    if (left <= 0) return false;
    pollfd p{con.fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left));
    Flush(con);
  }
  return !con.dead;
}

void ConsoleHub::WantOutput(Console& con, bool want) {
  if (con.want_output == want || con.dead) return;
  con.want_output = want;
  epoll_event ev{};
  ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
  ev.data.u64 = static_cast<std::uint64_t>(con.id);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, con.fd, &ev);
}

void ConsoleHub::Drop(Console& con) {
  if (con.dead) return;
  con.dead = true;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, con.fd, nullptr);
  ::close(con.fd);
  con.fd = -1;
}

void ConsoleHub::Sweep() {
  consoles_.erase(std::remove_if(consoles_.begin(), consoles_.end(),
                                 [](const auto& con) { return con->dead && con->keys.empty(); }),
                  consoles_.end());
}

ConsoleHub::Console* ConsoleHub::Find(int id) const {
  for (const auto& con : consoles_) {
    if (con->id == id) return con.get();
  }
  return nullptr;
}

void ConsoleHub::Finish(int level) {
  if (listen_fd_ < 0) return;
  Pump();
  const std::int64_t deadline = Now() + kFinishMs;
  for (auto& con : consoles_) {
    if (con->dead || con->state != Console::State::kAttached) continue;
    if (!FlushWithin(*con, deadline)) continue;
    std::string frame;
    if (last_grid_ != nullptr) con->renderer.Render(*last_grid_, con->shape, frame);
    con->renderer.Leave(frame);
    AppendConsoleMessage(con->out, ConsoleMessage::kScreen, frame);
    AppendConsoleMessage(con->out, ConsoleMessage::kEnd, std::to_string(level));
    FlushWithin(*con, deadline);
  }
  for (auto& con : consoles_) Drop(*con);
  consoles_.clear();
  ::close(listen_fd_);
  listen_fd_ = -1;
  RemoveConsoleSocket();
}

bool ConsoleHub::RunShellOn(int id, const std::vector<std::string>& settings) {
  Console* con = Find(id);
  if (con == nullptr || con->dead || con->state != Console::State::kAttached) return false;
  const std::int64_t deadline = Now() + kShellHandOverMs;
  if (!FlushWithin(*con, deadline)) return false;
  // The console's terminal as a shell expects it, then the shell's settings.
  std::string frame;
  if (last_grid_ != nullptr) con->renderer.Render(*last_grid_, con->shape, frame);
  con->renderer.Leave(frame);
  AppendConsoleMessage(con->out, ConsoleMessage::kScreen, frame);
  std::string list;
  for (const std::string& s : settings) {
    list += s;
    list.push_back('\0');
  }
  AppendConsoleMessage(con->out, ConsoleMessage::kShell, list);
  con->shell_done = false;
  if (!FlushWithin(*con, deadline)) return false;
  // The door waits as it waits for a shell of its own; a signal that ends the door
  // stops the wait (the console's shell is the sysop's own process).
  while (!con->dead && !con->shell_done && PendingSignalEnd() == SignalEnd::kNone) {
    pollfd fds[2] = {{con->fd, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
    ::poll(fds, 2, -1);
    ReadFrom(*con);
  }
  if (!con->dead) {
    con->renderer.Forget();  // the shell had the terminal: everything is drawn again
    con->owed = true;
    con->keys.clear();
    con->key_bytes.clear();
  }
  Sweep();
  return true;
}

}  // namespace tallyon

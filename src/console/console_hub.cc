#include "console/console_hub.h"

#include <algorithm>
#include <span>

#include "console/grid_sender.h"
#include "console/local_console.h"
#include "platform/console_protocol.h"
#include "platform/key_decoder.h"
#include "platform/signals.h"

namespace tallyon {
namespace {

// Frames closer together than this go to a console together.
constexpr std::int64_t kFrameMs = 10;
constexpr std::size_t kMaxKeyBytes = 256;
constexpr std::size_t kMaxKeys = 64;
// How long the end of the door waits for consoles to take their last screen.
constexpr std::int64_t kFinishMs = 1000;
// How long a console has to take the screen before its shell starts.
constexpr std::int64_t kShellHandOverMs = 2000;
// The bytes of messages one look takes from a console at most.
constexpr std::size_t kTakenPerPump = 1 << 16;

int Remaining(std::int64_t deadline, std::int64_t now) {
  return static_cast<int>(std::max<std::int64_t>(0, deadline - now));
}

}  // namespace

struct ConsoleHub::Console {
  // kGreeted: neither attached nor asked yet; kClosing: answered, goes once it has
  // taken the answer.
  enum class State { kGreeted, kAttached, kClosing };
  int id = 0;
  std::unique_ptr<ConsoleConnection> link;
  State state = State::kGreeted;
  std::int64_t since = 0;
  GridSender sender;
  bool owed = false;
  bool bell = false;
  std::int64_t last_frame = -kFrameMs;
  std::string key_bytes;
  std::int64_t pending_since = -1;
  std::deque<LocalKey> keys;
  bool shell_done = false;
  bool more = false;     // the last look stopped at its share: more may be waiting
  bool dropped = false;  // it sent what no console sends: gone at the next sweep

  bool Live() const { return !dropped && !link->Gone(); }
  bool Attached() const { return Live() && state == State::kAttached; }
};

ConsoleHub::ConsoleHub(Clock& clock) : clock_(clock) {}

ConsoleHub::~ConsoleHub() {
  consoles_.clear();  // the connections go before their listener
  listener_.reset();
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
  ListenOn(MakeConsoleListener(fd, access), std::move(describe));
  return true;
}

void ConsoleHub::ListenOn(std::unique_ptr<ConsoleListener> listener, Describe describe) {
  consoles_.clear();
  listener_ = std::move(listener);
  describe_ = std::move(describe);
  for (int fd : watched_) listener_->Watch(fd);  // asked for before the door listened
}

void ConsoleHub::Watch(int fd) {
  if (fd < 0) return;
  watched_.push_back(fd);
  if (listener_ != nullptr) listener_->Watch(fd);
}

void ConsoleHub::Unwatch(int fd) {
  if (fd < 0) return;
  std::erase(watched_, fd);
  if (listener_ != nullptr) listener_->Unwatch(fd);
}

void ConsoleHub::Pump() {
  if (listener_ == nullptr) return;
  listener_->Poll();
  Accept();
  for (auto& con : consoles_) {
    if (!con->Live()) continue;
    con->link->Flush();
    Take(*con);
    if (con->state == Console::State::kClosing && con->link->Queued() == 0) {
      con.reset();
    }
  }
  std::erase(consoles_, nullptr);
  DropIdle();
  for (auto& con : consoles_) {
    if (con->Attached() && con->owed) Offer(*con);
  }
  Sweep();
}

// At most kMaxConsoles connections at one look: peers that never stop connecting
// have the door back between them for the caller (the rest wait in the socket's
// backlog, which keeps the door's wait awake).
void ConsoleHub::Accept() {
  for (std::size_t accepted = 0; accepted < kMaxConsoles; ++accepted) {
    std::unique_ptr<ConsoleConnection> link = listener_->Accept();
    if (link == nullptr) return;
    if (consoles_.size() >= kMaxConsoles) {
      // The oldest connection that has not attached or asked makes room; with every
      // slot a console's, the newcomer is told so.
      auto idle = std::find_if(consoles_.begin(), consoles_.end(),
                               [](const auto& con) { return con->state == Console::State::kGreeted; });
      if (idle == consoles_.end()) {
        link->Send("tallyon: console refused: " + std::to_string(kMaxConsoles) +
                   " consoles are attached already\n");
        continue;
      }
      consoles_.erase(idle);
    }
    auto con = std::make_unique<Console>();
    con->id = next_id_++;
    con->link = std::move(link);
    con->since = Now();
    con->link->Send(kConsoleGreeting);
    consoles_.push_back(std::move(con));
  }
}

// What has arrived is taken in, also from a console whose messages count for nothing
// now, so that its socket does not keep waking the door; but no more than
// kTakenPerPump bytes at once, so that a console that never stops sending has the door
// back between its messages for the caller. The door's waits then end at once (what
// was read may not wake them), and the next look takes more.
void ConsoleHub::Take(Console& con) {
  ConsoleMessage type;
  std::string payload;
  std::size_t taken = 0;
  con.more = false;
  while (con.Live() && con.link->Take(type, payload) == TakeStatus::kMessage) {
    taken += kConsoleHeaderBytes + payload.size();
    Handle(con, type, payload);
    if (taken >= kTakenPerPump) {
      con.more = true;
      return;
    }
  }
}

void ConsoleHub::Handle(Console& con, ConsoleMessage type, const std::string& payload) {
  const bool bare = type == ConsoleMessage::kAttach || type == ConsoleMessage::kQuery || type == ConsoleMessage::kShellDone;
  if ((bare && !payload.empty()) || (!bare && type != ConsoleMessage::kKeys)) {
    con.dropped = true;  // a door's message, or one with what its kind never holds
    return;
  }
  switch (type) {
    case ConsoleMessage::kAttach:
      if (con.state != Console::State::kGreeted) return;
      con.state = Console::State::kAttached;
      con.owed = true;
      Offer(con);
      return;
    case ConsoleMessage::kKeys:
      if (con.state != Console::State::kAttached) return;
      con.key_bytes.append(payload, 0, kMaxKeyBytes - std::min(kMaxKeyBytes, con.key_bytes.size()));
      Decode(con);
      return;
    case ConsoleMessage::kQuery:
      if (con.state != Console::State::kGreeted) return;
      con.link->SendMessage(ConsoleMessage::kInfo, describe_ ? describe_() : "{}");
      con.state = Console::State::kClosing;
      return;
    default:  // kShellDone
      con.shell_done = true;
      return;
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

void ConsoleHub::DropIdle() {
  const std::int64_t now = Now();
  std::erase_if(consoles_, [now](const auto& con) {
    return con->state == Console::State::kGreeted && now - con->since >= kIdleDropMs;
  });
}

bool ConsoleHub::AnyAttached() const {
  return std::any_of(consoles_.begin(), consoles_.end(), [](const auto& con) { return con->Attached(); });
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
  auto consider = [&soonest](int left) {
    if (soonest < 0 || left < soonest) soonest = left;
  };
  const std::int64_t now = Now();
  for (const auto& con : consoles_) {
    if (con->more && con->Live()) consider(0);
    if (!con->key_bytes.empty() && con->pending_since >= 0) consider(Remaining(con->pending_since + kLoneEscMs, now));
    if (con->state == Console::State::kGreeted) consider(Remaining(con->since + kIdleDropMs, now));
  }
  return soonest;
}

void ConsoleHub::Present(const LocalConsole& c) {
  last_grid_ = &c;
  for (auto& con : consoles_) {
    if (con->Attached()) Offer(*con);
  }
  Sweep();
}

// A frame for the console when it has taken the last one and the frame interval has
// passed; otherwise it is owed one, the difference between what it has and the grid
// when it can take it.
void ConsoleHub::Offer(Console& con) {
  con.owed = true;
  if (last_grid_ == nullptr || con.link->Queued() != 0) return;
  const std::int64_t now = Now();
  if (now - con.last_frame < kFrameMs) return;
  std::string frame;
  const bool changed = con.sender.Update(*last_grid_, frame);
  if (con.bell) AppendConsoleMessage(frame, ConsoleMessage::kBell, "");
  con.bell = false;
  con.owed = false;
  if (frame.empty()) return;
  con.link->Send(frame);
  if (changed) con.last_frame = now;
}

int ConsoleHub::RedrawDueMs() const {
  int soonest = -1;
  for (const auto& con : consoles_) {
    if (!con->Attached() || !con->owed || con->link->Queued() != 0) continue;
    const int left = Remaining(con->last_frame + kFrameMs, Now());
    if (soonest < 0 || left < soonest) soonest = left;
  }
  return soonest;
}

void ConsoleHub::Bell() {
  for (auto& con : consoles_) {
    if (!con->Attached()) continue;
    con->bell = true;
    con->last_frame = -kFrameMs;  // the bell is not held back
    Offer(*con);
  }
  Sweep();
}

// Waits until the console has taken everything queued for it, up to `deadline`.
bool ConsoleHub::FlushWithin(Console& con, std::int64_t deadline) {
  con.link->Flush();
  while (con.Live() && con.link->Queued() != 0) {
    const std::int64_t now = Now();
    if (now >= deadline) return false;
    con.link->Wait(true, Remaining(deadline, now));
    con.link->Flush();
  }
  return con.Live();
}

void ConsoleHub::Sweep() {
  std::erase_if(consoles_, [](const auto& con) { return !con->Live() && con->keys.empty(); });
}

ConsoleHub::Console* ConsoleHub::Find(int id) const {
  for (const auto& con : consoles_) {
    if (con->id == id) return con.get();
  }
  return nullptr;
}

void ConsoleHub::Finish(int level) {
  if (listener_ == nullptr) return;
  Pump();
  const std::int64_t deadline = Now() + kFinishMs;
  for (auto& con : consoles_) {
    if (!con->Attached() || !FlushWithin(*con, deadline)) continue;
    std::string last;
    if (last_grid_ != nullptr) con->sender.Update(*last_grid_, last);
    AppendConsoleMessage(last, ConsoleMessage::kEnd, std::to_string(level));
    con->link->Send(last);
    FlushWithin(*con, deadline);
  }
  consoles_.clear();
  listener_.reset();
  RemoveConsoleSocket();
}

bool ConsoleHub::RunShellOn(int id) {
  Console* con = Find(id);
  if (con == nullptr || !con->Attached()) return false;
  const std::int64_t deadline = Now() + kShellHandOverMs;
  if (!FlushWithin(*con, deadline)) return false;
  // The console has the screen as it stands, then the request.
  std::string request;
  if (last_grid_ != nullptr) con->sender.Update(*last_grid_, request);
  AppendConsoleMessage(request, ConsoleMessage::kShell, "");
  con->link->Send(request);
  con->shell_done = false;
  if (!FlushWithin(*con, deadline)) return false;
  // The door waits as it waits for a shell of its own; a signal that ends the door
  // stops the wait (the console's shell is the sysop's own process).
  while (con->Live() && !con->shell_done && PendingSignalEnd() == SignalEnd::kNone) {
    con->link->Wait(false, -1);
    Take(*con);
  }
  if (con->Live()) {
    con->owed = true;
    con->keys.clear();
    con->key_bytes.clear();
    con->pending_since = -1;
  }
  Sweep();
  return true;
}

}  // namespace tallyon

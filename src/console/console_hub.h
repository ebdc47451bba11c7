// The consoles attached to this door over the node's console socket: each is sent the
// local screen's grid as cells (its own sender keeps what it has), and its keys count
// as the door's local keys. Nothing here blocks the door: a console that stops reading
// gets merged frames when it reads again, one that never stops sending (or peers that
// never stop connecting) is taken a share at each look, one that goes away is
// forgotten, and a connection that neither attaches nor asks within a few seconds is
// dropped, so that the slots stay for consoles. The sockets themselves are behind
// ConsoleListener and ConsoleConnection.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console_connection.h"
#include "platform/console_socket.h"
#include "platform/keyboard.h"

namespace tallyon {

class LocalConsole;

class ConsoleHub {
 public:
  // The JSON object that answers a query (--nodes).
  using Describe = std::function<std::string()>;

  // At most this many connections at once; a connection that has neither attached nor
  // asked after kIdleDropMs is dropped, and the oldest such one makes room for a new one.
  static constexpr std::size_t kMaxConsoles = 16;
  static constexpr std::int64_t kIdleDropMs = 5000;

  // The door's clock keeps the time of the frames, of the lone ESC and of the drops.
  explicit ConsoleHub(Clock& clock);
  ~ConsoleHub();
  ConsoleHub(const ConsoleHub&) = delete;
  ConsoleHub& operator=(const ConsoleHub&) = delete;

  // Offers the local screen on the node's socket in the directory `names` gives;
  // false (with why) when it cannot.
  bool Listen(int node, const ConsoleNames& names, Describe describe, std::string* why);
  // Takes consoles from a listener made elsewhere (tests).
  void ListenOn(std::unique_ptr<ConsoleListener> listener, Describe describe);
  bool Listening() const { return listener_ != nullptr; }
  const std::string& SocketPath() const { return path_; }

  // Readable when a console connects, sends or has room for more, or when a watched
  // descriptor is readable; -1 while not listening.
  int PollFd() const { return listener_ != nullptr ? listener_->PollFd() : -1; }
  // Another descriptor that should wake the waits on PollFd (the door's own keyboard).
  void Watch(int fd);
  void Unwatch(int fd);

  // Takes in what has arrived, writes what is owed and drops the idle. Never blocks.
  void Pump();
  bool AnyAttached() const;

  // Keys from the consoles, in the order of the consoles.
  bool KeyWaiting();
  LocalKey ReadKey();  // only after KeyWaiting() said true
  bool BreakTyped();
  // Milliseconds until time alone gives the hub something to do: a lone ESC to take
  // as it stands, or an idle connection to drop; 0 while a console has sent more than
  // one look takes; -1 for none.
  int PendingTimeoutMs() const;
  // Where the last key the door read came from: 0 its own keyboard, else a console.
  void SetLastKeySource(int id) { last_source_ = id; }
  int LastKeySource() const { return last_source_; }

  // Sends the grid to every console that can take a frame now.
  void Present(const LocalConsole& c);
  // Milliseconds until a console is owed a frame that only time holds back; -1 none.
  int RedrawDueMs() const;
  // The bell, after the frame that goes with it.
  void Bell();
  // The door's end: every console gets the last screen and the exit level (waiting a
  // moment at most for consoles that do not read), then the socket goes.
  void Finish(int level);

  // Asks console `id` to run the sysop's shell in its own process, on its terminal,
  // and waits until it says it is done, it goes away or a signal ends the door. The
  // console runs one only for an Alt-J typed there itself. False when that console is
  // not attached.
  bool RunShellOn(int id);

 private:
  struct Console;

  void Accept();
  void Take(Console& con);
  void Handle(Console& con, ConsoleMessage type, const std::string& payload);
  void Decode(Console& con);
  void Offer(Console& con);
  bool FlushWithin(Console& con, std::int64_t deadline);
  void DropIdle();
  void Sweep();
  Console* Find(int id) const;

  std::int64_t Now() const { return clock_.Millis(); }

  Clock& clock_;
  std::unique_ptr<ConsoleListener> listener_;
  std::vector<int> watched_;
  std::string path_;
  Describe describe_;
  std::vector<std::unique_ptr<Console>> consoles_;
  int next_id_ = 1;
  int last_source_ = 0;
  const LocalConsole* last_grid_ = nullptr;
};

}  // namespace tallyon

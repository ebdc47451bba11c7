// The consoles attached to this door over the node's console socket: each has its
// own renderer of the local screen, drawn through the same rules as the door's own
// terminal, and its keys count as the door's local keys. Nothing here blocks the
// door: a console that stops reading gets merged frames when it reads again, one that
// goes away is forgotten. One descriptor (PollFd) wakes the door's waits for all of
// them and for the door's own keyboard.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/screen_renderer.h"
#include "platform/clock.h"
#include "platform/console_socket.h"
#include "platform/keyboard.h"

namespace tallyon {

class LocalConsole;

class ConsoleHub {
 public:
  // The JSON object that answers a query (--nodes).
  using Describe = std::function<std::string()>;

  // The door's clock keeps the time of the frames and of the lone ESC.
  explicit ConsoleHub(Clock& clock);
  ~ConsoleHub();
  ConsoleHub(const ConsoleHub&) = delete;
  ConsoleHub& operator=(const ConsoleHub&) = delete;

  // Offers the local screen on the node's socket in the directory `names` gives;
  // false (with why) when it cannot.
  bool Listen(int node, const ConsoleNames& names, Describe describe, std::string* why);
  // Takes consoles from a listening socket made elsewhere (tests); the hub owns it.
  void ListenOn(int listen_fd, const ConsoleAccess& access, Describe describe);
  bool Listening() const { return listen_fd_ >= 0; }
  const std::string& SocketPath() const { return path_; }

  // Readable when a console connects, sends or has room for more, or when a watched
  // descriptor is readable; -1 while not listening.
  int PollFd() const { return listen_fd_ >= 0 ? epoll_fd_ : -1; }
  // Another descriptor that should wake the waits on PollFd (the door's own keyboard).
  void Watch(int fd);
  void Unwatch(int fd);

  // Takes in what has arrived and writes what is owed. Never blocks.
  void Pump();
  bool AnyAttached() const;
  bool Attached(int id) const;

  // Keys from the consoles, in the order of the consoles.
  bool KeyWaiting();
  LocalKey ReadKey();  // only after KeyWaiting() said true
  bool BreakTyped();
  int PendingTimeoutMs() const;
  // Where the last key the door read came from: 0 its own keyboard, else a console.
  void SetLastKeySource(int id) { last_source_ = id; }
  int LastKeySource() const { return last_source_; }

  // Draws the grid on every console that can take a frame now.
  void Present(const LocalConsole& c);
  // Milliseconds until a console is owed a frame that only time holds back; -1 none.
  int RedrawDueMs() const;
  // The bell, after the frame that goes with it.
  void Bell();
  // The door's end: every console gets the last screen and the exit level (waiting a
  // moment at most for consoles that do not read), then the socket goes.
  void Finish(int level);

  // Runs the sysop's shell in the process of console `id`, on its terminal, and waits
  // until it ends, the console goes away or a signal ends the door. False when that
  // console is not attached.
  bool RunShellOn(int id, const std::vector<std::string>& settings);

 private:
  struct Console;

  void Accept();
  void ReadFrom(Console& con);
  void Handle(Console& con, char type, const std::string& payload);
  void Decode(Console& con);
  void Offer(Console& con);
  void Flush(Console& con);
  bool FlushWithin(Console& con, std::int64_t deadline);
  void WantOutput(Console& con, bool want);
  void Drop(Console& con);
  void Sweep();
  Console* Find(int id) const;

  std::int64_t Now() const { return clock_.Millis(); }

  Clock& clock_;
  int epoll_fd_ = -1;
  int listen_fd_ = -1;
  std::string path_;
  ConsoleAccess access_;
  Describe describe_;
  std::vector<std::unique_ptr<Console>> consoles_;
  int next_id_ = 1;
  int last_source_ = 0;
  const LocalConsole* last_grid_ = nullptr;
};

}  // namespace tallyon

// The consoles' connections as the door holds them: the listening socket, one
// non-blocking connection per console with the messages framed both ways, and one
// descriptor that wakes the door's waits for all of them. The console hub speaks
// through these interfaces only, so that it runs on fakes in tests.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console_protocol.h"
#include "platform/console_socket.h"

namespace tallyon {

class ConsoleConnection {
 public:
  virtual ~ConsoleConnection() = default;
  // Queues bytes for the console (a line, or framed messages) and writes what the
  // socket takes now; never blocks.
  virtual void Send(std::string_view bytes) = 0;
  void SendMessage(ConsoleMessage type, std::string_view payload) {
    std::string framed;
    AppendConsoleMessage(framed, type, payload);
    Send(framed);
  }
  // Writes more of the queue when the socket has room; never blocks.
  virtual void Flush() = 0;
  // Bytes queued that the console has not taken yet.
  virtual std::size_t Queued() const = 0;
  // The next whole message from the console, reading what has arrived first: kNone
  // when there is none yet, kBroken once the console has gone or sent what is no
  // message (the connection is then of no more use).
  virtual TakeStatus Take(ConsoleMessage& type, std::string& payload) = 0;
  virtual bool Gone() const = 0;
  // Blocks until the console has sent something (`output` false) or can take more
  // (`output` true), it has gone, a signal has come, or `timeout_ms` has passed (-1:
  // no limit).
  virtual void Wait(bool output, int timeout_ms) = 0;
};

class ConsoleListener {
 public:
  virtual ~ConsoleListener() = default;
  // The next connection of a peer that may attach; null when none is waiting. A peer
  // that may not is told why in one line and closed here.
  virtual std::unique_ptr<ConsoleConnection> Accept() = 0;
  // Looks once at every connection for input and room (never blocks), so that the
  // connections' reads and writes after it touch only those that are ready.
  virtual void Poll() = 0;
  // Readable when a console connects, sends or has room it was waiting for, or when
  // a watched descriptor is readable.
  virtual int PollFd() const = 0;
  // Another descriptor that should wake the waits on PollFd (the door's own keyboard).
  virtual void Watch(int fd) = 0;
  virtual void Unwatch(int fd) = 0;
};

// Takes connections from a listening socket (non-blocking; the listener owns it),
// letting in the peers that `access` allows.
std::unique_ptr<ConsoleListener> MakeConsoleListener(int listen_fd, const ConsoleAccess& access);

}  // namespace tallyon

// In-memory stand-ins for the consoles' connections and their listener, so that the
// console hub runs without sockets: a test queues connections, plays the console's
// bytes in and reads what the hub sent.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/console_connection.h"

namespace tallyon::testing {

// The console's end of one fake connection; the hub holds the other.
struct FakeConsolePeer {
  std::string from_console;  // bytes the console has sent, not yet taken
  std::string to_console;    // bytes the hub sent that the console has taken
  std::string queued;        // bytes the hub sent that the console has not taken yet
  bool reading = true;       // false: the console takes nothing (a stopped one)
  bool gone = false;         // the console has closed
  bool closed_by_hub = false;
  // Called while the hub waits on this connection (for room when `output`, at most
  // `timeout_ms`, -1 for no limit): a test's console acts there, or time passes.
  std::function<void(bool output, int timeout_ms)> on_wait;
  // Called when the hub has read all the console sent: a console that sends more at
  // once acts there.
  std::function<void()> on_empty;
  // Frames a message from the console.
  void Send(ConsoleMessage type, std::string_view payload) { AppendConsoleMessage(from_console, type, payload); }
};

class FakeConsoleConnection final : public ConsoleConnection {
 public:
  explicit FakeConsoleConnection(std::shared_ptr<FakeConsolePeer> peer) : peer_(std::move(peer)) {}
  ~FakeConsoleConnection() override { peer_->closed_by_hub = true; }

  void Send(std::string_view bytes) override {
    if (Gone() || peer_->gone) return;
    peer_->queued.append(bytes);
    Flush();
  }
  void Flush() override {
    if (!peer_->reading || Gone()) return;
    peer_->to_console += peer_->queued;
    peer_->queued.clear();
  }
  std::size_t Queued() const override { return peer_->queued.size(); }
  TakeStatus Take(ConsoleMessage& type, std::string& payload) override {
    if (broken_) return TakeStatus::kBroken;
    TakeStatus status = TakeConsoleMessage(peer_->from_console, type, payload);
    if (status == TakeStatus::kNone && peer_->on_empty) {
      peer_->on_empty();
      status = TakeConsoleMessage(peer_->from_console, type, payload);
    }
    if (status == TakeStatus::kBroken || (status == TakeStatus::kNone && peer_->gone)) {
      broken_ = true;
      return TakeStatus::kBroken;
    }
    return status;
  }
  // As a socket's end: what the console sent before it went is still read.
  bool Gone() const override { return broken_; }
  void Wait(bool output, int timeout_ms) override {
    if (peer_->on_wait) peer_->on_wait(output, timeout_ms);
  }

 private:
  std::shared_ptr<FakeConsolePeer> peer_;
  bool broken_ = false;
};

class FakeConsoleListener final : public ConsoleListener {
 public:
  std::unique_ptr<ConsoleConnection> Accept() override {
    if (waiting_->empty()) return nullptr;
    auto peer = waiting_->front();
    waiting_->pop_front();
    return std::make_unique<FakeConsoleConnection>(peer);
  }
  void Poll() override {}
  int PollFd() const override { return -1; }
  void Watch(int fd) override { watched_->push_back(fd); }
  void Unwatch(int fd) override { std::erase(*watched_, fd); }

  // The consoles that have connected and not been taken yet (FakeConsoleDoorway's).
  std::shared_ptr<std::deque<std::shared_ptr<FakeConsolePeer>>> waiting_ =
      std::make_shared<std::deque<std::shared_ptr<FakeConsolePeer>>>();
  // The descriptors that wake the waits besides the consoles.
  std::shared_ptr<std::vector<int>> watched_ = std::make_shared<std::vector<int>>();
};

// A listener for the hub whose connections a test makes through `connect`.
class FakeConsoleDoorway {
 public:
  std::unique_ptr<ConsoleListener> Listener() {
    auto listener = std::make_unique<FakeConsoleListener>();
    listener->waiting_ = waiting_;
    listener->watched_ = watched_;
    return listener;
  }
  const std::vector<int>& Watched() const { return *watched_; }
  // Connections the hub has not taken yet.
  std::size_t Waiting() const { return waiting_->size(); }
  std::shared_ptr<FakeConsolePeer> Connect() {
    auto peer = std::make_shared<FakeConsolePeer>();
    waiting_->push_back(peer);
    return peer;
  }

 private:
  std::shared_ptr<std::deque<std::shared_ptr<FakeConsolePeer>>> waiting_ =
      std::make_shared<std::deque<std::shared_ptr<FakeConsolePeer>>>();
  std::shared_ptr<std::vector<int>> watched_ = std::make_shared<std::vector<int>>();
};

}  // namespace tallyon::testing

#include "platform/console_connection.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/fd_wait.h"

namespace tallyon {
namespace {

// What one read takes in at most; a message is read whole before the next is looked at.
constexpr std::size_t kReadBytes = 4096;

class SocketConnection;

// The epoll set's record of what a descriptor stands for.
struct Registration {
  SocketConnection* connection = nullptr;  // null: the listening socket or a watched one
  bool listening = false;
};

class SocketConnection final : public ConsoleConnection {
 public:
  SocketConnection(int fd, int epoll_fd) : fd_(fd), epoll_fd_(epoll_fd) {
    registration_.connection = this;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &registration_;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd_, &ev);
  }
  ~SocketConnection() override { Close(); }

  void Send(std::string_view bytes) override {
    if (gone_) return;
    out_.append(bytes);
    writable_ = true;
    Flush();
  }

  void Flush() override {
    while (!gone_ && writable_ && !out_.empty()) {
      const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        out_.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        writable_ = false;
      } else {
        Close();
      }
    }
    WantOutput(!out_.empty());
  }

  std::size_t Queued() const override { return out_.size(); }

  TakeStatus Take(ConsoleMessage& type, std::string& payload) override {
    while (!gone_) {
      const TakeStatus status = TakeConsoleMessage(in_, type, payload);
      if (status == TakeStatus::kBroken) Close();
      if (status != TakeStatus::kNone) return status;
      if (!readable_) return TakeStatus::kNone;
      char buffer[kReadBytes];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        in_.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        readable_ = false;
      } else {
        Close();  // gone, maybe in the middle of a message: it is forgotten
      }
    }
    return TakeStatus::kBroken;
  }

  bool Gone() const override { return gone_; }

  void Wait(bool output, int timeout_ms) override {
    if (gone_) return;
    const short ready = WaitForFd(fd_, static_cast<short>(output ? POLLOUT : POLLIN), timeout_ms,
                                  SignalWake::kWatched);
    if ((ready & (POLLIN | POLLHUP | POLLERR)) != 0) readable_ = true;
    if ((ready & (POLLOUT | POLLHUP | POLLERR)) != 0) writable_ = true;
  }

  // What the listener's look found.
  void MarkReady(std::uint32_t events) {
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) readable_ = true;
    if ((events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0) writable_ = true;
  }

 private:
  void WantOutput(bool want) {
    if (gone_ || want == want_output_) return;
    want_output_ = want;
    epoll_event ev{};
    ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
    ev.data.ptr = &registration_;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd_, &ev);
  }

  void Close() {
    if (fd_ < 0) return;
    gone_ = true;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd_, nullptr);
    ::close(fd_);
    fd_ = -1;
    out_.clear();
  }

  int fd_;
  int epoll_fd_;
  Registration registration_;
  std::string in_, out_;
  bool gone_ = false;
  bool readable_ = true;  // until a read finds nothing
  bool writable_ = true;
  bool want_output_ = false;
};

class SocketListener final : public ConsoleListener {
 public:
  SocketListener(int listen_fd, const ConsoleAccess& access)
      : listen_fd_(listen_fd), epoll_fd_(::epoll_create1(EPOLL_CLOEXEC)), access_(access) {
    listening_.listening = true;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &listening_;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
  }
  // The connections it made must be gone before it (the hub holds both).
  ~SocketListener() override {
    ::close(listen_fd_);
    ::close(epoll_fd_);
  }

  std::unique_ptr<ConsoleConnection> Accept() override {
    while (connecting_) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0 && errno == EINTR) continue;
      if (fd < 0) break;
      std::string refusal;
      if (PeerMayAttach(fd, access_, &refusal)) return std::make_unique<SocketConnection>(fd, epoll_fd_);
      (void)::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
    }
    connecting_ = false;
    return nullptr;
  }

  void Poll() override {
    // More than the consoles, the listening socket and a keyboard: one look sees all.
    std::array<epoll_event, 64> events;
    const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 0);
    for (int i = 0; i < n; ++i) {
      const epoll_event& e = events[static_cast<std::size_t>(i)];
      auto* r = static_cast<Registration*>(e.data.ptr);
      if (r == nullptr) continue;
      if (r->listening) connecting_ = true;
      if (r->connection != nullptr) r->connection->MarkReady(e.events);
    }
  }

  int PollFd() const override { return epoll_fd_; }

  void Watch(int fd) override {
    if (fd < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
  }
  void Unwatch(int fd) override {
    if (fd >= 0) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  }

 private:
  int listen_fd_;
  int epoll_fd_;
  ConsoleAccess access_;
  Registration listening_;
  bool connecting_ = true;  // until an accept finds nobody
};

}  // namespace

std::unique_ptr<ConsoleListener> MakeConsoleListener(int listen_fd, const ConsoleAccess& access) {
  return std::make_unique<SocketListener>(listen_fd, access);
}

}  // namespace tallyon

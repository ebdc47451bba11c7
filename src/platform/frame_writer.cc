#include "platform/frame_writer.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_wait.h"

namespace tallyon {

bool WriteAll(int fd, std::string_view bytes, int give_up_ms) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The frame writer's own thread writes here too: it leaves the wake pipe alone.
      const short ready = WaitForFd(fd, POLLOUT, give_up_ms < 0 ? 1000 : give_up_ms);
      if (ready == 0 && give_up_ms >= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

FrameWriter::FrameWriter(int fd, std::chrono::milliseconds interval)
    : fd_(fd), interval_(interval) {}

FrameWriter::~FrameWriter() { Stop(); }

void FrameWriter::Start() {
  // The thread takes no signals: they stay with the door's own thread, whose waits
  // they must interrupt.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void FrameWriter::Submit(std::string_view bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dead_) return;
    pending_.append(bytes);
    if (!thread_.joinable()) Start();
  }
  wake_.notify_one();
}

void FrameWriter::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable()) return;
  hurry_ = true;
  wake_.notify_one();
  idle_.wait(lock, [this] { return (pending_.empty() && !writing_) || dead_; });
  hurry_ = false;
}

void FrameWriter::Stop() {
  Drain();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool FrameWriter::Dead() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dead_;
}

bool FrameWriter::Busy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !dead_ && (writing_ || !pending_.empty());
}

std::size_t FrameWriter::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

void FrameWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
    if (pending_.empty()) break;  // stopping, and nothing left
    // Frames that come close together are written together.
    const auto next = last_write_ + interval_;
    if (!stop_ && !hurry_ && std::chrono::steady_clock::now() < next) {
      wake_.wait_until(lock, next, [this] { return stop_ || hurry_; });
    }
    std::string frame;
    frame.swap(pending_);
    writing_ = true;
    lock.unlock();
    const bool ok = WriteAll(fd_, frame);
    lock.lock();
    writing_ = false;
    last_write_ = std::chrono::steady_clock::now();
    if (!ok) {
      dead_ = true;
      pending_.clear();
    }
    if (pending_.empty()) idle_.notify_all();
  }
  idle_.notify_all();
}

}  // namespace tallyon

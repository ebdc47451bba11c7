// Writes the frames of a terminal renderer to its descriptor from a thread of its
// own, in order, with at most one write() per interval: a door that draws a line at
// a time does not pay the terminal's per-write cost for every line, and the last
// frame still reaches the terminal within one interval.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tallyon {

class FrameWriter {
 public:
  FrameWriter(int fd, std::chrono::milliseconds interval);
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Queues bytes; they are written soon, after everything queued before them.
  void Submit(std::string_view bytes);
  // Returns once everything queued has been written (or the descriptor failed).
  void Drain();
  // Drains and ends the thread; Submit starts it again.
  void Stop();
  // True once a write failed for good (the terminal is gone).
  bool Dead();
  // True while bytes wait to be written or are being written: a renderer that
  // draws the difference to the terminal waits for this to end, so that frames are
  // merged, never queued behind each other.
  bool Busy();
  // Bytes waiting to be written.
  std::size_t Pending();

 private:
  void Run();
  void Start();

  const int fd_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::string pending_;
  bool writing_ = false;
  bool stop_ = false;
  bool hurry_ = false;  // a Drain is waiting: no pause before the next write
  bool dead_ = false;
  std::chrono::steady_clock::time_point last_write_{};
  std::thread thread_;
};

// Writes all of `bytes` to fd, retrying short writes and EINTR and waiting in poll()
// while a non-blocking descriptor is full. False when the descriptor failed, or when
// it took nothing for `give_up_ms` (-1: wait on for as long as it takes).
bool WriteAll(int fd, std::string_view bytes, int give_up_ms = -1);

}  // namespace tallyon

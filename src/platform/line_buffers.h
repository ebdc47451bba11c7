// The caller's line buffers: a bounded first-in first-out queue of bytes in one
// allocation, handed to readv/writev as at most two spans so that the line is
// drained with few large writes.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tallyon {

class ByteQueue {
 public:
  // Makes an empty queue of `capacity` bytes; false when the memory is not there.
  bool Allocate(std::size_t capacity);
  void Release();

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t room() const { return capacity_ - size_; }
  bool empty() const { return size_ == 0; }

  // Both do nothing when there is no room / nothing queued (Pop gives 0).
  void Push(std::uint8_t b);
  std::uint8_t Pop();
  // Appends as many of `count` bytes as fit; returns how many.
  std::size_t PushMany(const std::uint8_t* bytes, std::size_t count);
  // Takes at most `count` of the oldest bytes into `bytes`; returns how many.
  std::size_t PopMany(std::uint8_t* bytes, std::size_t count);
  void Clear();

  // The queued bytes, oldest first, as one or two spans; returns the span count.
  int QueuedSpans(iovec spans[2]) const;
  // Drops the `count` oldest bytes (after a write took them).
  void Consume(std::size_t count);

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;  // oldest byte
  std::size_t size_ = 0;
};

}  // namespace tallyon

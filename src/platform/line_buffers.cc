#include "platform/line_buffers.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tallyon {

bool ByteQueue::Allocate(std::size_t capacity) {
  Release();
  data_.reset(new (std::nothrow) std::uint8_t[capacity]);
  if (!data_) return false;
  capacity_ = capacity;
  return true;
}

void ByteQueue::Release() {
  data_.reset();
  capacity_ = head_ = size_ = 0;
}

void ByteQueue::Push(std::uint8_t b) {
  if (size_ == capacity_) return;
  data_[(head_ + size_) % capacity_] = b;
  ++size_;
}

std::uint8_t ByteQueue::Pop() {
  if (size_ == 0) return 0;
  std::uint8_t b = data_[head_];
  head_ = (head_ + 1) % capacity_;
  --size_;
  if (size_ == 0) head_ = 0;
  return b;
}

std::size_t ByteQueue::PushMany(const std::uint8_t* bytes, std::size_t count) {
  const std::size_t taken = std::min(count, room());
  if (taken == 0) return 0;
  // At most two copies: up to the end of the storage, then from its start.
  const std::size_t tail = (head_ + size_) % capacity_;
  const std::size_t first = std::min(taken, capacity_ - tail);
  std::memcpy(data_.get() + tail, bytes, first);
  std::memcpy(data_.get(), bytes + first, taken - first);
  size_ += taken;
  return taken;
}

std::size_t ByteQueue::PopMany(std::uint8_t* bytes, std::size_t count) {
  const std::size_t taken = std::min(count, size_);
  if (taken == 0) return 0;
  const std::size_t first = std::min(taken, capacity_ - head_);
  std::memcpy(bytes, data_.get() + head_, first);
  std::memcpy(bytes + first, data_.get(), taken - first);
  Consume(taken);
  return taken;
}

void ByteQueue::Clear() { head_ = size_ = 0; }

int ByteQueue::QueuedSpans(iovec spans[2]) const {
  if (size_ == 0) return 0;
  std::size_t first = std::min(size_, capacity_ - head_);
  spans[0] = {data_.get() + head_, first};
  if (first == size_) return 1;
  spans[1] = {data_.get(), size_ - first};
  return 2;
}

void ByteQueue::Consume(std::size_t count) {
  count = std::min(count, size_);
  if (count == 0) return;
  head_ = (head_ + count) % capacity_;
  size_ -= count;
  if (size_ == 0) head_ = 0;
}

}  // namespace tallyon

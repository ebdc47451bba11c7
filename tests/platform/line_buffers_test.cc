/*
 * Tests ByteQueue, a queue over a fixed amount of storage set by Allocate, where its contents wrap
 * and where it is empty or full. The tests push, consume from the front and push again, so that
 * the queued bytes lie in two pieces, then check that QueuedSpans, Pop and PopMany give them in
 * the order they went in.
 */
#include "platform/line_buffers.h"

#include <gtest/gtest.h>

#include <string>

namespace tallyon {
namespace {

// Joins the pieces in the order QueuedSpans gives them and leaves the queue as it was; an empty
// queue has no spans and gives "".
std::string Spans(const ByteQueue& queue) {
  iovec spans[2];
  int count = queue.QueuedSpans(spans);
  std::string out;
  for (int i = 0; i < count; ++i) out.append(static_cast<const char*>(spans[i].iov_base), spans[i].iov_len);
  return out;
}

TEST(LineBuffersTest, KeepsOrderAcrossTheWrap) {
  ByteQueue queue;
  ASSERT_TRUE(queue.Allocate(8));
  const std::uint8_t first[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ(queue.PushMany(first, 6), 6u);
  queue.Consume(4);  // "ef" left at the end of the storage
  const std::uint8_t second[] = {'g', 'h', 'i', 'j', 'k', 'l', 'm'};
  // Two of the eight places still hold "ef", so six of the seven bytes fit and 'm' is left out.
  EXPECT_EQ(queue.PushMany(second, 7), 6u);  // only the room is taken
  EXPECT_EQ(queue.room(), 0u);
  iovec spans[2];
  EXPECT_EQ(queue.QueuedSpans(spans), 2);
  EXPECT_EQ(Spans(queue), "efghijkl");
  queue.Consume(3);
  EXPECT_EQ(queue.Pop(), 'h');
  EXPECT_EQ(Spans(queue), "ijkl");
}

TEST(LineBuffersTest, PopManyTakesTheOldestAcrossTheWrap) {
  ByteQueue queue;
  ASSERT_TRUE(queue.Allocate(8));
  const std::uint8_t first[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  queue.PushMany(first, 6);
  queue.Consume(4);
  const std::uint8_t second[] = {'g', 'h', 'i', 'j'};
  queue.PushMany(second, 4);  // "ef" at the end of the storage, "ghij" from its start
  std::uint8_t got[8] = {};
  EXPECT_EQ(queue.PopMany(got, 5), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 5), "efghi");
  EXPECT_EQ(queue.PopMany(got, 8), 1u);
  EXPECT_EQ(got[0], 'j');
  EXPECT_EQ(queue.PopMany(got, 8), 0u);
  EXPECT_TRUE(queue.empty());
}

TEST(LineBuffersTest, EmptyAndFullEndsDoNothing) {
  ByteQueue queue;
  ASSERT_TRUE(queue.Allocate(2));
  // Pop on an empty queue gives 0, the same as a queued zero byte, so the value alone does not
  // tell them apart.
  EXPECT_EQ(queue.Pop(), 0);
  queue.Push(1);
  queue.Push(2);
  queue.Push(3);
  EXPECT_EQ(queue.size(), 2u);
  queue.Consume(5);
  EXPECT_TRUE(queue.empty());
  iovec spans[2];
  EXPECT_EQ(queue.QueuedSpans(spans), 0);
}

}  // namespace
}  // namespace tallyon

#include "thread/pcqueue.h"

#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "testing/condition_wait_for_test.h"

namespace {

using ombrel::PollUntil;

TEST(ProducerConsumerQueueTest, MostRecentlyWaitingConsumerIsWokenFirst) {
  ProducerConsumerQueue queue(ProducerConsumerQueue::kUnbounded);
  absl::Mutex mu;
  std::vector<int> order;
  std::vector<std::thread> consumers;
  for (int id = 0; id < 3; ++id) {
    consumers.emplace_back([&, id] {
      queue.Get();
      absl::MutexLock lock(&mu);
      order.push_back(id);
    });
    ASSERT_TRUE(PollUntil([&] { return queue.idle_consumers() == id + 1; }));
  }
  queue.Put(nullptr);
  ASSERT_TRUE(PollUntil([&] {
    absl::MutexLock lock(&mu);
    return order.size() == 1;
  }));
  EXPECT_EQ(order[0], 2);
  queue.Put(nullptr);
  queue.Put(nullptr);
  for (auto& t : consumers) t.join();
}

TEST(ProducerConsumerQueueTest, BoundedQueueRefusesAndBlocksUntilRoom) {
  ProducerConsumerQueue queue(1);
  int a = 1, b = 2, c = 3;
  queue.Put(&a);
  EXPECT_FALSE(queue.TryPut(&b));
  queue.ForcePut(&b);
  EXPECT_EQ(queue.count(), 2);
  std::thread producer([&] { queue.Put(&c); });
  EXPECT_EQ(queue.Get(), &a);
  EXPECT_EQ(queue.Get(), &b);
  producer.join();
  EXPECT_EQ(queue.count(), 1);
  EXPECT_EQ(queue.Get(), &c);
}

TEST(ProducerConsumerQueueTest, TryPutWhenIdleNeedsAWaitingConsumer) {
  ProducerConsumerQueue queue(ProducerConsumerQueue::kUnbounded);
  int item = 0;
  EXPECT_FALSE(queue.TryPutWhenIdle(&item));
  void* got = &item;
  std::thread consumer([&] { got = queue.Get(); });
  ASSERT_TRUE(PollUntil([&] { return queue.idle_consumers() == 1; }));
  EXPECT_TRUE(queue.TryPutWhenIdle(nullptr));
  consumer.join();
  EXPECT_EQ(got, nullptr);  // null is an item like any other
}

TEST(ProducerConsumerQueueDeathTest, CapacityMustBePositive) {
  EXPECT_DEATH(ProducerConsumerQueue queue(0), "Check failed: n > 0");
}

}  // namespace

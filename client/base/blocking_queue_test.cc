#include "client/base/blocking_queue.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace ombrel {
namespace {

TEST(BlockingQueueTest, PopsInPushOrder) {
  BlockingQueue<int> queue;
  queue.Push(1);
  queue.Push(2);
  queue.Push(3);
  EXPECT_EQ(queue.PopInternal(absl::ZeroDuration()), 1);
  EXPECT_EQ(queue.PopInternal(absl::ZeroDuration()), 2);
  EXPECT_EQ(queue.PopInternal(absl::ZeroDuration()), 3);
  EXPECT_EQ(queue.PopInternal(absl::ZeroDuration()), 0);
}

TEST(BlockingQueueTest, MovesMoveOnlyTuples) {
  BlockingQueue<int, std::unique_ptr<char[]>, bool> queue;
  auto text = std::make_unique<char[]>(3);
  text[0] = 'h';
  text[1] = 'i';
  text[2] = '\0';
  queue.Push(7, std::move(text), true);
  auto [level, popped, flag] = queue.PopInternal(absl::InfiniteDuration());
  EXPECT_EQ(level, 7);
  ASSERT_NE(popped, nullptr);
  EXPECT_STREQ(popped.get(), "hi");
  EXPECT_TRUE(flag);

  auto [empty_level, empty_text, empty_flag] = queue.PopInternal(absl::ZeroDuration());
  EXPECT_EQ(empty_level, 0);
  EXPECT_EQ(empty_text, nullptr);
  EXPECT_FALSE(empty_flag);
}

TEST(BlockingQueueTest, TimedWaitOnEmptyQueueLastsItsLimit) {
  BlockingQueue<std::string> queue;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(queue.PopInternal(absl::Milliseconds(100)), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(BlockingQueueTest, WaiterReceivesValuePushedByAnotherThread) {
  BlockingQueue<int> queue;
  std::thread producer([&] { queue.Push(42); });
  EXPECT_EQ(queue.PopInternal(absl::InfiniteDuration()), 42);
  producer.join();
}

TEST(BlockingQueueTest, CloseReleasesUnlimitedWaiterWithEmptyValue) {
  BlockingQueue<int> queue;
  int result = -1;
  std::thread consumer([&] { result = queue.PopInternal(absl::InfiniteDuration()); });
  queue.Close();
  consumer.join();
  EXPECT_EQ(result, 0);
}

TEST(BlockingQueueTest, ClosedQueueStillHandsOutElementsInOrder) {
  BlockingQueue<int> queue;
  queue.Push(1);
  queue.Close();
  queue.Push(2);
  EXPECT_EQ(queue.PopInternal(absl::InfiniteDuration()), 1);
  EXPECT_EQ(queue.PopInternal(absl::InfiniteDuration()), 2);
  EXPECT_EQ(queue.PopInternal(absl::InfiniteDuration()), 0);
}

TEST(AwaitWithTimeoutTest, ReportsConditionWhenLimitIsZeroOrNegative) {
  absl::Mutex mutex;
  absl::CondVar condition;
  bool flag = true;
  absl::MutexLock lock(&mutex);
  EXPECT_TRUE(AwaitWithTimeout(&condition, &mutex, absl::ZeroDuration(), absl::Condition(&flag)));
  flag = false;
  EXPECT_FALSE(AwaitWithTimeout(&condition, &mutex, -absl::Seconds(1), absl::Condition(&flag)));
}

}  // namespace
}  // namespace ombrel

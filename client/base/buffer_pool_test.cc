#include "client/base/buffer_pool.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

constexpr uint64_t kKiB = 1024;

TEST(BufferPoolTest, LetGoArraysAreLentAgainForRequestsOfTheirSize) {
  auto pool = BufferPool::Create(64 * kKiB, 1024 * kKiB);
  const uint8_t* first = nullptr;
  {
    Buffer buffer = pool->Take(5000);
    EXPECT_EQ(buffer.size(), 5000u);
    EXPECT_EQ(buffer.capacity(), 8 * kKiB);
    first = buffer.data();
  }
  EXPECT_EQ(pool->kept_bytes(), 8 * kKiB);
  Buffer again = pool->Take(8 * kKiB);
  EXPECT_EQ(again.data(), first);
  EXPECT_EQ(pool->kept_bytes(), 0u);
  Buffer smaller = pool->Take(100);  // Another size: a new array.
  EXPECT_EQ(smaller.capacity(), BufferPool::kMinArrayBytes);
  EXPECT_NE(smaller.data(), first);
}

TEST(BufferPoolTest, KeepsIdleArraysOnlyUpToItsBound) {
  auto pool = BufferPool::Create(64 * kKiB, 16 * kKiB);
  std::set<const uint8_t*> lent;
  {
    std::vector<Buffer> buffers;
    for (int i = 0; i < 3; ++i) {
      buffers.push_back(pool->Take(8 * kKiB));
      lent.insert(buffers.back().data());
    }
  }
  EXPECT_EQ(pool->kept_bytes(), 16 * kKiB);
  Buffer a = pool->Take(8 * kKiB);
  Buffer b = pool->Take(8 * kKiB);
  EXPECT_EQ(pool->kept_bytes(), 0u);
  EXPECT_EQ(lent.count(a.data()) + lent.count(b.data()), 2u);
  EXPECT_NE(a.data(), b.data());
}

TEST(BufferPoolTest, RequestsOutsideItsSizesGetArraysOfTheirOwn) {
  auto pool = BufferPool::Create(100 * kKiB, 1024 * kKiB);  // Rounded down to 64 KiB.
  {
    Buffer large = pool->Take(64 * kKiB + 1);
    EXPECT_EQ(large.size(), 64 * kKiB + 1);
    EXPECT_EQ(large.capacity(), 64 * kKiB + 1);
    Buffer empty = pool->Take(0);
    EXPECT_TRUE(empty.empty());
    Buffer largest = pool->Take(64 * kKiB);
    EXPECT_EQ(largest.capacity(), 64 * kKiB);
  }
  EXPECT_EQ(pool->kept_bytes(), 64 * kKiB);
}

TEST(BufferPoolTest, GrowingALentBufferGivesItsArrayBackAndKeepsTheBytes) {
  auto pool = BufferPool::Create(64 * kKiB, 1024 * kKiB);
  Buffer buffer = pool->Take(3);
  memcpy(buffer.data(), "abc", 3);
  buffer.Reserve(10 * kKiB);
  EXPECT_EQ(pool->kept_bytes(), BufferPool::kMinArrayBytes);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buffer.data()), 3), "abc");
  buffer = Buffer();  // The grown array is the buffer's own: nothing more comes back.
  EXPECT_EQ(pool->kept_bytes(), BufferPool::kMinArrayBytes);
}

TEST(BufferPoolTest, BuffersOutliveTheOwnersHandle) {
  auto pool = BufferPool::Create(64 * kKiB, 1024 * kKiB);
  std::weak_ptr<BufferPool> watch = pool;
  Buffer buffer = pool->Take(4 * kKiB);
  pool.reset();
  EXPECT_FALSE(watch.expired());
  buffer = Buffer();
  EXPECT_TRUE(watch.expired());
}

// Threads take buffers, fill them with their own pattern and let them go on other threads, as
// readers and consumers of read answers do. No array is ever lent to two buffers at once, no
// buffer's bytes are overwritten while it holds them, and the idle arrays stay within the bound.
TEST(BufferPoolTest, ThreadsTakingAndLettingGoNeverShareAnArray) {
  constexpr uint64_t kBound = 64 * kKiB;
  auto pool = BufferPool::Create(16 * kKiB, kBound);
  absl::Mutex mu;
  std::set<const uint8_t*> live;  // Arrays held by a buffer now.
  std::deque<Buffer> handed_over;
  std::atomic<int> shared_arrays{0};
  std::atomic<int> overwritten{0};
  auto worker = [&](uint8_t pattern) {
    std::mt19937 random(pattern);
    for (int round = 0; round < 2000; ++round) {
      Buffer buffer = pool->Take(1 + random() % (16 * kKiB));
      memset(buffer.data(), pattern, buffer.size());
      {
        absl::MutexLock lock(&mu);
        if (!live.insert(buffer.data()).second) ++shared_arrays;
      }
      std::this_thread::yield();
      for (uint64_t i = 0; i < buffer.size(); ++i) {
        if (buffer.data()[i] != pattern) {
          ++overwritten;
          break;
        }
      }
      Buffer other;
      {
        absl::MutexLock lock(&mu);
        handed_over.push_back(std::move(buffer));
        if (handed_over.size() > 4) {
          other = std::move(handed_over.front());
          handed_over.pop_front();
          live.erase(other.data());
        }
      }
      // `other` was taken on some thread and is let go here, outside the test's lock.
    }
  };
  std::vector<std::thread> threads;
  for (uint8_t pattern = 1; pattern <= 4; ++pattern) threads.emplace_back(worker, pattern);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shared_arrays, 0);
  EXPECT_EQ(overwritten, 0);
  handed_over.clear();
  EXPECT_LE(pool->kept_bytes(), kBound);
  EXPECT_GT(pool->kept_bytes(), 0u);
}

}  // namespace
}  // namespace ombrel

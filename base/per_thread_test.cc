#include "base/per_thread.h"

#include <atomic>
#include <thread>

#include "base/callback.h"
#include "base/thread_context.h"
#include "gtest/gtest.h"

namespace {

base::PerThread::Key value_key{0};
base::PerThread::Key again_key{0};
std::atomic<int> destructor_calls{0};

void CountingDestructor(void*) { destructor_calls.fetch_add(1); }

// Sets its own slot again on every call, so the exit passes keep finding it.
void ResettingDestructor(void*) {
  destructor_calls.fetch_add(1);
  *base::PerThread::Slot(again_key, true) = reinterpret_cast<void*>(1);
}

TEST(PerThreadTest, LookupWithoutCreateAllocatesNothing) {
  std::thread([] {
    EXPECT_EQ(base::PerThread::Data(false), nullptr);
    base::PerThread::AllocateInternal(&value_key, &CountingDestructor);
    EXPECT_EQ(base::PerThread::Slot(value_key, false), nullptr);
    EXPECT_EQ(base::PerThread::Data(false), nullptr);
  }).join();
}

TEST(PerThreadTest, DestructorsRunAtExitAndRepeatAtMostFourPasses) {
  base::PerThread::AllocateInternal(&value_key, &CountingDestructor);
  base::PerThread::AllocateInternal(&again_key, &ResettingDestructor);
  destructor_calls = 0;
  std::thread([] {
    *base::PerThread::Slot(value_key, true) = reinterpret_cast<void*>(1);
    *base::PerThread::Slot(again_key, true) = reinterpret_cast<void*>(1);
  }).join();
  // Pass 1: both; passes 2 to 4: the resetting one.
  EXPECT_EQ(destructor_calls.load(), 5);
}

TEST(PerThreadTest, NewThreadNeverSeesAnEndedThreadsArray) {
  base::PerThread::AllocateInternal(&value_key, &CountingDestructor);
  for (int i = 0; i < 20; ++i) {
    std::thread([] { *base::PerThread::Slot(value_key, true) = reinterpret_cast<void*>(7); })
        .join();
    std::thread([] {
      EXPECT_EQ(base::PerThread::Data(false), nullptr);
      EXPECT_EQ(*base::PerThread::Slot(value_key, true), nullptr);
    }).join();
  }
}

TEST(PerThreadDeathTest, KeysRunOutAfter511) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static base::PerThread::Key keys[600];
        size_t last = 0;
        for (auto& key : keys) {
          key.store(0);
          if (last == 4088) break;
          base::PerThread::AllocateInternal(&key, nullptr);
          last = key.load();
        }
        if (last != 4088) _exit(3);
        static base::PerThread::Key one_more{0};
        base::PerThread::AllocateInternal(&one_more, nullptr);
        _exit(4);
      },
      testing::KilledBySignal(SIGABRT), "too many PerThread keys in use");
}

void CheckLabel(const char** seen) { *seen = base::ThreadContext::CurrentContextLabel(); }

TEST(ThreadContextTest, OneShotClosureRunsWithCreatorsContext) {
  const char* seen = "unset";
  Closure* closure = nullptr;
  std::thread([&] {
    base::ThreadContext::CurrentContext()->set_label("creator");
    closure = NewCallback(&CheckLabel, &seen);
  }).join();
  std::thread([&] {
    base::ThreadContext::CurrentContext()->set_label("runner");
    closure->Run();
    EXPECT_STREQ(base::ThreadContext::CurrentContextLabel(), "runner");
  }).join();
  EXPECT_STREQ(seen, "creator");
}

TEST(ThreadContextTest, PermanentClosureRunsInRunnersContext) {
  const char* seen = "unset";
  Closure* closure = NewPermanentCallback(&CheckLabel, &seen);
  std::thread([&] {
    base::ThreadContext::CurrentContext()->set_label("runner");
    closure->Run();
    closure->Run();
  }).join();
  EXPECT_STREQ(seen, "runner");
  delete closure;
}

TEST(ThreadContextTest, FreshRecordHasDefaults) {
  std::thread([] {
    EXPECT_EQ(base::ThreadContext::CurrentContextLabel(), nullptr);
    const base::ThreadContext* context = base::ThreadContext::CurrentContext();
    EXPECT_EQ(context->level(), -1);
    EXPECT_EQ(context->limit(), INT64_MAX);
  }).join();
}

}  // namespace

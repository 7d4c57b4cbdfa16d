#include "thread/executor.h"

#include <thread>
#include <vector>

#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "gtest/gtest.h"
#include "thread/threadpool.h"
#include "util/functional/to_callback.h"

namespace {

// Records the delays it is given and keeps the closures for the test to run.
class RecordingExecutor : public thread::Executor {
 public:
  using Executor::Add;
  using Executor::TryAdd;
  using Executor::TryAddWhenIdle;
  ~RecordingExecutor() override {
    for (Closure* c : closures) delete c;
  }
  void Add(Closure* closure) override { closure->Run(); }
  bool TryAdd(Closure*) override { return false; }
  bool TryAddWhenIdle(Closure*) override { return false; }
  void AddAfter(absl::Duration delay, Closure* closure) override {
    delays.push_back(delay);
    closures.push_back(closure);
  }
  Closure* TakeLast() {
    Closure* c = closures.back();
    closures.pop_back();
    return c;
  }
  std::vector<absl::Duration> delays;
  std::vector<Closure*> closures;
};

TEST(ExecutorTest, AddAtRoundsUpAndClampsPastTimes) {
  RecordingExecutor executor;
  executor.AddAt(absl::Now() - absl::Seconds(5), [] {});
  EXPECT_EQ(executor.delays.back(), absl::ZeroDuration());
  executor.AddAt(absl::Now() + absl::Microseconds(1200), [] {});
  EXPECT_LE(executor.delays.back(), absl::Milliseconds(2));
  EXPECT_GE(executor.delays.back(), absl::Milliseconds(1));
}

TEST(ExecutorTest, AddAtFarAheadRearmsInStretches) {
  RecordingExecutor executor;
  bool ran = false;
  const absl::Time target = absl::Now() + absl::Hours(24 * 40);
  executor.AddAt(target, [&ran] { ran = true; });
  ASSERT_EQ(executor.delays.size(), 1u);
  EXPECT_EQ(executor.delays[0], absl::Milliseconds(INT32_MAX));
  // The first stretch ends without running the function: it schedules the rest of the wait.
  executor.TakeLast()->Run();
  EXPECT_FALSE(ran);
  ASSERT_EQ(executor.delays.size(), 2u);
  EXPECT_GT(executor.delays[1], absl::Hours(24 * 15));
}

TEST(ExecutorTest, SharedFormsConvertAndReturnRefusedClosures) {
  RecordingExecutor executor;
  int runs = 0;
  EXPECT_FALSE(executor.TryAdd([&runs] { ++runs; }));
  EXPECT_FALSE(executor.TryAddWhenIdle([&runs] { ++runs; }));
  std::function<void()> functions[] = {[&runs] { ++runs; }, [&runs] { runs += 10; }};
  executor.AddAll(functions, 2);
  EXPECT_EQ(runs, 11);
}

TEST(InlineExecutorTest, RunsOnCallerAndSetsCurrentExecutorDuringRun) {
  thread::InlineExecutor executor;
  thread::Executor* during = nullptr;
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on;
  thread::SetCurrentExecutor(nullptr);
  executor.Add([&] {
    during = thread::CurrentExecutor();
    ran_on = std::this_thread::get_id();
  });
  EXPECT_EQ(during, &executor);
  EXPECT_EQ(ran_on, caller);
  EXPECT_EQ(thread::CurrentExecutor(), nullptr);
  EXPECT_TRUE(executor.TryAddWhenIdle([] {}));
}

TEST(InlineExecutorTest, AddAfterRunsOnTheTimerThread) {
  absl::Notification done;
  std::thread::id ran_on;
  thread::GetInlineExecutor()->AddAfter(absl::Milliseconds(1), ToCallback([&] {
    ran_on = std::this_thread::get_id();
    done.Notify();
  }));
  ASSERT_TRUE(done.WaitForNotificationWithTimeout(absl::Seconds(30)));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(DefaultExecutorTest, ThreadCount) {
  EXPECT_EQ(thread::DefaultExecutorThreads(0, 8), 8);
  EXPECT_EQ(thread::DefaultExecutorThreads(0, 64), 32);
  EXPECT_EQ(thread::DefaultExecutorThreads(0, 0), 1);
  EXPECT_EQ(thread::DefaultExecutorThreads(3, 64), 3);
}

TEST(DefaultExecutorDeathTest, SetBeforeFirstUseCreatesNoPool) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        thread::InlineExecutor mine;
        thread::SetDefaultExecutor(&mine);
        _exit(thread::GetDefaultExecutor() == &mine ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(DefaultExecutorTest, DefaultPoolRunsClosures) {
  thread::Executor* executor = thread::GetDefaultExecutor();
  ASSERT_NE(executor, nullptr);
  absl::Notification done;
  executor->Add([&done] { done.Notify(); });
  EXPECT_TRUE(done.WaitForNotificationWithTimeout(absl::Seconds(30)));
  EXPECT_EQ(thread::GetDefaultExecutor(), executor);
}

}  // namespace

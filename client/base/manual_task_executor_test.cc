#include "client/base/manual_task_executor_for_test.h"

#include <string>
#include <thread>
#include <vector>

#include "client/base/manual_clock_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

const Location kHere{"Post", "manual_task_executor_test.cc", 1};

TEST(ManualClockTest, MovesOnlyWhenAdvancedAndKeepsWallTimeInStep) {
  ManualClock clock;
  const SteadyTimePoint start = clock.SteadyNow();
  EXPECT_EQ(SteadyNanos(start), ManualClock::kStartSteadyNanos);
  EXPECT_EQ(clock.NowUnixMillis(), ManualClock::kStartUnixMillis);
  EXPECT_EQ(clock.SteadyNow(), start);

  clock.Advance(absl::Microseconds(1500));
  EXPECT_EQ(SteadyDurationBetween(clock.SteadyNow(), start), absl::Microseconds(1500));
  EXPECT_EQ(clock.NowUnixMillis(), ManualClock::kStartUnixMillis + 1);
  // Fractions of a millisecond add up across advances.
  clock.Advance(absl::Microseconds(500));
  EXPECT_EQ(clock.NowUnixMillis(), ManualClock::kStartUnixMillis + 2);
  clock.Advance(absl::ZeroDuration());
  EXPECT_EQ(SteadyDurationBetween(clock.SteadyNow(), start), absl::Milliseconds(2));

  ManualClock other(1000);
  EXPECT_EQ(other.NowUnixMillis(), 1000);
}

TEST(ManualClockDeathTest, GoingBackIsFatal) {
  ManualClock clock;
  EXPECT_DEATH(clock.Advance(-absl::Nanoseconds(1)), "");
}

class ManualTaskExecutorTest : public ::testing::Test {
 protected:
  // A task that records `name` and the milliseconds since the test began when it runs.
  std::function<void()> Record(std::string name) {
    return [this, name] { events_.push_back(name + "@" + std::to_string(NowMs())); };
  }
  int64_t NowMs() const {
    return absl::ToInt64Milliseconds(SteadyDurationBetween(clock_.SteadyNow(), start_));
  }

  ManualClock clock_;
  const SteadyTimePoint start_ = clock_.SteadyNow();
  ManualTaskExecutor executor_{&clock_};
  std::vector<std::string> events_;
};

TEST_F(ManualTaskExecutorTest, NothingRunsUntilDriven) {
  executor_.PostTask(kHere, Record("now"));
  executor_.PostTaskWithDelay(absl::Milliseconds(5), kHere, Record("later"));
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(executor_.pending_count(), 2u);
  EXPECT_EQ(executor_.TimeUntilNextTask(), absl::ZeroDuration());
  EXPECT_EQ(executor_.RunUntilIdle(), 1);
  EXPECT_EQ(events_, std::vector<std::string>{"now@0"});
  EXPECT_EQ(executor_.TimeUntilNextTask(), absl::Milliseconds(5));
  EXPECT_EQ(executor_.RunUntilIdle(), 0);  // RunUntilIdle never moves the clock.
  EXPECT_EQ(NowMs(), 0);
}

TEST_F(ManualTaskExecutorTest, AdvanceRunsTasksAtTheirDueTimesInOrder) {
  executor_.PostTaskWithDelay(absl::Milliseconds(30), kHere, Record("c"));
  executor_.PostTaskWithDelay(absl::Milliseconds(10), kHere, Record("a"));
  executor_.PostTaskWithDelay(absl::Milliseconds(20), kHere, Record("b1"));
  executor_.PostTaskWithDelay(absl::Milliseconds(20), kHere, Record("b2"));  // after b1: posted later
  executor_.PostTaskWithDelay(absl::Milliseconds(31), kHere, Record("d"));

  EXPECT_EQ(executor_.AdvanceTime(absl::Milliseconds(9)), 0);
  EXPECT_EQ(executor_.AdvanceTime(absl::Milliseconds(21)), 4);
  EXPECT_EQ(events_, (std::vector<std::string>{"a@10", "b1@20", "b2@20", "c@30"}));
  EXPECT_EQ(NowMs(), 30);
  ASSERT_EQ(executor_.pending().size(), 1u);
  EXPECT_EQ(executor_.pending()[0].delay, absl::Milliseconds(31));
  EXPECT_EQ(SteadyDurationBetween(executor_.pending()[0].due, start_), absl::Milliseconds(31));
  EXPECT_STREQ(executor_.pending()[0].location.function_name, "Post");
}

TEST_F(ManualTaskExecutorTest, TasksPostedByTasksRunWithinTheSameAdvance) {
  // A chain that reposts itself every 4 ms, and a task posted for now from inside a task.
  std::function<void()> chain = [&] {
    Record("chain")();
    if (events_.size() < 10) executor_.PostTaskWithDelay(absl::Milliseconds(4), kHere, chain);
  };
  executor_.PostTaskWithDelay(absl::Milliseconds(4), kHere, chain);
  executor_.PostTaskWithDelay(absl::Milliseconds(6), kHere,
                              [&] { executor_.PostTask(kHere, Record("follow-up")); });
  EXPECT_EQ(executor_.AdvanceTime(absl::Milliseconds(10)), 4);
  EXPECT_EQ(events_, (std::vector<std::string>{"chain@4", "follow-up@6", "chain@8"}));
  EXPECT_EQ(NowMs(), 10);
  EXPECT_EQ(executor_.TimeUntilNextTask(), absl::Milliseconds(2));
}

TEST_F(ManualTaskExecutorTest, OverdueTasksRunWithoutTurningTheClockBack) {
  executor_.PostTaskWithDelay(absl::Milliseconds(5), kHere, Record("overdue"));
  clock_.Advance(absl::Milliseconds(50));  // moved by someone else, no task run
  executor_.PostTaskWithDelay(-absl::Seconds(1), kHere, Record("negative"));
  EXPECT_EQ(executor_.RunUntilIdle(), 2);
  EXPECT_EQ(events_, (std::vector<std::string>{"overdue@50", "negative@50"}));
}

TEST_F(ManualTaskExecutorTest, ClearedAndShutDownTasksNeverRun) {
  executor_.PostTaskWithDelay(absl::Milliseconds(1), kHere, Record("cleared"));
  executor_.ClearPendingTasks();
  EXPECT_EQ(executor_.pending_count(), 0u);
  EXPECT_EQ(executor_.TimeUntilNextTask(), absl::InfiniteDuration());

  executor_.PostTask(kHere, Record("shut down"));
  executor_.Shutdown();
  // The wrapper runs and drops its task, as on every executor.
  EXPECT_EQ(executor_.AdvanceTime(absl::Milliseconds(10)), 1);
  EXPECT_TRUE(events_.empty());
}

TEST_F(ManualTaskExecutorTest, TasksPostedFromOtherThreadsRunOnTheDrivingThread) {
  const std::thread::id driver = std::this_thread::get_id();
  std::vector<std::thread::id> ran_on;
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      for (int j = 0; j < 100; ++j) {
        executor_.PostTask(kHere, [&] { ran_on.push_back(std::this_thread::get_id()); });
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(executor_.RunUntilIdle(), 400);
  ASSERT_EQ(ran_on.size(), 400u);
  for (const std::thread::id& id : ran_on) EXPECT_EQ(id, driver);
}

TEST(ManualTaskExecutorOwnClockTest, KeepsAClockOfItsOwn) {
  ManualTaskExecutor executor;
  const SteadyTimePoint start = executor.clock()->SteadyNow();
  bool ran = false;
  executor.PostTaskWithDelay(absl::Seconds(3), kHere, [&] { ran = true; });
  executor.AdvanceTime(absl::Seconds(3));
  EXPECT_TRUE(ran);
  EXPECT_EQ(SteadyDurationBetween(executor.clock()->SteadyNow(), start), absl::Seconds(3));
}

}  // namespace
}  // namespace ombrel

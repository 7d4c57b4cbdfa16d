#include "client/base/timer.h"

#include <memory>
#include <string>
#include <vector>

#include "client/base/manual_task_executor_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

const Location kTimerHere{"Fire", "timer_test.cc", 1};

// Timers on a manual executor: every run happens at the exact instant its delay gives.
class TimerTest : public ::testing::Test {
 protected:
  // Milliseconds since the test began, on the executor's clock.
  int64_t NowMs() const {
    return absl::ToInt64Milliseconds(
        SteadyDurationBetween(executor_.clock()->SteadyNow(), start_));
  }

  ManualTaskExecutor executor_;
  const SteadyTimePoint start_ = executor_.clock()->SteadyNow();
  std::vector<std::string> events_;
  std::vector<int64_t> run_times_ms_;
};

TEST_F(TimerTest, OneShotIgnoresASecondScheduleWhilePending) {
  OneShotTimer timer(&executor_);
  timer.ScheduleOnce(absl::Milliseconds(5), kTimerHere, [this] { events_.push_back("first"); });
  timer.ScheduleOnce(absl::Milliseconds(1), kTimerHere, [this] { events_.push_back("second"); });
  EXPECT_TRUE(timer.IsScheduled());
  executor_.AdvanceTime(absl::Milliseconds(4));
  EXPECT_TRUE(events_.empty());
  executor_.AdvanceTime(absl::Milliseconds(16));
  EXPECT_EQ(events_, std::vector<std::string>{"first"});
  EXPECT_FALSE(timer.IsScheduled());
}

TEST_F(TimerTest, OneShotCallbackMayScheduleAgain) {
  OneShotTimer timer(&executor_);
  std::function<void()> again = [&] {
    run_times_ms_.push_back(NowMs());
    if (run_times_ms_.size() < 3) timer.ScheduleOnce(absl::Milliseconds(2), kTimerHere, again);
  };
  timer.ScheduleOnce(absl::Milliseconds(1), kTimerHere, again);
  executor_.AdvanceTime(absl::Milliseconds(50));
  EXPECT_EQ(run_times_ms_, (std::vector<int64_t>{1, 3, 5}));
}

TEST_F(TimerTest, DestroyedOneShotNeverRuns) {
  auto timer = std::make_unique<OneShotTimer>(&executor_);
  timer->ScheduleOnce(absl::Milliseconds(1), kTimerHere, [this] { events_.push_back("ran"); });
  timer.reset();
  executor_.AdvanceTime(absl::Milliseconds(20));
  EXPECT_TRUE(events_.empty());
}

TEST_F(TimerTest, RepeatingTimerRunsEveryIntervalUntilStopped) {
  RepeatingTimer timer(&executor_);
  timer.Start(absl::Milliseconds(10), kTimerHere, [&] {
    run_times_ms_.push_back(NowMs());
    if (run_times_ms_.size() == 3) {
      EXPECT_FALSE(timer.Stop());
      EXPECT_TRUE(timer.Stop());
    }
  });
  EXPECT_TRUE(timer.started());
  EXPECT_EQ(executor_.RunUntilIdle(), 0);  // Never inside Start, and not before one interval.
  executor_.AdvanceTime(absl::Milliseconds(100));
  EXPECT_EQ(run_times_ms_, (std::vector<int64_t>{10, 20, 30}));
  EXPECT_TRUE(timer.stopped());
  EXPECT_EQ(executor_.pending_count(), 0u);
}

TEST_F(TimerTest, ImmediateRunHappensEvenWhenStoppedAtOnce) {
  RepeatingTimer timer(&executor_);
  int runs = 0;
  timer.StartWithImmediateRun(absl::Milliseconds(1), kTimerHere, [&] { ++runs; });
  timer.Stop();
  executor_.RunUntilIdle();
  EXPECT_EQ(runs, 1);
  executor_.AdvanceTime(absl::Milliseconds(20));
  EXPECT_EQ(runs, 1);
}

TEST_F(TimerTest, DestroyingARepeatingTimerCancelsQueuedRuns) {
  auto timer = std::make_unique<RepeatingTimer>(&executor_);
  int runs = 0;
  timer->StartWithImmediateRun(absl::Milliseconds(1), kTimerHere, [&] { ++runs; });
  timer.reset();
  executor_.AdvanceTime(absl::Milliseconds(20));
  EXPECT_EQ(runs, 0);
}

TEST_F(TimerTest, BackoffStartsAtTheInitialDelayGrowsSlowlyWhenHurriedAndIsCapped) {
  ExponentialBackoffTimer timer(absl::Milliseconds(200), absl::Milliseconds(1000), 2, &executor_,
                                executor_.clock());
  EXPECT_EQ(timer.current_delay(), absl::ZeroDuration());
  timer.IncreaseDelay();
  EXPECT_EQ(timer.current_delay(), absl::Milliseconds(200));
  // Ten increases at the same instant: each counts as a millisecond apart and earns a
  // thousandth of a doubling, rounded up to the least step of a millisecond.
  for (int i = 0; i < 10; ++i) timer.IncreaseDelay();
  EXPECT_EQ(timer.current_delay(), absl::Milliseconds(210));
  // Half a second apart: half a doubling. A second or more apart: a full one.
  executor_.AdvanceTime(absl::Milliseconds(500));
  timer.IncreaseDelay();
  EXPECT_EQ(timer.current_delay(), absl::Milliseconds(315));
  executor_.AdvanceTime(absl::Seconds(1));
  timer.IncreaseDelay();
  EXPECT_EQ(timer.current_delay(), absl::Milliseconds(630));
  executor_.AdvanceTime(absl::Seconds(3));
  timer.IncreaseDelay();
  EXPECT_EQ(timer.current_delay(), absl::Milliseconds(1000));
  timer.Reset();
  timer.IncreaseDelay();
  EXPECT_EQ(timer.current_delay(), absl::Milliseconds(200));
}

TEST_F(TimerTest, BackoffWithMultiplierOneAddsAMillisecond) {
  ExponentialBackoffTimer timer(ExponentialBackoffOptions{200, 3600000, 1}, &executor_,
                                executor_.clock());
  timer.IncreaseDelay();
  executor_.AdvanceTime(absl::Seconds(2));
  timer.IncreaseDelay();
  EXPECT_EQ(timer.current_delay(), absl::Milliseconds(201));
}

TEST_F(TimerTest, BackoffSchedulePostsAfterTheCurrentDelay) {
  ExponentialBackoffTimer timer(absl::Milliseconds(200), absl::Hours(1), 2, &executor_,
                                executor_.clock());
  timer.Schedule(kTimerHere, [this] { run_times_ms_.push_back(NowMs()); });
  EXPECT_TRUE(run_times_ms_.empty());  // Never inside Schedule.
  executor_.RunUntilIdle();
  EXPECT_EQ(run_times_ms_, std::vector<int64_t>{0});  // No increase yet: at once.

  timer.IncreaseDelay();
  timer.Schedule(kTimerHere, [this] { run_times_ms_.push_back(NowMs()); });
  executor_.AdvanceTime(absl::Seconds(1));
  EXPECT_EQ(run_times_ms_, (std::vector<int64_t>{0, 200}));
}

}  // namespace
}  // namespace ombrel

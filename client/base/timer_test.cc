#include "client/base/timer.h"

#include <memory>
#include <string>
#include <vector>

#include "client/base/message_loop.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

const Location kHere{"Fire", "timer_test.cc", 1};

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { loop_ = CreateMessageLoop(nullptr); }

  // Runs the loop until a marker posted `after` from now has run. Delayed tasks run by deadline,
  // so everything due earlier has had its turn.
  void RunFor(absl::Duration after) {
    loop_->PostTaskWithDelay(after, kHere, [this] { loop_->Quit(); });
    loop_->Run();
    loop_->Reset();
  }

  std::unique_ptr<MessageLoop> loop_;
  std::vector<std::string> events_;
};

TEST_F(TimerTest, OneShotIgnoresASecondScheduleWhilePending) {
  OneShotTimer timer(loop_.get());
  timer.ScheduleOnce(absl::Milliseconds(1), kHere, [this] { events_.push_back("first"); });
  timer.ScheduleOnce(absl::Milliseconds(1), kHere, [this] { events_.push_back("second"); });
  EXPECT_TRUE(timer.IsScheduled());
  RunFor(absl::Milliseconds(20));
  EXPECT_EQ(events_, std::vector<std::string>{"first"});
  EXPECT_FALSE(timer.IsScheduled());
}

TEST_F(TimerTest, OneShotCallbackMayScheduleAgain) {
  OneShotTimer timer(loop_.get());
  std::function<void()> again = [&] {
    events_.push_back("run");
    if (events_.size() < 3) timer.ScheduleOnce(absl::Milliseconds(1), kHere, again);
  };
  timer.ScheduleOnce(absl::Milliseconds(1), kHere, again);
  RunFor(absl::Milliseconds(50));
  EXPECT_EQ(events_.size(), 3u);
}

TEST_F(TimerTest, DestroyedOneShotNeverRuns) {
  auto timer = std::make_unique<OneShotTimer>(loop_.get());
  timer->ScheduleOnce(absl::Milliseconds(1), kHere, [this] { events_.push_back("ran"); });
  timer.reset();
  RunFor(absl::Milliseconds(20));
  EXPECT_TRUE(events_.empty());
}

TEST_F(TimerTest, RepeatingTimerRunsUntilStopped) {
  RepeatingTimer timer(loop_.get());
  int runs = 0;
  timer.Start(absl::Milliseconds(1), kHere, [&] {
    if (++runs == 3) {
      EXPECT_FALSE(timer.Stop());
      EXPECT_TRUE(timer.Stop());
    }
  });
  EXPECT_EQ(runs, 0);  // Never inside Start.
  RunFor(absl::Milliseconds(60));
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(timer.stopped());
}

TEST_F(TimerTest, ImmediateRunHappensEvenWhenStoppedAtOnce) {
  RepeatingTimer timer(loop_.get());
  int runs = 0;
  timer.StartWithImmediateRun(absl::Milliseconds(1), kHere, [&] { ++runs; });
  timer.Stop();
  RunFor(absl::Milliseconds(20));
  EXPECT_EQ(runs, 1);
}

TEST_F(TimerTest, DestroyingARepeatingTimerCancelsQueuedRuns) {
  auto timer = std::make_unique<RepeatingTimer>(loop_.get());
  int runs = 0;
  timer->StartWithImmediateRun(absl::Milliseconds(1), kHere, [&] { ++runs; });
  timer.reset();
  RunFor(absl::Milliseconds(20));
  EXPECT_EQ(runs, 0);
}

TEST_F(TimerTest, BackoffStartsAtTheInitialDelayGrowsSlowlyWhenHurriedAndIsCapped) {
  ExponentialBackoffTimer timer(absl::Milliseconds(200), absl::Milliseconds(1000), 2, loop_.get());
  EXPECT_EQ(timer.current_delay(), absl::ZeroDuration());
  timer.IncreaseDelay();
  EXPECT_EQ(timer.current_delay(), absl::Milliseconds(200));
  // Ten increases within a few milliseconds: each earns a small share of a doubling.
  for (int i = 0; i < 10; ++i) timer.IncreaseDelay();
  EXPECT_GT(timer.current_delay(), absl::Milliseconds(200));
  EXPECT_LT(timer.current_delay(), absl::Milliseconds(400));
  for (int i = 0; i < 10000; ++i) timer.IncreaseDelay();
  EXPECT_EQ(timer.current_delay(), absl::Milliseconds(1000));
  timer.Reset();
  timer.IncreaseDelay();
  EXPECT_EQ(timer.current_delay(), absl::Milliseconds(200));
}

TEST_F(TimerTest, BackoffWithMultiplierOneAddsAMillisecond) {
  ExponentialBackoffTimer timer(ExponentialBackoffOptions{200, 3600000, 1}, loop_.get());
  timer.IncreaseDelay();
  timer.IncreaseDelay();
  EXPECT_EQ(timer.current_delay(), absl::Milliseconds(201));
}

TEST_F(TimerTest, BackoffScheduleWithoutIncreasePostsAtOnce) {
  ExponentialBackoffTimer timer(absl::Milliseconds(200), absl::Hours(1), 2, loop_.get());
  timer.Schedule(kHere, [this] {
    events_.push_back("retry");
    loop_->Quit();
  });
  EXPECT_TRUE(events_.empty());
  loop_->Run();
  EXPECT_EQ(events_, std::vector<std::string>{"retry"});
}

}  // namespace
}  // namespace ombrel

#include "thread/threadpool.h"

#include <atomic>
#include <string>

#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/condition_wait_for_test.h"
#include "thread/live_thread.h"
#include "thread/manual_watchdog_clock_for_test.h"
#include "util/functional/to_callback.h"

namespace {

TEST(ThreadPoolTest, ZeroThreadsFallsBackToOneWithWarning) {
  testing::internal::CaptureStderr();
  ThreadPool pool("p", 0);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr("Attempted to create ThreadPool (name: p) with num_threads=0, "
                                 "falling back to num_threads=1."));
  pool.StartWorkers();
  absl::Notification done;
  std::string name;
  pool.Add([&] {
    name = thread::LiveThreadName(thread::CurrentLiveThread());
    done.Notify();
  });
  ASSERT_TRUE(done.WaitForNotificationWithTimeout(absl::Seconds(30)));
  EXPECT_THAT(name, testing::MatchesRegex("p/[0-9]+"));
  EXPECT_EQ(pool.queue_capacity(), INT32_MAX);
}

TEST(ThreadPoolTest, DelayedClosureRunsBeforeDestructionReturns) {
  std::atomic<bool> ran{false};
  {
    ThreadPool pool("delayed", 2);
    pool.StartWorkers();
    pool.AddAfter(absl::Minutes(10), ToCallback([&ran] { ran = true; }));
    EXPECT_FALSE(ran.load());
  }
  EXPECT_TRUE(ran.load());
}

TEST(ThreadPoolTest, ClosuresQueuedBeforeStopAllRun) {
  std::atomic<int> runs{0};
  {
    ThreadPool pool("drain", 3);
    pool.StartWorkers();
    for (int i = 0; i < 100; ++i) pool.Add([&runs] { runs.fetch_add(1); });
  }
  EXPECT_EQ(runs.load(), 100);
}

TEST(ThreadPoolTest, TryAddWhenIdleNeedsAWaitingWorker) {
  ThreadPool pool("idle", 1);
  pool.StartWorkers();
  absl::Notification busy, release;
  pool.Add([&] {
    busy.Notify();
    release.WaitForNotification();
  });
  busy.WaitForNotification();
  EXPECT_FALSE(pool.TryAddWhenIdle([] {}));
  release.Notify();
  absl::Notification ran;
  ASSERT_TRUE(ombrel::PollUntil([&] { return pool.TryAddWhenIdle([&ran] { ran.Notify(); }); }));
  EXPECT_TRUE(ran.WaitForNotificationWithTimeout(absl::Seconds(30)));
}

TEST(ThreadPoolTest, UnstartedPoolDropsQueuedClosures) {
  bool ran = false;
  {
    ThreadPool pool("unstarted", 2);
    pool.Add([&ran] { ran = true; });
    EXPECT_EQ(pool.NumPendingClosures(), 1);
  }
  EXPECT_FALSE(ran);
}

TEST(ThreadPoolTest, StuckWorkerReachesPoolWatchdogCallback) {
  ScopedManualWatchDogClock clock;  // outlives the pool's watchdogs
  ThreadPool pool("watched", 1);
  pool.SetWatchdogTimeout(1);
  absl::Notification called, running, release;
  pool.SetWatchdogCallback(NewPermanentCallback(+[](absl::Notification* n) {
    if (!n->HasBeenNotified()) n->Notify();
  }, &called));
  pool.StartWorkers();
  pool.Add([&running, &release] {
    running.Notify();
    release.WaitForNotification();
  });
  ASSERT_TRUE(running.WaitForNotificationWithTimeout(absl::Seconds(30)));
  clock.Advance(absl::Seconds(6));  // beyond the timeout and the check's slack
  CheckAllWatchdogs();
  EXPECT_TRUE(called.WaitForNotificationWithTimeout(absl::Seconds(30)));
  release.Notify();
}

TEST(ThreadPoolDeathTest, ConfigurationAfterStartIsFatal) {
  EXPECT_DEATH(
      {
        ThreadPool pool("late", 1);
        pool.StartWorkers();
        pool.SetStackSize(1 << 20);
      },
      "Check failed: !started_");
  EXPECT_DEATH(ThreadPool("negative", -1), "num_threads > 0");
  EXPECT_DEATH(
      {
        ThreadPool pool("oneshot", 1);
        pool.SetWatchdogCallback(NewCallback(+[] {}));
      },
      "IsRepeatable");
}

}  // namespace

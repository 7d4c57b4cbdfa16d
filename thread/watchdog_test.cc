#include "thread/watchdog.h"

#include <atomic>
#include <string>

#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "thread/live_thread.h"
#include "thread/manual_watchdog_clock_for_test.h"
#include "thread/thread.h"

namespace {

// The periodic check runs on the liveness watcher, which the first thread start brings up.
void EnsureWatchersRunning() {
  ThreadOptions options;
  options.set_joinable(true);
  ClosureThread starter(options, "starter", [] {});
  starter.Start();
  starter.Join();
}

// Counts the expiries of one watchdog and remembers the thread of the first.
struct Expiry {
  std::atomic<int> calls{0};
  absl::Notification first;
  std::string first_thread;
  void Run(WatchDog*) {
    if (calls.fetch_add(1) != 0) return;
    const thread::LiveThread* current = thread::CurrentLiveThread();
    first_thread = current != nullptr ? thread::LiveThreadName(current) : "";
    first.Notify();
  }
  Callback1<WatchDog*>* Callback() {
    return new base::callback_internal::MemberResultCallback_0_1<false, void, Expiry, WatchDog*>(
        this, &Expiry::Run);
  }
};

// The liveness watcher may run a check of its own at any moment; at an unchanged manual time it
// finds what the test's own check finds, and it may be the one that calls a callback.
TEST(WatchDogTest, SilentWatchdogExpiresBeyondTimeoutAndSlackAndIdleOneNever) {
  ScopedManualWatchDogClock clock;
  Expiry expired, idle;
  WatchDog silent("silent", 2);
  WatchDog resting("resting", 1);
  silent.SetCallback(expired.Callback());
  resting.SetCallback(idle.Callback());
  resting.SetIdle();
  CheckAllWatchdogs();
  silent.Alive();
  // Alive() stamps the time of the check before it; the check allows 4 s on top of the timeout.
  clock.Advance(absl::Seconds(6));
  CheckAllWatchdogs();
  EXPECT_EQ(expired.calls.load(), 0);
  clock.Advance(absl::Nanoseconds(1));
  CheckAllWatchdogs();
  ASSERT_TRUE(expired.first.WaitForNotificationWithTimeout(absl::Seconds(30)));
  EXPECT_EQ(idle.calls.load(), 0);
  silent.SetCallback(nullptr);
  resting.SetCallback(nullptr);
}

TEST(WatchDogTest, LivenessWatcherRunsTheChecks) {
  EnsureWatchersRunning();
  ScopedManualWatchDogClock clock;
  Expiry expired;
  WatchDog silent("unattended", 1);
  silent.SetCallback(expired.Callback());
  clock.Advance(absl::Seconds(6));
  // No check of the test's own: the watcher's next one, at most three seconds away, finds it.
  ASSERT_TRUE(expired.first.WaitForNotificationWithTimeout(absl::Seconds(30)));
  EXPECT_THAT(expired.first_thread, testing::StartsWith("ThreadLivenessWatcher/"));
  silent.SetCallback(nullptr);
}

struct SelfDestroying {
  WatchDog* dog;
  absl::Notification done;
  void Run(WatchDog* expired) {
    EXPECT_EQ(expired, dog);
    delete dog;
    done.Notify();
  }
};

TEST(WatchDogTest, WatchdogMayBeDestroyedInsideItsCallback) {
  ScopedManualWatchDogClock clock;
  SelfDestroying state;
  state.dog = new WatchDog("self", 1);
  state.dog->SetCallback(new base::callback_internal::MemberResultCallback_0_1<
                         false, void, SelfDestroying, WatchDog*>(&state, &SelfDestroying::Run));
  clock.Advance(absl::Seconds(6));
  CheckAllWatchdogs();
  ASSERT_TRUE(state.done.WaitForNotificationWithTimeout(absl::Seconds(30)));
}

TEST(WatchDogDeathTest, MisuseIsFatal) {
  EXPECT_DEATH(WatchDog("short", 0), "timeout_sec >= 1");
  EXPECT_DEATH(
      {
        WatchDog dog("oneshot", 5);
        dog.SetCallback(new base::callback_internal::FunctionResultCallback_P_1<true, void,
                                                                                 WatchDog*>(
            +[](WatchDog*) {}));
      },
      "callback should be NULL or repeatable");
  EXPECT_DEATH(
      {
        WatchDog dog("existing", 5);
        ScopedManualWatchDogClock clock;
      },
      "watchdog clock replaced while a watchdog exists");
}

TEST(WatchDogDeathTest, ExpiredWatchdogWithoutCallbackEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ScopedManualWatchDogClock clock;
        WatchDog stuck("stuck", 1);
        stuck.Alive();
        clock.Advance(absl::Seconds(6));
        // Another thread's check finds this one stuck and ends the process.
        ClosureThread checker(ThreadOptions(), "checker", [] { CheckAllWatchdogs(); });
        checker.Start();
        absl::Notification never;
        never.WaitForNotification();
      },
      "Watchdog: stuck \\(pthread id: [0-9a-f]+, tid: [0-9]+\\) expired; Thread id [0-9]+ last "
      "called Alive\\(\\) [0-9]+s ago");
}

}  // namespace

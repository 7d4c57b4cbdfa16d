#include "thread/watchdog.h"

#include <atomic>

#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "gtest/gtest.h"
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

struct Expiry {
  std::atomic<int> calls{0};
  absl::Notification first;
  absl::Time at;
  void Run(WatchDog*) {
    if (calls.fetch_add(1) == 0) {
      at = absl::Now();
      first.Notify();
    }
  }
};

TEST(WatchDogTest, SilentWatchdogIsHandledAndIdleOneNeverIs) {
  EnsureWatchersRunning();
  Expiry expired, idle;
  WatchDog silent("silent", 1);
  WatchDog resting("resting", 1);
  silent.SetCallback(new base::callback_internal::MemberResultCallback_0_1<false, void, Expiry,
                                                                           WatchDog*>(
      &expired, &Expiry::Run));
  resting.SetCallback(new base::callback_internal::MemberResultCallback_0_1<false, void, Expiry,
                                                                            WatchDog*>(
      &idle, &Expiry::Run));
  resting.SetIdle();
  const absl::Time last_alive = absl::Now();
  silent.Alive();
  ASSERT_TRUE(expired.first.WaitForNotificationWithTimeout(absl::Seconds(30)));
  // Alive() stamps the previous check (at most 3 s before the call), so the earliest report comes
  // timeout + 4 s after that stamp.
  EXPECT_GE(expired.at - last_alive, absl::Seconds(1));
  EXPECT_EQ(idle.calls.load(), 0);
  silent.SetCallback(nullptr);
  resting.SetCallback(nullptr);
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
  EnsureWatchersRunning();
  SelfDestroying state;
  state.dog = new WatchDog("self", 1);
  state.dog->SetCallback(new base::callback_internal::MemberResultCallback_0_1<
                         false, void, SelfDestroying, WatchDog*>(&state, &SelfDestroying::Run));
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
}

TEST(WatchDogDeathTest, ExpiredWatchdogWithoutCallbackEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        EnsureWatchersRunning();
        WatchDog stuck("stuck", 1);
        stuck.Alive();
        absl::Notification never;
        never.WaitForNotification();  // stuck: the watchdog ends the process
      },
      "Watchdog: stuck \\(pthread id: [0-9a-f]+, tid: [0-9]+\\) expired; Thread id [0-9]+ last "
      "called Alive\\(\\) [0-9]+s ago");
}

}  // namespace

#include "thread/timedcall.h"

#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "thread/live_thread.h"
#include "util/functional/to_callback.h"

namespace {

double EpochSeconds(absl::Time t) { return absl::ToDoubleSeconds(t - absl::UnixEpoch()); }

TEST(TimedCallTest, ZeroDelayRunsOnTheTimerThread) {
  absl::Notification done;
  std::string name;
  thread::GetTimedCallExecutor()->AddAfter(absl::ZeroDuration(), ToCallback([&] {
    name = thread::LiveThreadName(thread::CurrentLiveThread());
    done.Notify();
  }));
  ASSERT_TRUE(done.WaitForNotificationWithTimeout(absl::Seconds(30)));
  EXPECT_THAT(name, testing::StartsWith("timedcall/"));
}

void RunClosure(Closure* c) { c->Run(); }

class OrderRecorder {
 public:
  Closure* Record(int id) {
    return ToCallback([this, id] {
      absl::MutexLock lock(&mu_);
      order_.push_back(id);
    });
  }
  // Waits (with a deadline) for `count` runs and returns their order.
  std::vector<int> WaitFor(size_t count) {
    absl::MutexLock lock(&mu_);
    auto enough = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return order_.size() >= count; };
    mu_.AwaitWithTimeout(absl::Condition(&enough), absl::Seconds(30));
    return order_;
  }

 private:
  absl::Mutex mu_;
  std::vector<int> order_ ABSL_GUARDED_BY(mu_);
};

TEST(TimedCallTest, TwoCallsForTheSameTimeRunInTheOrderAdded) {
  OrderRecorder recorder;
  const double when = EpochSeconds(absl::Now() + absl::Milliseconds(200));
  thread::AddTimedCall(&RunClosure, recorder.Record(1), when);
  thread::AddTimedCall(&RunClosure, recorder.Record(2), when);
  EXPECT_EQ(recorder.WaitFor(2), (std::vector<int>{1, 2}));
}

TEST(TimedCallTest, EarlierCallWakesTheTimerAtOnce) {
  OrderRecorder recorder;
  // The far call stays pending; the timer must not sleep until it.
  thread::AddTimedCall(&RunClosure, recorder.Record(9), EpochSeconds(absl::Now() + absl::Hours(1)));
  thread::AddTimedCall(&RunClosure, recorder.Record(0), EpochSeconds(absl::Now()));
  EXPECT_EQ(recorder.WaitFor(1), (std::vector<int>{0}));
}

TEST(TimedCallTest, TimedCallExecutorNeverAcceptsWhenIdle) {
  int runs = 0;
  Closure* closure = NewCallback(+[](int* r) { ++*r; }, &runs);
  EXPECT_FALSE(thread::GetTimedCallExecutor()->TryAddWhenIdle(closure));
  EXPECT_EQ(thread::GetTimedCallExecutor()->NumPendingClosures(), 0);
  closure->Run();
  EXPECT_EQ(runs, 1);
}

TEST(TimedCallDeathTest, DeadlineMustBePositive) {
  EXPECT_DEATH(thread::AddTimedCall([](Closure*) {}, nullptr, 0), "deadline > 0");
}

}  // namespace

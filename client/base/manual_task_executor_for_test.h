// Test support: a TaskExecutor whose tasks run only when the test drives it, against a ManualClock.
// A delayed task is due at the clock's time of posting plus its delay; `RunUntilIdle` runs what is
// due now and `AdvanceTime` moves the clock forward, running each task when its due time is
// reached. Timers, backoffs and retries built on a TaskExecutor are thus tested at exact instants
// and without real waiting.
//
// Threading: tasks may be posted from any thread; they run on the thread that calls `RunUntilIdle`
// or `AdvanceTime`, one at a time, in due-time order and, for equal due times, in posting order.
// The executor must not be driven from two threads at once.

#ifndef CLIENT_BASE_MANUAL_TASK_EXECUTOR_FOR_TEST_H_
#define CLIENT_BASE_MANUAL_TASK_EXECUTOR_FOR_TEST_H_

#include <cstdint>
#include <functional>
#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "client/base/clock.h"
#include "client/base/location.h"
#include "client/base/manual_clock_for_test.h"
#include "client/base/task_executor.h"

namespace ombrel {

class ManualTaskExecutor final : public TaskExecutor {
 public:
  // A queued task as the test may inspect it.
  struct PendingTask {
    SteadyTimePoint due;
    absl::Duration delay;
    Location location;
  };

  // Runs against a clock of its own.
  explicit ManualTaskExecutor(Tracer* tracer = nullptr)
      : TaskExecutor(tracer), owned_clock_(std::make_unique<ManualClock>()),
        clock_(owned_clock_.get()) {}
  // Runs against `clock` (not owned), which the test may share with the code under test.
  explicit ManualTaskExecutor(ManualClock* clock, Tracer* tracer = nullptr)
      : TaskExecutor(tracer), clock_(clock) {}

  ManualClock* clock() const { return clock_; }

  void PostDelayedTask(absl::Duration delay, const Location& location,
                       std::function<void()> task) override {
    const absl::Duration wait = std::max(delay, absl::ZeroDuration());
    const SteadyTimePoint due = SteadyTimePlusDuration(clock_->SteadyNow(), wait);
    absl::MutexLock lock(&mu_);
    queue_.emplace(Key{due, next_sequence_++}, Entry{{due, wait, location}, std::move(task)});
  }

  // Runs every task that is due at the current time, including those that running tasks post for
  // now, until none is left. Returns how many ran.
  int RunUntilIdle() { return RunDueBy(clock_->SteadyNow()); }

  // Moves the clock forward by `d`. Each task whose due time is reached on the way runs with the
  // clock set to that due time, in due-time order, so that tasks posted by tasks (the next run of
  // a repeating timer) are due relative to when they were posted and run within the same call if
  // they fall inside `d`. Ends with the clock at its start plus `d`. Returns how many tasks ran.
  int AdvanceTime(absl::Duration d) {
    const SteadyTimePoint end = SteadyTimePlusDuration(clock_->SteadyNow(), d);
    const int ran = RunDueBy(end);
    MoveClockTo(end);
    return ran;
  }

  // The queued tasks in the order in which they will run.
  std::vector<PendingTask> pending() const {
    absl::MutexLock lock(&mu_);
    std::vector<PendingTask> tasks;
    for (const auto& [key, entry] : queue_) tasks.push_back(entry.info);
    return tasks;
  }
  size_t pending_count() const {
    absl::MutexLock lock(&mu_);
    return queue_.size();
  }
  // The time from now until the earliest queued task is due (zero when one is due already), or an
  // infinite duration when nothing is queued.
  absl::Duration TimeUntilNextTask() const {
    absl::MutexLock lock(&mu_);
    if (queue_.empty()) return absl::InfiniteDuration();
    return std::max(SteadyDurationBetween(queue_.begin()->first.due, clock_->SteadyNow()),
                    absl::ZeroDuration());
  }
  // Drops every queued task unrun.
  void ClearPendingTasks() {
    std::map<Key, Entry> dropped;
    {
      absl::MutexLock lock(&mu_);
      dropped.swap(queue_);
    }
  }

 private:
  struct Key {
    SteadyTimePoint due;
    uint64_t sequence;
    bool operator<(const Key& other) const {
      return due != other.due ? due < other.due : sequence < other.sequence;
    }
  };
  struct Entry {
    PendingTask info;
    std::function<void()> task;
  };

  // Runs the earliest task due by `limit` until none is left, moving the clock to each task's due
  // time first. Tasks run without the lock, so that they may post.
  int RunDueBy(SteadyTimePoint limit) {
    int ran = 0;
    for (;;) {
      std::function<void()> task;
      SteadyTimePoint due;
      {
        absl::MutexLock lock(&mu_);
        if (queue_.empty() || queue_.begin()->first.due > limit) return ran;
        auto first = queue_.begin();
        due = first->first.due;
        task = std::move(first->second.task);
        queue_.erase(first);
      }
      MoveClockTo(due);
      task();
      ++ran;
    }
  }

  // Never backwards: a task posted before an earlier advance may be overdue.
  void MoveClockTo(SteadyTimePoint t) {
    const SteadyTimePoint now = clock_->SteadyNow();
    if (t > now) clock_->Advance(SteadyDurationBetween(t, now));
  }

  const std::unique_ptr<ManualClock> owned_clock_;
  ManualClock* const clock_;
  mutable absl::Mutex mu_;
  std::map<Key, Entry> queue_ ABSL_GUARDED_BY(mu_);
  uint64_t next_sequence_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_MANUAL_TASK_EXECUTOR_FOR_TEST_H_

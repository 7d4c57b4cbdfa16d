// Detects executors whose current task has been running for too long. Owners register their
// executor with an id of their choice; a repeating timer on the watcher's own thread
// "watcher_thread" samples each executor's `running` flag and `task_count` and tells the listener
// which ids are stuck and, later, which are no longer stuck. A stuck id is reported at the first
// check at which its task has run for the threshold and at the next two checks; after that only
// when another record triggers a report. Recovery is reported once.
//
// Threading: Register and Unregister may be called from any thread; the checks run on
// "watcher_thread" (or on the executor a test hands the watcher). The listener is called on that
// thread with the watcher's lock held, so it must not call back into the watcher from another thread
// and wait for it.

#ifndef CLIENT_BASE_THREAD_WATCHER_H_
#define CLIENT_BASE_THREAD_WATCHER_H_

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/time/time.h"
#include "client/base/clock.h"
#include "client/base/plain_mutex.h"
#include "client/base/task_executor.h"

namespace ombrel {

class RepeatingTimer;
class Thread;
class Tracer;

class ThreadWatcherListener {
 public:
  virtual ~ThreadWatcherListener() = default;
  virtual void ThreadsStuck(const std::vector<uint64_t>& ids) = 0;
  virtual void ThreadsUnstuck(const std::vector<uint64_t>& ids) = 0;
};

class ThreadWatcher {
 public:
  // Starts "watcher_thread" and checks every max(stuck_threshold / 10, 1 second) of real time.
  ThreadWatcher(Tracer* tracer, absl::Duration stuck_threshold,
                std::unique_ptr<ThreadWatcherListener> listener);
  // Checks on `executor` as of `clock`, which must be the clock the executor measures delays with;
  // both are not owned and must outlive the watcher. For tests that drive time themselves.
  ThreadWatcher(TaskExecutor* executor, const Clock* clock, absl::Duration stuck_threshold,
                std::unique_ptr<ThreadWatcherListener> listener);
  // Stops "watcher_thread" (when it has one) first: no check runs afterwards.
  ~ThreadWatcher();

  ThreadWatcher(const ThreadWatcher&) = delete;
  ThreadWatcher& operator=(const ThreadWatcher&) = delete;

  // Watches `executor` under `id`. An executor already registered keeps its first id.
  void RegisterThread(TaskExecutor* executor, uint64_t id);
  // Forgets `executor`; call before the executor is destroyed. Unknown executors are ignored.
  void UnregisterThread(TaskExecutor* executor);

  // One check as of `now`; the timer calls it with the current time. Exposed for tests.
  void CheckThreadsAt(SteadyTimePoint now);

  static absl::Duration CheckPeriod(absl::Duration stuck_threshold);

 private:
  struct WatchRecord {
    TaskExecutor* executor;
    uint64_t id;
    int64_t last_task_count = 0;
    SteadyTimePoint first_seen = SteadyInfinitePast();
    uint64_t reports = 0;
  };

  // Starts the periodic checks on `executor`.
  void StartTimer(TaskExecutor* executor);

  const Clock* const clock_;
  const absl::Duration stuck_threshold_;
  std::unique_ptr<ThreadWatcherListener> listener_;
  // Re-entrant: the listener runs under it and may register or unregister on the same thread.
  PlainRecursiveMutex mu_;
  std::unordered_map<TaskExecutor*, std::unique_ptr<WatchRecord>> records_ ABSL_GUARDED_BY(mu_);
  // Null when the watcher checks on an executor it was handed.
  std::unique_ptr<Thread> thread_;
  std::unique_ptr<RepeatingTimer> timer_;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_THREAD_WATCHER_H_

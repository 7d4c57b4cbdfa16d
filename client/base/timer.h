// Timers that run callbacks later on a TaskExecutor: a one-shot timer, a repeating timer and an
// exponential-backoff timer for retries. None owns a thread: each posts delayed tasks to the
// executor given to its constructor, whose thread runs the callbacks (never inside the call that
// scheduled them) and whose clock measures the delays. Destroying a one-shot or repeating timer
// silences every run still queued. The backoff timer also reads a clock of its own, which must be
// the one its executor measures delays with (the real clock unless a test drives both).
//
// Threading: a timer is used on its executor's thread and keeps no lock; the executor must outlive
// it.

#ifndef CLIENT_BASE_TIMER_H_
#define CLIENT_BASE_TIMER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "absl/time/time.h"
#include "client/base/clock.h"
#include "client/base/location.h"
#include "client/base/task_executor.h"

namespace ombrel {

class OneShotTimer {
 public:
  explicit OneShotTimer(TaskExecutor* executor);
  // A pending run does nothing when its time comes.
  ~OneShotTimer();

  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // Runs `callback` once after `delay`. Ignored while a run is pending (the pending run keeps its
  // delay and callback). The callback may schedule the timer again.
  void ScheduleOnce(absl::Duration delay, const Location& location, std::function<void()> callback);

  bool IsScheduled() const { return *scheduled_; }

 private:
  TaskExecutor* const executor_;
  std::shared_ptr<bool> scheduled_ = std::make_shared<bool>(false);
  std::shared_ptr<bool> cancelled_ = std::make_shared<bool>(false);
};

class RepeatingTimer {
 public:
  explicit RepeatingTimer(TaskExecutor* executor);
  // Cancels every queued run.
  ~RepeatingTimer();

  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  // Runs `callback` every `interval`, the first time one interval from now. Each run posts the next
  // before calling the callback, so the interval counts from start to start and runs never
  // overlap. Starting twice without Stop runs two chains side by side.
  void Start(absl::Duration interval, const Location& location, std::function<void()> callback);
  // Same, with one more run posted at once (guarded only by destruction, not by Stop).
  void StartWithImmediateRun(absl::Duration interval, const Location& location,
                             std::function<void()> callback);
  // Ends the chain at its next run; final. Returns true when the timer was already stopped.
  bool Stop() { return stopped_.exchange(true); }
  bool stopped() const { return stopped_.load(); }
  bool started() const { return started_; }

 private:
  void ScheduleNext(absl::Duration interval, const Location& location,
                    std::function<void()> callback);
  void Fire(absl::Duration interval, const Location& location, std::function<void()> callback);

  TaskExecutor* const executor_;
  bool started_ = false;
  std::atomic<bool> stopped_{false};
  std::shared_ptr<bool> cancelled_ = std::make_shared<bool>(false);
};

// The backoff settings of the sync library's options, as plain values (milliseconds).
struct ExponentialBackoffOptions {
  int32_t start_ms = 200;
  int32_t limit_ms = 3600000;
  int32_t multiplier = 2;
};

// Schedules retries after a delay that grows with repeated failures: after a failure call
// IncreaseDelay, then Schedule; after a success, Reset. Posted callbacks are not tied to the timer:
// a caller that may be destroyed first guards its callback itself.
class ExponentialBackoffTimer {
 public:
  // `clock` (not owned) measures the time between increases and must outlive the timer.
  ExponentialBackoffTimer(absl::Duration initial_delay, absl::Duration maximum_delay,
                          int64_t multiplier, TaskExecutor* executor,
                          const Clock* clock = RealClock());
  ExponentialBackoffTimer(const ExponentialBackoffOptions& options, TaskExecutor* executor,
                          const Clock* clock = RealClock());

  // The first call after construction or Reset sets the delay to `initial_delay`. Later calls grow
  // it by (multiplier - 1) times itself, scaled down when calls come faster than once a second, by
  // at least 1 ms, and never beyond `maximum_delay`.
  void IncreaseDelay();
  // Posts `callback` after the current delay (which Schedule does not change).
  void Schedule(const Location& location, std::function<void()> callback);
  void Reset() { current_delay_ = absl::ZeroDuration(); }

  absl::Duration current_delay() const { return current_delay_; }

 private:
  const absl::Duration initial_delay_;
  const absl::Duration maximum_delay_;
  const int64_t multiplier_;
  TaskExecutor* const executor_;
  const Clock* const clock_;
  absl::Duration current_delay_ = absl::ZeroDuration();
  std::unique_ptr<SteadyTimePoint> last_increase_;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_TIMER_H_

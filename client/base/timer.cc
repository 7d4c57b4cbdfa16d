#include "client/base/timer.h"

#include <algorithm>
#include <utility>

#include "client/base/callbacks.h"
#include "client/base/logging.h"

namespace ombrel {

OneShotTimer::OneShotTimer(TaskExecutor* executor) : executor_(executor) {}

OneShotTimer::~OneShotTimer() {
  ExpireFlagAndRelease(cancelled_);
  scheduled_.reset();
}

void OneShotTimer::ScheduleOnce(absl::Duration delay, const Location& location,
                                std::function<void()> callback) {
  if (*scheduled_) return;
  *scheduled_ = true;
  executor_->PostTaskWithDelay(
      delay, location,
      MakeConditionalCallback(cancelled_, [scheduled = scheduled_, callback = std::move(callback)] {
        // Cleared first, so that the callback may schedule the timer again.
        *scheduled = false;
        callback();
      }));
}

RepeatingTimer::RepeatingTimer(TaskExecutor* executor) : executor_(executor) {}

RepeatingTimer::~RepeatingTimer() { ExpireFlagAndRelease(cancelled_); }

void RepeatingTimer::Start(absl::Duration interval, const Location& location,
                           std::function<void()> callback) {
  started_ = true;
  ScheduleNext(interval, location, std::move(callback));
}

void RepeatingTimer::StartWithImmediateRun(absl::Duration interval, const Location& location,
                                           std::function<void()> callback) {
  started_ = true;
  executor_->PostTask(location, MakeConditionalCallback(cancelled_, callback));
  ScheduleNext(interval, location, std::move(callback));
}

void RepeatingTimer::ScheduleNext(absl::Duration interval, const Location& location,
                                  std::function<void()> callback) {
  // The timer is alive whenever the guarded task runs: destruction sets the flag first.
  executor_->PostTaskWithDelay(
      interval, location,
      MakeConditionalCallback(cancelled_, [this, interval, location, callback = std::move(callback)] {
        Fire(interval, location, callback);
      }));
}

void RepeatingTimer::Fire(absl::Duration interval, const Location& location,
                          std::function<void()> callback) {
  if (stopped_.load()) return;
  ScheduleNext(interval, location, callback);
  callback();
}

ExponentialBackoffTimer::ExponentialBackoffTimer(absl::Duration initial_delay,
                                                 absl::Duration maximum_delay, int64_t multiplier,
                                                 TaskExecutor* executor, const Clock* clock)
    : initial_delay_(initial_delay),
      maximum_delay_(maximum_delay),
      multiplier_(multiplier),
      executor_(executor),
      clock_(clock) {}

ExponentialBackoffTimer::ExponentialBackoffTimer(const ExponentialBackoffOptions& options,
                                                 TaskExecutor* executor, const Clock* clock)
    : ExponentialBackoffTimer(absl::Milliseconds(options.start_ms),
                              absl::Milliseconds(options.limit_ms), options.multiplier, executor,
                              clock) {}

void ExponentialBackoffTimer::IncreaseDelay() {
  const SteadyTimePoint now = clock_->SteadyNow();
  if (!last_increase_) last_increase_ = std::make_unique<SteadyTimePoint>(now);
  if (current_delay_ == absl::ZeroDuration()) {
    current_delay_ = initial_delay_;
    *last_increase_ = now;
    return;
  }
  absl::Duration growth = current_delay_ * (multiplier_ - 1);
  if (growth < absl::ZeroDuration()) growth = absl::ZeroDuration();
  const absl::Duration elapsed =
      std::max(SteadyDurationBetween(now, *last_increase_), absl::Milliseconds(1));
  if (elapsed < absl::Seconds(1)) {
    // Increases that come faster than once a second earn only a share of a full step.
    const int64_t fits = absl::Seconds(1) / elapsed;
    growth /= std::max<int64_t>(2, fits);
  }
  growth = std::max(growth, absl::Milliseconds(1));
  current_delay_ = std::min(current_delay_ + growth, maximum_delay_);
  *last_increase_ = now;
}

void ExponentialBackoffTimer::Schedule(const Location& location, std::function<void()> callback) {
  OMBREL_LOG(FINE) << "Scheduling " << (location.function_name ? location.function_name : "")
                   << " with delay " << absl::ToInt64Milliseconds(current_delay_) << " (ms)";
  executor_->PostTaskWithDelay(current_delay_, location, std::move(callback));
}

}  // namespace ombrel

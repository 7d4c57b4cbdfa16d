#include "client/base/blocking_queue.h"

#include "client/base/clock.h"

namespace ombrel {

bool AwaitWithTimeout(absl::CondVar* condition_variable, absl::Mutex* mutex, absl::Duration timeout,
                      const absl::Condition& condition) {
  if (timeout == absl::InfiniteDuration()) {
    while (!condition.Eval()) condition_variable->Wait(mutex);
    return true;
  }
  // The deadline lives on the steady clock; the condition variable's own timed wait is only used
  // for the remaining slice, which is recomputed after every wake-up.
  const SteadyTimePoint deadline = SteadyTimePlusDuration(SteadyNow(), timeout);
  absl::Duration remaining = timeout;
  while (remaining > absl::ZeroDuration()) {
    if (condition.Eval()) return true;
    condition_variable->WaitWithTimeout(mutex, remaining);
    remaining = SteadyDurationBetween(deadline, SteadyNow());
  }
  return condition.Eval();
}

}  // namespace ombrel

// Steady-clock arithmetic that never overflows, thread CPU time, wall-clock time stamps as decimal
// text, and the `Clock` interface. Every timer, queue and trace of the runtime computes its
// deadlines with these functions, so that an infinite delay gives a deadline that never comes
// instead of wrapping.
//
// Code whose behaviour depends on elapsed time (expiry, backoff, retry delays, stuck detection)
// reads the time through a `const Clock*` it is handed (a default argument of `RealClock()`), so that tests
// can drive it with a manual clock (manual_clock_for_test.h) instead of waiting in real time.
//
// All functions are thread-safe. The minimum steady time point (INT64_MIN nanoseconds) is the
// marker for "never" or "not set".

#ifndef CLIENT_BASE_CLOCK_H_
#define CLIENT_BASE_CLOCK_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "absl/time/time.h"

namespace ombrel {

using SteadyTimePoint = std::chrono::steady_clock::time_point;

SteadyTimePoint SteadyNow();

// Stores the current steady time point in `out` and returns it.
SteadyTimePoint SteadyClockNowInto(SteadyTimePoint* out);

// The minimum time point: "never" or "not set".
SteadyTimePoint SteadyInfinitePast();

// `t` plus `d`, saturated at the minimum and maximum time points. An infinite `d` gives the
// maximum (or, negative, the minimum) time point.
SteadyTimePoint SteadyTimePlusDuration(const SteadyTimePoint& t, absl::Duration d);

// `t` minus `d`, saturated the same way.
SteadyTimePoint SteadyTimeMinusDuration(const SteadyTimePoint& t, absl::Duration d);

// `a` minus `b`. Callers pass real time points; the difference is not guarded against overflow.
absl::Duration SteadyDurationBetween(const SteadyTimePoint& a, const SteadyTimePoint& b);

// SteadyNow() minus `t`.
absl::Duration ElapsedSince(const SteadyTimePoint& t);

// The raw nanosecond count of `t`.
int64_t SteadyNanos(const SteadyTimePoint& t);

// The calling thread's user CPU time (system time excluded).
absl::Duration CurrentThreadUserCpuTime();

// Measures the user CPU time of the thread that constructed it. `Elapsed` is only meaningful on
// that same thread.
class ThreadCpuTimer {
 public:
  ThreadCpuTimer();

  absl::Duration GetStart() const { return start_; }
  absl::Duration Elapsed() const;

 private:
  absl::Duration start_;
};

// A source of the current steady and wall time. Implementations are thread-safe; a clock never
// moves its steady time backwards.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual SteadyTimePoint SteadyNow() const = 0;
  // The wall time in Unix milliseconds.
  virtual int64_t NowUnixMillis() const = 0;
};

// The process's clock: std::chrono::steady_clock and the system time. Never null, never destroyed.
const Clock* RealClock();

// The current wall time as decimal Unix milliseconds / microseconds, without leading zeros.
std::string NowMillisString();
std::string NowUnixMicrosString();

}  // namespace ombrel

#endif  // CLIENT_BASE_CLOCK_H_

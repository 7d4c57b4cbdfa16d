#include "client/base/clock.h"

#include <sys/resource.h>

#include <limits>

#include "absl/time/clock.h"

namespace ombrel {
namespace {

constexpr int64_t kMinNanos = std::numeric_limits<int64_t>::min();
constexpr int64_t kMaxNanos = std::numeric_limits<int64_t>::max();

SteadyTimePoint FromNanos(int64_t nanos) {
  return SteadyTimePoint(std::chrono::nanoseconds(nanos));
}

class SystemClock final : public Clock {
 public:
  SteadyTimePoint SteadyNow() const override { return std::chrono::steady_clock::now(); }
  int64_t NowUnixMillis() const override { return absl::ToUnixMillis(absl::Now()); }
};

}  // namespace

const Clock* RealClock() {
  // Trivially destructible in effect and never destroyed: usable from static destructors.
  static const SystemClock* const clock = new SystemClock;
  return clock;
}

SteadyTimePoint SteadyNow() { return std::chrono::steady_clock::now(); }

SteadyTimePoint SteadyClockNowInto(SteadyTimePoint* out) {
  *out = SteadyNow();
  return *out;
}

SteadyTimePoint SteadyInfinitePast() { return FromNanos(kMinNanos); }

SteadyTimePoint SteadyTimePlusDuration(const SteadyTimePoint& t, absl::Duration d) {
  // ToInt64Nanoseconds saturates infinite and out-of-range durations to INT64_MAX / INT64_MIN.
  const int64_t delta = absl::ToInt64Nanoseconds(d);
  const int64_t base = SteadyNanos(t);
  if (delta < 0) {
    if (base <= kMinNanos - delta) return FromNanos(kMinNanos);
  } else if (base >= kMaxNanos - delta) {
    return FromNanos(kMaxNanos);
  }
  return FromNanos(base + delta);
}

SteadyTimePoint SteadyTimeMinusDuration(const SteadyTimePoint& t, absl::Duration d) {
  return SteadyTimePlusDuration(t, -d);
}

absl::Duration SteadyDurationBetween(const SteadyTimePoint& a, const SteadyTimePoint& b) {
  return absl::Nanoseconds(SteadyNanos(a) - SteadyNanos(b));
}

absl::Duration ElapsedSince(const SteadyTimePoint& t) { return SteadyDurationBetween(SteadyNow(), t); }

int64_t SteadyNanos(const SteadyTimePoint& t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

absl::Duration CurrentThreadUserCpuTime() {
  // RUSAGE_THREAD reports user and system time apart; only user time is wanted here.
  struct rusage usage {};
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return absl::ZeroDuration();
  return absl::Seconds(usage.ru_utime.tv_sec) + absl::Microseconds(usage.ru_utime.tv_usec);
}

ThreadCpuTimer::ThreadCpuTimer() : start_(CurrentThreadUserCpuTime()) {}

absl::Duration ThreadCpuTimer::Elapsed() const { return CurrentThreadUserCpuTime() - start_; }

std::string NowMillisString() { return std::to_string(absl::ToUnixMillis(absl::Now())); }

std::string NowUnixMicrosString() { return std::to_string(absl::ToUnixMicros(absl::Now())); }

}  // namespace ombrel

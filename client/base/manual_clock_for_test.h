// Test support: a clock that moves only when the test says so. Code under test that is handed a
// `const Clock*` reads this clock's time, so expiry, backoff and retry delays are checked at exact
// instants without waiting in real time.
//
// Threading: reading and advancing are thread-safe (code under test may read the clock on its
// own thread while the test advances it).

#ifndef CLIENT_BASE_MANUAL_CLOCK_FOR_TEST_H_
#define CLIENT_BASE_MANUAL_CLOCK_FOR_TEST_H_

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "absl/time/time.h"
#include "client/base/clock.h"

namespace ombrel {

class ManualClock final : public Clock {
 public:
  // An hour after the steady clock's epoch, so that "one second ago" is an ordinary time point
  // and never the "not set" marker.
  static constexpr int64_t kStartSteadyNanos = int64_t{3600} * 1000 * 1000 * 1000;
  // 2021-01-01T00:00:00Z.
  static constexpr int64_t kStartUnixMillis = int64_t{1609459200} * 1000;

  ManualClock() = default;
  explicit ManualClock(int64_t start_unix_millis) : start_unix_millis_(start_unix_millis) {}

  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  SteadyTimePoint SteadyNow() const override {
    return SteadyTimePoint(std::chrono::nanoseconds(steady_nanos_.load()));
  }
  // Wall time moves with steady time: the start plus the whole milliseconds advanced so far.
  int64_t NowUnixMillis() const override {
    return start_unix_millis_ + (steady_nanos_.load() - kStartSteadyNanos) / (1000 * 1000);
  }

  // Moves the time forward by `d`, which must not be negative: a steady clock never goes back, and
  // code under test may rely on that.
  void Advance(absl::Duration d) {
    if (d < absl::ZeroDuration()) std::abort();
    steady_nanos_.fetch_add(absl::ToInt64Nanoseconds(d));
  }

 private:
  const int64_t start_unix_millis_ = kStartUnixMillis;
  std::atomic<int64_t> steady_nanos_{kStartSteadyNanos};
};

}  // namespace ombrel

#endif  // CLIENT_BASE_MANUAL_CLOCK_FOR_TEST_H_

// Test support: a watchdog clock that moves only when the test advances it. It is the clock of every
// watchdog for its whole life, so that a test expires a watchdog by advancing the clock and running
// CheckAllWatchdogs itself, or lets the liveness watcher, which each advance wakes, run the check
// that the advance made due, instead of waiting seconds for it.
//
// Create it before any watchdog of the test and destroy it after the last one (SetWatchDogClock is
// fatal while a watchdog exists). Reading and advancing are thread-safe.
#ifndef THREAD_MANUAL_WATCHDOG_CLOCK_FOR_TEST_H_
#define THREAD_MANUAL_WATCHDOG_CLOCK_FOR_TEST_H_

#include <atomic>
#include <cstdint>

#include "absl/time/time.h"
#include "thread/watchdog.h"

class ScopedManualWatchDogClock final : public WatchDogClock {
 public:
  ScopedManualWatchDogClock() { SetWatchDogClock(this); }
  ~ScopedManualWatchDogClock() override { SetWatchDogClock(nullptr); }

  ScopedManualWatchDogClock(const ScopedManualWatchDogClock&) = delete;
  ScopedManualWatchDogClock& operator=(const ScopedManualWatchDogClock&) = delete;

  // Nanoseconds.
  int64_t Now() const override { return nanos_.load(); }
  double Frequency() const override { return 1e9; }

  void Advance(absl::Duration d) {
    nanos_.fetch_add(absl::ToInt64Nanoseconds(d));
    WatchDogClockAdvanced();
  }

 private:
  // Far from zero, which the registry reads as "no check yet".
  std::atomic<int64_t> nanos_{int64_t{3600} * 1000 * 1000 * 1000};
};

#endif  // THREAD_MANUAL_WATCHDOG_CLOCK_FOR_TEST_H_

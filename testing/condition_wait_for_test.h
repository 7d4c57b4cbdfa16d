// Test support shared by every folder: waits for a condition that another thread makes true, with a
// deadline. For state guarded by a mutex the test can wait on, absl::Mutex::AwaitWithTimeout is
// better still; this helper is for conditions read through another object's own locking.
//
// Between checks the waiting thread sleeps, a few microseconds at first and twice as long after
// each failed check up to a millisecond: spinning on yield would compete for the processor with the
// very thread it waits for on a machine with two cores, while a fixed long sleep would add its
// length to every wait.

#ifndef TESTING_CONDITION_WAIT_FOR_TEST_H_
#define TESTING_CONDITION_WAIT_FOR_TEST_H_

#include <algorithm>
#include <functional>

#include "absl/time/clock.h"
#include "absl/time/time.h"

namespace ombrel {

// Checks `condition` until it holds or `timeout` has passed; returns its last value, so that a
// condition that comes true at the deadline still counts.
inline bool PollUntil(const std::function<bool()>& condition,
                      absl::Duration timeout = absl::Seconds(30)) {
  constexpr absl::Duration kFirstPause = absl::Microseconds(5);
  constexpr absl::Duration kLongestPause = absl::Milliseconds(1);
  const absl::Time deadline = absl::Now() + timeout;
  absl::Duration pause = kFirstPause;
  while (!condition()) {
    const absl::Time now = absl::Now();
    if (now >= deadline) return condition();
    absl::SleepFor(std::min(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
  return true;
}

}  // namespace ombrel

#endif  // TESTING_CONDITION_WAIT_FOR_TEST_H_

// Test helper: waits for a condition with a deadline instead of sleeping. PollUntil, for conditions
// read through another object's own locking, comes with it from testing/.

#ifndef CLIENT_BASE_TEST_WAITING_FOR_TEST_H_
#define CLIENT_BASE_TEST_WAITING_FOR_TEST_H_

#include <functional>

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "testing/condition_wait_for_test.h"

namespace ombrel {

// A flag that one thread raises and another waits for, with a deadline.
class TestEvent {
 public:
  void Signal() {
    absl::MutexLock lock(&mu_);
    signalled_ = true;
  }
  bool IsSignalled() {
    absl::MutexLock lock(&mu_);
    return signalled_;
  }
  // True when signalled within `timeout`.
  bool Wait(absl::Duration timeout = absl::Seconds(30)) {
    absl::MutexLock lock(&mu_);
    return mu_.AwaitWithTimeout(absl::Condition(&signalled_), timeout);
  }

 private:
  absl::Mutex mu_;
  bool signalled_ = false;
};

// Waits until `condition`, which reads state guarded by `mu`, holds or `timeout` passes; returns
// its last value. The condition is re-evaluated whenever `mu` is released, so every change of the
// state it reads must happen under `mu`.
inline bool WaitUntil(absl::Mutex* mu, const std::function<bool()>& condition,
                      absl::Duration timeout = absl::Seconds(30)) {
  absl::MutexLock lock(mu);
  auto holds = [&condition]() { return condition(); };
  return mu->AwaitWithTimeout(absl::Condition(&holds), timeout);
}

}  // namespace ombrel

#endif  // CLIENT_BASE_TEST_WAITING_FOR_TEST_H_

// A closure that can be run early on the caller's thread or waited for.
//
// A CancellableClosure wraps a one-shot closure and holds two references: one dropped by its own
// `Run()`, one by its owner through `Release()`; the object deletes itself when both are gone. Its
// state moves 0 (pending) -> 2 (running) -> 3 (finished). The mutex is never held while the wrapped
// closure runs, so the closure may call back into the owner.
#ifndef UTIL_CALLBACK_CANCELLABLE_CLOSURE_H_
#define UTIL_CALLBACK_CANCELLABLE_CLOSURE_H_

#include <cstdint>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/callback.h"

namespace util::callback {

class CancellableClosure : public Closure {
 public:
  // Takes ownership of the one-shot `wrapped` closure, which runs with its own captured context.
  explicit CancellableClosure(Closure* wrapped);

  bool IsRepeatable() const override { return false; }
  void CheckIsRepeatable() const override;
  // Runs the wrapped closure if nobody took it yet, marks the object finished and drops the
  // reference of the run.
  void Run() override;

  // With `run_if_pending` and a pending closure: runs it now on the calling thread and returns true.
  // Otherwise waits until finished or until `deadline_ms` (Unix milliseconds; INT64_MAX = no limit)
  // and returns whether it finished. Fatal when no reference is held.
  bool WaitUntil(int64_t deadline_ms, bool run_if_pending);

  // Drops the owner's reference; the object may be deleted on return.
  void Release();

  // 0 pending, 2 running, 3 finished.
  int32_t state() const;

 private:
  ~CancellableClosure() override = default;
  // Drops one reference; requires `mu_`, releases it, and deletes the object at zero.
  void DropReferenceAndUnlock() ABSL_UNLOCK_FUNCTION(mu_);
  Closure* TakeWrapped() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  mutable absl::Mutex mu_;
  int32_t refcount_ ABSL_GUARDED_BY(mu_) = 2;
  int32_t state_ ABSL_GUARDED_BY(mu_) = 0;
  Closure* wrapped_ ABSL_GUARDED_BY(mu_);
};

}  // namespace util::callback

#endif  // UTIL_CALLBACK_CANCELLABLE_CLOSURE_H_

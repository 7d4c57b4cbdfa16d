#include "util/callback/cancellable_closure.h"

#include <limits>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/logging.h"

namespace util::callback {

namespace {
constexpr int32_t kPending = 0;
constexpr int32_t kRunning = 2;
constexpr int32_t kFinished = 3;
}  // namespace

// The wrapped one-shot closure installs its own captured context when it runs, so this object
// needs none of its own.
CancellableClosure::CancellableClosure(Closure* wrapped) : Closure(false), wrapped_(wrapped) {
  CHECK(wrapped != nullptr);
}

void CancellableClosure::CheckIsRepeatable() const { LOG(FATAL); }

Closure* CancellableClosure::TakeWrapped() {
  Closure* taken = wrapped_;
  wrapped_ = nullptr;
  state_ = kRunning;
  return taken;
}

void CancellableClosure::Run() {
  mu_.Lock();
  if (state_ == kPending) {
    Closure* taken = TakeWrapped();
    mu_.Unlock();
    taken->Run();
    mu_.Lock();
  }
  state_ = kFinished;
  DropReferenceAndUnlock();
}

void CancellableClosure::DropReferenceAndUnlock() {
  --refcount_;
  CHECK(this->refcount_ >= 0);
  const bool last = refcount_ == 0;
  mu_.Unlock();
  if (last) delete this;
}

void CancellableClosure::Release() {
  mu_.Lock();
  DropReferenceAndUnlock();
}

int32_t CancellableClosure::state() const {
  absl::MutexLock lock(&mu_);
  return state_;
}

bool CancellableClosure::WaitUntil(int64_t deadline_ms, bool run_if_pending) {
  mu_.Lock();
  CHECK(this->refcount_ > 0) << "Call to CancellableClosure::WaitUntil with reference count==0";
  if (run_if_pending && state_ == kPending) {
    Closure* taken = TakeWrapped();
    mu_.Unlock();
    taken->Run();
    mu_.Lock();
    state_ = kFinished;
    mu_.Unlock();
    return true;
  }
  auto finished = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return state_ == kFinished; };
  bool result;
  if (deadline_ms == std::numeric_limits<int64_t>::max()) {
    mu_.Await(absl::Condition(&finished));
    result = true;
  } else {
    result = mu_.AwaitWithDeadline(absl::Condition(&finished), absl::FromUnixMillis(deadline_ms));
  }
  mu_.Unlock();
  return result;
}

}  // namespace util::callback

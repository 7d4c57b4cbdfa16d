// Standard mutexes that clang's thread-safety analysis understands: PlainMutex for the few hot
// locks where the lock-order tracking of absl::Mutex costs more than the work it guards, and
// PlainRecursiveMutex for a lock whose holder calls out to code that may take it again on the same
// thread (absl::Mutex is not re-entrant). Annotate what they guard with ABSL_GUARDED_BY as for
// absl::Mutex and hold them with PlainMutexLock. The analysis does not model re-entry: take a
// recursive one again only through calls it cannot see (callbacks, virtual calls).

#ifndef CLIENT_BASE_PLAIN_MUTEX_H_
#define CLIENT_BASE_PLAIN_MUTEX_H_

#include <mutex>

#include "absl/base/thread_annotations.h"

namespace ombrel {

template <typename StdMutex>
class ABSL_LOCKABLE BasicPlainMutex {
 public:
  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  void Unlock() ABSL_UNLOCK_FUNCTION() { mutex_.unlock(); }

 private:
  StdMutex mutex_;
};

using PlainMutex = BasicPlainMutex<std::mutex>;
using PlainRecursiveMutex = BasicPlainMutex<std::recursive_mutex>;

// Holds a PlainMutex or PlainRecursiveMutex for its scope: `PlainMutexLock lock(&mu_);`.
template <typename StdMutex>
class ABSL_SCOPED_LOCKABLE PlainMutexLock {
 public:
  explicit PlainMutexLock(BasicPlainMutex<StdMutex>* mutex) ABSL_EXCLUSIVE_LOCK_FUNCTION(mutex)
      : mutex_(mutex) {
    mutex_->Lock();
  }
  ~PlainMutexLock() ABSL_UNLOCK_FUNCTION() { mutex_->Unlock(); }
  PlainMutexLock(const PlainMutexLock&) = delete;
  PlainMutexLock& operator=(const PlainMutexLock&) = delete;

 private:
  BasicPlainMutex<StdMutex>* const mutex_;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_PLAIN_MUTEX_H_

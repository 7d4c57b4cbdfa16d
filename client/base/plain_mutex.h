// A std::mutex that clang's thread-safety analysis understands, for the few hot locks where the
// lock-order tracking of absl::Mutex costs more than the work it guards. Annotate what it guards
// with ABSL_GUARDED_BY as for absl::Mutex and hold it with PlainMutexLock.

#ifndef CLIENT_BASE_PLAIN_MUTEX_H_
#define CLIENT_BASE_PLAIN_MUTEX_H_

#include <mutex>

#include "absl/base/thread_annotations.h"

namespace ombrel {

class ABSL_LOCKABLE PlainMutex {
 public:
  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  void Unlock() ABSL_UNLOCK_FUNCTION() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a PlainMutex for its scope.
class ABSL_SCOPED_LOCKABLE PlainMutexLock {
 public:
  explicit PlainMutexLock(PlainMutex* mutex) ABSL_EXCLUSIVE_LOCK_FUNCTION(mutex) : mutex_(mutex) {
    mutex_->Lock();
  }
  ~PlainMutexLock() ABSL_UNLOCK_FUNCTION() { mutex_->Unlock(); }
  PlainMutexLock(const PlainMutexLock&) = delete;
  PlainMutexLock& operator=(const PlainMutexLock&) = delete;

 private:
  PlainMutex* const mutex_;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_PLAIN_MUTEX_H_

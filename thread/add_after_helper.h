// Delayed adds for an executor without a timer of its own (a thread pool): a closure waits on a timer
// executor and is then handed to the owner through the adder callback. At shutdown every closure
// still waiting is handed over at once. The mutex is never held while the adder, a cancellable
// closure or the timer executor runs.
#ifndef THREAD_ADD_AFTER_HELPER_H_
#define THREAD_ADD_AFTER_HELPER_H_

#include <cstdint>

#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/callback.h"
#include "thread/executor.h"
#include "util/callback/cancellable_closure.h"

namespace thread {

class AddAfterHelper {
 public:
  // A null `executor` means the process-wide timed-call executor. `adder` must be permanent (fatal
  // otherwise); it is owned and takes ownership of each closure it receives.
  AddAfterHelper(Executor* executor, Callback1<Closure*>* adder);
  AddAfterHelper(const AddAfterHelper&) = delete;
  AddAfterHelper& operator=(const AddAfterHelper&) = delete;
  ~AddAfterHelper();

  // Hands `closure` to the adder after `delay`. After shutdown a one-shot closure is deleted.
  void ScheduleAddAfter(absl::Duration delay, Closure* closure);
  // Refuses new closures and hands every waiting one over now.
  void Shutdown();

 private:
  void HandOver(long long sequence, Closure* closure);

  absl::Mutex mu_;
  Executor* const executor_;
  Callback1<Closure*>* const adder_;
  int64_t last_sequence_ ABSL_GUARDED_BY(mu_) = 0;
  bool shut_down_ ABSL_GUARDED_BY(mu_) = false;
  absl::flat_hash_map<int64_t, util::callback::CancellableClosure*> pending_ ABSL_GUARDED_BY(mu_);
};

}  // namespace thread

#endif  // THREAD_ADD_AFTER_HELPER_H_

// A serial queue of tasks that run inside execution contexts: tasks are taken from the front one
// at a time, each may wait (yield) as long as it likes, and the next starts only when the previous
// has returned, so queued long-running operations never overlap. Urgent work goes to the front; the
// owner can pause and resume dispatching between tasks.
//
// Threading: all operations belong to the constructing thread, which must be the thread of the pool
// or executor used to run the tasks (checked). No locks. The pool or executor must outlive the
// deque.

#ifndef CLIENT_BASE_DISPATCH_DEQUE_H_
#define CLIENT_BASE_DISPATCH_DEQUE_H_

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "client/base/execution_context.h"
#include "client/base/location.h"
#include "client/base/task_executor.h"
#include "client/base/thread_checker.h"
#include "dataservice/proto/status_fwd.h"

namespace ombrel {

class DispatchDeque {
 public:
  using Task = std::function<plenko::ds::Status(ExecutionContext*)>;

  // Dispatches through the pool's Run: the first dispatch starts inside the call that queued it.
  explicit DispatchDeque(ExecutionContextPool* pool);
  // Dispatches through the executor's RunInContext: dispatches start later, as posted tasks.
  explicit DispatchDeque(TaskExecutor* executor);
  // Queued tasks are dropped unrun. A dispatch loop suspended inside a task ends without touching
  // the deque when that task returns.
  ~DispatchDeque() { *destroyed_ = true; }

  DispatchDeque(const DispatchDeque&) = delete;
  DispatchDeque& operator=(const DispatchDeque&) = delete;

  void Push(Task task);
  void Push(std::vector<Task> tasks);
  // Jumps ahead of the queued tasks; never interrupts the running one.
  void PushFront(Task task);
  // The running task completes; no further task starts until Unpause.
  void Pause() { paused_ = true; }
  void Unpause();

  bool dispatching() const { return dispatching_; }
  size_t size() const { return tasks_.size(); }

 private:
  void MaybeDispatch();
  void DispatchLoop(ExecutionContext* context);

  std::function<void(const Location&, std::function<void(ExecutionContext*)>)> runner_;
  ThreadChecker thread_checker_;
  bool dispatching_ = false;
  bool paused_ = false;
  std::deque<Task> tasks_;
  std::shared_ptr<bool> destroyed_ = std::make_shared<bool>(false);
};

}  // namespace ombrel

#endif  // CLIENT_BASE_DISPATCH_DEQUE_H_

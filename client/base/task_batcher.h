// Posts tasks to an executor in groups. The tasks a thread posts through one TaskBatcher during
// one of its own tasks reach the target as a single task, posted when that task returns
// (RunAfterCurrentTask), and run there in posting order. Two threads that answer each other's
// requests one by one pay a wake-up, or on a shared processor a switch, per request; a group pays
// it once. A request answered inside the group's task joins the answers of the whole group, so
// groups keep their size on the way back. While the target is known to be awake on another
// processor (TaskExecutor::IsAwakeOnOtherProcessor), a post costs neither: the group, with the new
// task, is posted at once, so that the target works on it while the poster goes on.
//
// Order: tasks posted through one batcher run on the target in posting order, but a group is
// posted only after the posting task returns, so a task posted to the same target directly during
// that task runs first. Route every task that must keep its place through the same batcher, or
// Flush before posting directly.
//
// Threading: a TaskBatcher is used from one thread at a time (it is not locked), normally the
// thread of one executor. The target may be any executor, also the posting thread's own. Tasks
// not yet posted when the batcher is destroyed are still posted when the current task returns;
// groups the target drops (it has shut down) are destroyed unrun, like any task posted to it.

#ifndef CLIENT_BASE_TASK_BATCHER_H_
#define CLIENT_BASE_TASK_BATCHER_H_

#include <chrono>
#include <memory>
#include <vector>

#include "absl/functional/any_invocable.h"
#include "client/base/location.h"
#include "client/base/task_executor.h"

namespace ombrel {

class TaskBatcher {
 public:
  using Task = absl::AnyInvocable<void() &&>;

  // `target` must outlive every group posted to it (as for PostTask). `max_hold` bounds the delay
  // that batching adds within a long posting task: a group whose first task has waited that long
  // is posted at the next Post.
  explicit TaskBatcher(TaskExecutor* target,
                       std::chrono::nanoseconds max_hold = std::chrono::nanoseconds::max());
  TaskBatcher(const TaskBatcher&) = delete;
  TaskBatcher& operator=(const TaskBatcher&) = delete;

  // Queues `task` for the current group; the group is posted when the calling thread's current
  // task returns, at once when the thread runs no task. Tasks may be move-only.
  void Post(const Location& location, Task task);
  // Posts the current group now (nothing when it is empty): for a caller that is about to wait for
  // what it posted.
  void Flush();

 private:
  struct Group;

  const std::chrono::nanoseconds max_hold_;
  // Shared with the callbacks that post the group: the batcher may go before its task returns.
  std::shared_ptr<Group> group_;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_TASK_BATCHER_H_

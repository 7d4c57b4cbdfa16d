// Posts tasks to an executor in groups. The tasks a thread posts through one TaskBatcher while
// one of its own tasks runs reach the target as a single task, posted when that task returns
// (RunAfterCurrentTask), and run there in posting order. Two threads that answer each other's
// requests one by one pay a queue lock, and often a wake-up, per request; a group pays them once.
// A request answered inside the group's task joins the answers of the whole group, so groups keep
// their size on the way back.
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

#include <memory>
#include <vector>

#include "absl/functional/any_invocable.h"
#include "client/base/location.h"
#include "client/base/task_executor.h"

namespace ombrel {

class TaskBatcher {
 public:
  using Task = absl::AnyInvocable<void() &&>;

  // `target` must outlive every group posted to it (as for PostTask).
  explicit TaskBatcher(TaskExecutor* target);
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

  // Shared with the callbacks that post the group: the batcher may go before its task returns.
  std::shared_ptr<Group> group_;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_TASK_BATCHER_H_

// The sync engine's task manager. It keeps every task, queued and running, in one ordered queue;
// lets a task wait for the earlier unfinished tasks whose types its row of the blocking table lists
// (unless the task's CanRunConcurrentlyWith waives one); merges a new task into an equal queued or
// running one; holds a task back until a minimum interval has passed since the last completion of
// its type; starts every task whose blockers have finished, so that any number of tasks may run at
// once where the table allows it; and calls the completion callbacks. It traces task lifetimes and
// logs, every 600 seconds, the tasks that have lived 600 seconds or more.
//
// Queueing modes of AddTask:
//  0  the task goes right after the last task of its own type, or, when there is none, after the
//     running tasks at the head of the queue, ahead of everything else queued; it may merge into
//     the task just before that place when that is not the queue's first node;
//  1  the task may merge into the last task of the queue, else it is appended;
//  2  the task may merge into any task of the queue (asked from the last to the first), else it is
//     appended.
// A task merged into another never runs; its completion gets a Result with status CANCELLED once
// the task that absorbed it has completed.
//
// Threading: every call is made on the executor given at construction; delayed re-checks and
// completions that a task reports from inside its own Run are posted there. A task that finishes
// on another thread must report through a reply posted to this executor. No locks.

#ifndef CLIENT_SYNC_TASK_MANAGER_H_
#define CLIENT_SYNC_TASK_MANAGER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "absl/time/time.h"
#include "client/base/clock.h"
#include "client/sync/sync_engine_task.h"

namespace ombrel {

class TaskExecutor;
class Tracer;

namespace sync {

// One row of the blocking table: a task type and the types that block it.
struct BlockingTableRow {
  SyncEngineTask::TypeId type;
  std::vector<SyncEngineTask::TypeId> blocked_by;
};
using BlockingTable = std::vector<BlockingTableRow>;

class TaskManager {
 public:
  enum QueueingMode : int32_t {
    kAfterSameType = 0,
    kMergeWithLast = 1,
    kMergeWithAny = 2,
  };

  virtual ~TaskManager() = default;

  // Takes the task; `completion` is called exactly once on the executor, with the task's result or,
  // when the task was merged into another, with CANCELLED. A task whose type has no row in the
  // blocking table is refused: its completion gets INVALID_ARGUMENT, posted.
  virtual void AddTask(int32_t mode, absl::Duration min_interval,
                       std::unique_ptr<SyncEngineTask> task,
                       SyncEngineTask::Completion completion) = 0;
  // Every task of the queue with that type, in queue order and whatever its state. The tasks stay
  // owned by the task manager.
  virtual std::vector<SyncEngineTask*> GetTasks(const SyncEngineTask::TypeId& type) = 0;
  // Logs "Shutting down" and ends every trace span of the queue. Queued tasks stay queued and
  // running tasks keep running; the task manager still accepts tasks afterwards.
  virtual void Shutdown() = 0;

  // `executor` and `clock` (not owned) must outlive the task manager; the clock must be the one
  // the executor measures delays with. `tracer` may be null. The long-lived-task timer starts at
  // once.
  static std::unique_ptr<TaskManager> Create(BlockingTable table, TaskExecutor* executor,
                                             Tracer* tracer, const Clock* clock = RealClock());
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_TASK_MANAGER_H_

// The subscription task: finds stored items that lost their change subscription but must keep it
// (pinned items, and the targets of shortcuts), marks them subscribed in the local store and
// queues for each an operation that carries the subscription to the service; a later push task
// sends them. Everything the run writes shares one local-store transaction, so a failed run
// leaves the items unsubscribed and nothing queued.
//
// An item subscribed again carries the time of the run ("last-resubscribe-time"), so it is not
// tried again before `resubscribe_retry_interval_msec` has passed.
//
// Threading: created and run on the sync engine's executor; the body runs in an execution context
// of the engine's pool, and the completion is called exactly once, after that context has been
// left.

#ifndef CLIENT_SYNC_SUBSCRIPTION_TASK_H_
#define CLIENT_SYNC_SUBSCRIPTION_TASK_H_

#include <memory>

#include "client/sync/sync_engine_task.h"

namespace ombrel {
namespace sync {

struct TaskContext;

// A task of `type` using the services of `context` (borrowed; they must outlive the task). Its
// result's `push_requested` is set when it queued operations. A queued subscription task absorbs
// any new task of its type.
std::unique_ptr<SyncEngineTask> CreateSubscriptionTaskImpl(SyncEngineTask::TypeId type,
                                                           TaskContext* context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_SUBSCRIPTION_TASK_H_

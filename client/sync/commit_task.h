// The commit task: applies one validated mutation request to the local store through the commit
// flow and answers with the committed item. The operation queue is loaded, changed by the flow and
// saved inside one local-store transaction, so a commit either stores the item and queues its
// operation or leaves nothing behind. Sending the operation is left to a later push task.
//
// Threading: created and run on the sync engine's executor; the body runs in an execution context
// of the engine's pool, and the completion is called exactly once, after that context has been
// left.

#ifndef CLIENT_SYNC_COMMIT_TASK_H_
#define CLIENT_SYNC_COMMIT_TASK_H_

#include <memory>

#include "client/proto/mutation.pb.h"
#include "client/sync/sync_engine_task.h"
#include "client/sync/sync_engine_task_factory.h"

namespace ombrel {
namespace sync {

class CommitFlowDelegate;
struct TaskContext;

// A task of `type` that commits `request` with the services of `context` (borrowed; they must
// outlive the task). `delegate` (may be null) takes part in the commit as the file dance needs.
std::unique_ptr<SyncEngineTask> CreateCommitTaskImpl(SyncEngineTask::TypeId type,
                                                     TaskContext* context,
                                                     CommitFlowDelegate* delegate,
                                                     std::unique_ptr<MutateItemRequest> request,
                                                     CommitOptions options);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_COMMIT_TASK_H_

// The merge task: brings into the local store what other tasks learned from the cloud. It works in
// two local-store transactions, one after the other. The first gives the listed changes their
// stable ids and reverts local operations that failed for good; the second loads the operation
// queue, resets the local store or the content cache when the merge was started for that (keeping
// what queued work needs), records the queries the fetch answered and its cache type, stores the
// largest change id and applies the cloud changes, in bulk where nothing local can collide and one
// by one through the merge flow where queued local work must be rebased, and saves the queue.
// Observers hear each transaction's changes when it commits, in the cloud's order. The task then
// announces a reset of the local store when it made one, has the activity delegate check the change
// ids, and reports its status with the local-title conflicts it collected.
//
// Threading: created and run on the sync engine's executor; the body runs in an execution context
// of the engine's pool, and the completion is called exactly once, after that context has been
// left. Every collaborator is borrowed and must outlive the task.

#ifndef CLIENT_SYNC_MERGE_TASK_H_
#define CLIENT_SYNC_MERGE_TASK_H_

#include <memory>

#include "client/sync/merge_context.h"
#include "client/sync/revert_flow.h"
#include "client/sync/sync_engine_task.h"
#include "client/sync/sync_engine_task_factory.h"
#include "client/sync/task_context.h"

namespace ombrel {

class UploadTracker;

namespace sync {

// A merge task of `type` ("MergeTask", or "ResetCache-MergeTask" for the cache reset's merge) that
// may run beside a task of `push_type`. `context.client` hears the changes. `revert_flow` runs in
// the first transaction; an empty one reverts nothing (failed operations stay queued).
std::unique_ptr<SyncEngineTask> CreateMergeTaskImpl(
    SyncEngineTask::TypeId type, SyncEngineTask::TypeId push_type, TaskContext context,
    FetchItemsDelegate* fetch_items_delegate, UploadTracker* upload_tracker, MergeContext input,
    RevertFlowRunner revert_flow);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_MERGE_TASK_H_

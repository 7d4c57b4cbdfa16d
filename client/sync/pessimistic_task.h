// The server-first (pessimistic) task: sends one mutation straight to the sync-side cloud store,
// without touching the operation queue or the local store, and completes with the service's
// response and, on success, the one change record that the engine's merge then applies to the
// local store. Used where a local commit cannot decide: changes of content restrictions, and
// commits that report UNAVAILABLE_RESOURCE. The task never retries; the engine does, through its
// retry policy.
//
// A pessimistic task never absorbs another task and never waives a blocker.
//
// Threading: created and run on the sync engine's executor; the cloud store answers there. The
// completion is called exactly once: from inside Run for a request type the task cannot send,
// otherwise with the cloud store's answer, and never after the task has been destroyed.

#ifndef CLIENT_SYNC_PESSIMISTIC_TASK_H_
#define CLIENT_SYNC_PESSIMISTIC_TASK_H_

#include <memory>

#include "client/proto/mutation.pb.h"
#include "client/sync/sync_engine_task.h"

namespace ombrel {
namespace sync {

class CloudStore;

// A task of `type` that sends a copy of `request` through `cloud_store` (not owned; it must
// outlive the task). Copies, creates, deletes, updates and removals are sent; any other request
// type, or none, completes at once with PESSIMISTIC_TASK_ERROR and no reply.
std::unique_ptr<SyncEngineTask> CreatePessimisticTaskImpl(SyncEngineTask::TypeId type,
                                                          const MutateItemRequest& request,
                                                          CloudStore* cloud_store);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_PESSIMISTIC_TASK_H_

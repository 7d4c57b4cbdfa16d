// The start-up task: the first task a sync engine runs. It brings the state that the previous run
// left into a consistent shape before any other task touches it: it loads the operation queue and
// repairs what a crash left half-done (cancelled uploads, operations caught while being
// processed), fetches the minimal cloud state a store without back-fills needs, keeps the local
// counter ahead of the content cache's entry ids, holds a dirty count on the cache entry of every
// queued upload, hands the repaired queue to the local store and, when the options ask for it,
// forces a resync when the fields requested from the service changed since the last start.
// Everything runs in one local-store transaction: a failure leaves none of the run's writes.
//
// A queued create whose item is gone from the local store cannot be repaired and would fail every
// start, so the account could never start again: it is dropped and reported as a failed check,
// as the queue load does with damaged rows.
//
// Threading: created and run on the sync engine's thread; the body runs in an execution context
// of the engine's pool and the result is delivered after the context has been left.

#ifndef CLIENT_SYNC_INIT_TASK_H_
#define CLIENT_SYNC_INIT_TASK_H_

#include <memory>

#include "client/proto/options.pb.h"
#include "client/sync/sync_engine_task.h"

namespace ombrel {

class UploadTracker;

namespace sync {

struct TaskContext;

class InitTask : public SyncEngineTask {};

// `task_context` (the pool, the stores, the content cache, the delegates and the change-
// notification target) and `upload_tracker` are borrowed from the engine and outlive the task.
// `options` is the engine's own options object, not a copy: the task reads it and may switch
// back-fills on in it when a store cannot be brought up from the minimal cloud state.
std::unique_ptr<InitTask> CreateInitTaskImpl(SyncEngineTask::TypeId type, TaskContext* task_context,
                                             UploadTracker* upload_tracker,
                                             options::InitializeOptions* options);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_INIT_TASK_H_

// The sixteen task types of the sync engine and the blocking table that tells the task manager
// which types a task of each type waits for. A type that lists itself runs one task at a time
// (unless a waiting task's CanRunConcurrentlyWith waives the running one); "PushTask" does not
// list itself, so several push instances may run side by side.
//
// Threading: the type ids are immutable values, safe to read from any thread.

#ifndef CLIENT_SYNC_SYNC_ENGINE_TASK_TYPES_H_
#define CLIENT_SYNC_SYNC_ENGINE_TASK_TYPES_H_

#include "client/sync/sync_engine_task.h"
#include "client/sync/task_manager.h"

namespace ombrel {
namespace sync {

// The engine's task type ids, each built once with its hash.
struct SyncEngineTaskTypes {
  SyncEngineTask::TypeId init{"InitTask"};
  SyncEngineTask::TypeId post_init{"PostInitTask"};
  SyncEngineTask::TypeId startup_fetch{"startup-FetchTask"};
  SyncEngineTask::TypeId poll_fetch{"poll-FetchTask"};
  SyncEngineTask::TypeId commit{"CommitTask"};
  SyncEngineTask::TypeId merge{"MergeTask"};
  SyncEngineTask::TypeId reset_cache_merge{"ResetCache-MergeTask"};
  SyncEngineTask::TypeId pessimistic{"PessimisticTask"};
  SyncEngineTask::TypeId push{"PushTask"};
  SyncEngineTask::TypeId open{"OpenTask"};
  SyncEngineTask::TypeId fetch_thumbnail{"FetchThumbnailTask"};
  SyncEngineTask::TypeId close{"CloseTask"};
  SyncEngineTask::TypeId read_content{"ReadContentTask"};
  SyncEngineTask::TypeId write_content{"WriteContentTask"};
  SyncEngineTask::TypeId fetch_content{"FetchContentTask"};
  SyncEngineTask::TypeId subscription{"SubscriptionTask"};
};

// The shared instance.
const SyncEngineTaskTypes& TaskTypes();

// The engine's blocking table: one row per task type, in the order of SyncEngineTaskTypes.
BlockingTable MakeSyncEngineBlockingTable();

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_SYNC_ENGINE_TASK_TYPES_H_

// The engine's view of a fetch-content task: a sync-engine task that brings byte ranges of one
// content context into the content cache through fetch flows. Besides the task operations, the
// engine cancels the flows of fetches whose downloads nobody waits for any more (the last read
// handle of a file closed, full-content downloads closed together).
//
// Threading: created, run and cancelled on the sync engine's executor.

#ifndef CLIENT_SYNC_FETCH_CONTENT_TASK_H_
#define CLIENT_SYNC_FETCH_CONTENT_TASK_H_

#include <cstdint>
#include <memory>

#include "client/sync/sync_engine_task.h"

namespace ombrel {

class ContentContext;

namespace sync {

struct FetchContentContext;
struct FetchContentRequest;
struct TaskContext;

class FetchContentTask : public SyncEngineTask {
 public:
  // Cancels each fetch flow of the task: a cancelled flow ends with CANCELLED and takes no more
  // merged requests, so the task ends CANCELLED.
  virtual void CancelFetchFlows() = 0;
};

// The fetch task of `request` for `content` (a ContentContextImpl), downloading as group
// `group_id`. The task counts itself in the context's pending fetch tasks from now on. All fetches
// of one context that the task manager offers to the task join it: their requests join a running
// download nearby or run as further downloads, at most `max_parallel_downloads_per_file` at once.
// Buffered writes of the context are flushed before anything is downloaded. The task answers
// SUCCESS when every download did, else the first failure among them. `task_context` is borrowed
// and outlives the task.
std::unique_ptr<FetchContentTask> CreateFetchContentTask(SyncEngineTask::TypeId type,
                                                         std::shared_ptr<ContentContext> content,
                                                         FetchContentContext fetch_context,
                                                         TaskContext* task_context,
                                                         int64_t group_id,
                                                         FetchContentRequest request);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_FETCH_CONTENT_TASK_H_

// The engine's view of a fetch-content task: a sync-engine task that brings byte ranges of one
// content context into the content cache through fetch flows. Besides the task operations, the
// engine cancels the flows of fetches whose downloads nobody waits for any more (the last read
// handle of a file closed, full-content downloads closed together).
//
// Threading: created, run and cancelled on the sync engine's executor.

#ifndef CLIENT_SYNC_FETCH_CONTENT_TASK_H_
#define CLIENT_SYNC_FETCH_CONTENT_TASK_H_

#include "client/sync/sync_engine_task.h"

namespace ombrel {
namespace sync {

class FetchContentTask : public SyncEngineTask {
 public:
  // Cancels each fetch flow of the task: a cancelled flow ends with CANCELLED and takes no more
  // merged requests, so the task ends CANCELLED.
  virtual void CancelFetchFlows() = 0;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_FETCH_CONTENT_TASK_H_

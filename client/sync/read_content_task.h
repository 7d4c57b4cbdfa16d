// The read-content task: answers one read of an open item's content with the bytes the content
// cache holds from the offset on (possibly fewer than asked, possibly none), after flushing writes
// still buffered in the item's content context so that a reader sees what the file's writers
// wrote. It never downloads: the engine fetches what a short read lacks and reads again.
//
// Threading: created, asked and run on the sync engine's thread; its body runs in an execution
// context of the engine's pool and its result is delivered after the context has been left.

#ifndef CLIENT_SYNC_READ_CONTENT_TASK_H_
#define CLIENT_SYNC_READ_CONTENT_TASK_H_

#include <cstdint>
#include <memory>

#include "client/sync/sync_engine_task.h"

namespace ombrel {

class ContentContext;

namespace sync {

struct TaskContext;

// The task for `length` bytes at `offset` of `content` (a ContentContextImpl). `fetch_type` names
// the content fetch tasks beside which a read of a disjoint range may run. `task_context` is
// borrowed and outlives the task. A negative offset or length is answered INVALID_ARGUMENT; a
// length reaching past the largest offset is cut there.
std::unique_ptr<SyncEngineTask> CreateReadContentTask(SyncEngineTask::TypeId type,
                                                      SyncEngineTask::TypeId fetch_type,
                                                      std::shared_ptr<ContentContext> content,
                                                      int64_t offset, int64_t length,
                                                      TaskContext* task_context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_READ_CONTENT_TASK_H_

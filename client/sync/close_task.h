// The close task: ends one open handle of an item's content. It flushes what is still buffered in
// the content context and, for the last handle of the context, takes the "dirty-handle" mark off
// the item, stamps the parents' modification time after a write, closes the context's cache
// streams, gives back the entry's dirty count and drops the context from the content-context
// registry. Its result asks for a push when content was written through the context. A context
// whose earlier write failed answers that failure: bytes that were lost are never reported stored.
//
// Threading: created, asked and run on the sync engine's thread; the body runs in an execution
// context of the engine's pool and the result is delivered after the context has been left.

#ifndef CLIENT_SYNC_CLOSE_TASK_H_
#define CLIENT_SYNC_CLOSE_TASK_H_

#include <memory>

#include "client/sync/sync_engine_task.h"

namespace ombrel {

class ContentContext;

namespace sync {

struct TaskContext;

// The task closing one handle of `content` (a ContentContextImpl). `task_context` is borrowed and
// outlives the task; it supplies the local store, the content and thumbnail caches, the
// content-context registry, the pool, the metrics delegate and the change-notification target.
std::unique_ptr<SyncEngineTask> CreateCloseTask(SyncEngineTask::TypeId type,
                                                std::shared_ptr<ContentContext> content,
                                                TaskContext* task_context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_CLOSE_TASK_H_

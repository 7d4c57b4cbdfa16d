// The write-content task: carries one write, truncation or flush of an open file into its content
// context and, through the write-content flow, into the content cache and the local store. Small
// writes that continue each other gather in the context's write buffer and reach the cache in one
// piece; the next flush or truncation settles the item's metadata and upload. The first failure
// sticks to the context: every later write, truncation or flush answers it, so bytes that were
// lost are never reported stored.
//
// Threading: created, asked and run on the sync engine's thread; the body runs in an execution
// context of the engine's pool and the result is delivered after the context has been left.

#ifndef CLIENT_SYNC_WRITE_CONTENT_TASK_H_
#define CLIENT_SYNC_WRITE_CONTENT_TASK_H_

#include <cstdint>
#include <memory>

#include "client/base/buffer.h"
#include "client/sync/sync_engine_task.h"

namespace ombrel {

class ContentContext;

namespace sync {

struct TaskContext;

// Writes gather in the context's buffer until it holds this many bytes.
inline constexpr int64_t kWriteBufferThreshold = 0x80000;

// The task for `content` (a ContentContextImpl) in `write_mode` (0 flush, 1 write, 2 truncate):
// `offset` is the first byte of a write, the new size of a truncation and 0 for a flush; `data`
// the bytes of a write. `task_context` is borrowed and outlives the task. A negative offset, or a
// write reaching past the largest offset, is answered INVALID_ARGUMENT.
std::unique_ptr<SyncEngineTask> CreateWriteContentTask(SyncEngineTask::TypeId type,
                                                       std::shared_ptr<ContentContext> content,
                                                       int32_t write_mode, int64_t offset,
                                                       Buffer data, TaskContext* task_context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_WRITE_CONTENT_TASK_H_

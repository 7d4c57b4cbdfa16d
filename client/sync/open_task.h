// The open task: turns a stored item into an open content context. It decides which content-cache
// entry holds (or will hold) the item's content, brings the item's record of that entry up to date
// with the item's head revision (promoting a prefetched entry, allocating a new entry id, repairing
// the recorded local size after an unclean stop), and creates the ContentContextImpl through which
// the handle's reads, writes, fetches and close go. A successful open raises the entry's dirty
// count by one, so the entry is not evicted while it is open; the last close lowers it.
//
// Contexts opened for reading are shared: a second open of an item that is open already answers
// the registered context at once, with one more opener counted.
//
// Threading: created and run on the sync engine's executor; the body runs in an execution context
// of the task context's pool, inside one local-store transaction, and the completion is called on
// the engine's executor outside that context.

#ifndef CLIENT_SYNC_OPEN_TASK_H_
#define CLIENT_SYNC_OPEN_TASK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client/proto/content.pb.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/sync_engine_task.h"
#include "client/sync/task_context.h"

namespace ombrel {
namespace sync {

// The task of one open. `entry` is read only in OPEN_FOR_SWAP: the entry the swapped content goes
// into. `context` is not owned and must outlive the task; it supplies the local store, the content
// cache, the content-context registry, the pool, the executor, the client and the metrics delegate.
std::unique_ptr<SyncEngineTask> CreateOpenTask(SyncEngineTask::TypeId type, OpenMode mode,
                                               int64_t stable_id, const LocalContentEntry& entry,
                                               TaskContext* context);

// The extension of a local title: the characters after its last '.', when that dot is neither the
// first nor the last character and at most 9 bytes follow it; empty otherwise.
std::string FileExtensionOfTitle(std::string_view title);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_OPEN_TASK_H_

// The thumbnail fetch task: delivers the thumbnail image of one item. Thumbnails live in the
// engine's thumbnail content cache under their thumbnail cache id (dataservice/util/
// thumbnail_cache_id.h), and each item lists the ids stored for it in its local property
// "thumbnail-cache-id-list".
//
// Two modes, fixed at creation:
//  - read: answer the cached thumbnail. A miss queues the download at the front of the thumbnail
//    download manager and answers UNAVAILABLE_RESOURCE at once, without waiting for it.
//  - download (the thumbnail download manager's work): check the item, download the thumbnail
//    through the cloud store, record its id on the item and write it into the cache.
//
// A request whose size or stable id the cache id cannot hold is refused with INVALID_ARGUMENT:
// its id would name another request's image. So is a request for an empty size. A cache entry left empty by a failed write is
// deleted, and read mode counts an empty entry as a miss.
//
// Threading: created and run on the sync engine's executor; the body runs in an execution context
// of the engine's pool, and the completion is called exactly once, after that context has been
// left. Thumbnail tasks of different items may run side by side; any other task excludes them.

#ifndef CLIENT_SYNC_FETCH_THUMBNAIL_TASK_H_
#define CLIENT_SYNC_FETCH_THUMBNAIL_TASK_H_

#include <cstdint>
#include <memory>

#include "client/sync/sync_engine_task.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel {
namespace sync {

struct TaskContext;

class FetchThumbnailTask : public SyncEngineTask {
 public:
  // The stable id of the item whose thumbnail the task fetches.
  virtual int64_t stable_id() const = 0;
};

// A task of `type` for `request`, in download mode when `download` is set, using the services of
// `context` (borrowed; they must outlive the task). On SUCCESS its result's `data` holds the
// thumbnail's bytes.
std::unique_ptr<SyncEngineTask> CreateFetchThumbnailTaskImpl(
    SyncEngineTask::TypeId type, bool download, const plenko::ds::ThumbnailRequest& request,
    TaskContext* context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_FETCH_THUMBNAIL_TASK_H_

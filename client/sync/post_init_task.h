// The post-start-up task: completes a sync engine's start after the start-up task. It protects
// the cached content of local-only and pinned items before the content cache may evict anything,
// switches eviction on, schedules offline downloads of pinned files whose content is missing,
// asks the platform to redo the local trash step of cancelled uploads, and deletes trashed
// local-only items, items marked "delete-item-on-startup" that no queued operation names, and the
// cache entries of permanently deleted items and of stale revisions. Each deletion step runs in a
// transaction of its own; steps already done stay done when a later one fails.
//
// An item without a content entry (a do-not-upload folder) has no cache entry to protect: ids of
// 0 or less are never handed to the cache, neither to lock nor to delete.
//
// Threading: created and run on the sync engine's thread; the body runs in an execution context
// of the engine's pool and the result is delivered after the context has been left.

#ifndef CLIENT_SYNC_POST_INIT_TASK_H_
#define CLIENT_SYNC_POST_INIT_TASK_H_

#include <memory>

#include "client/proto/options.pb.h"
#include "client/sync/sync_engine_task.h"

namespace ombrel {

class ContentCache;
class ExecutionContextPool;
class MetricsDelegate;
class SyncEngineClient;
struct Platform;

namespace sync {

class ActivityDelegate;
class ContentContextCache;
class ItemDownloadManager;
class LocalStore;

// What the task works with; every pointer is borrowed from the engine, which outlives the task.
// `client` (which hears the changes of the deletions), `activity_delegate`, `metrics_delegate` and
// `platform` may be null.
struct PostInitTaskEnv {
  ExecutionContextPool* pool = nullptr;
  LocalStore* local_store = nullptr;
  ContentContextCache* content_contexts = nullptr;
  ContentCache* content_cache = nullptr;
  ItemDownloadManager* item_download_manager = nullptr;
  ActivityDelegate* activity_delegate = nullptr;
  SyncEngineClient* client = nullptr;
  MetricsDelegate* metrics_delegate = nullptr;
  Platform* platform = nullptr;
};

// `options` is a copy of the engine's options taken after the start-up task has run.
std::unique_ptr<SyncEngineTask> CreatePostInitTaskImpl(SyncEngineTask::TypeId type,
                                                       PostInitTaskEnv env,
                                                       options::InitializeOptions options);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_POST_INIT_TASK_H_

// How the sync engine creates its tasks, and the delegates through which tasks call back into the
// engine. The tasks belong to the fetch, content and start-up subsystem and to the commit, push,
// merge and revert subsystem; the engine creates each task through SyncEngineTaskFactory with the
// arguments below, so that those subsystems supply the real tasks and tests supply fakes.
//
// Threading: every Create call is made on the sync engine's executor; the delegates are called
// there too (tasks waiting in an execution context call them from that context, which runs on the
// same thread).

#ifndef CLIENT_SYNC_SYNC_ENGINE_TASK_FACTORY_H_
#define CLIENT_SYNC_SYNC_ENGINE_TASK_FACTORY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/time/time.h"
#include "client/base/buffer.h"
#include "client/base/clock.h"
#include "client/proto/content.pb.h"
#include "client/proto/mutation.pb.h"
#include "client/proto/options.pb.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/fetch_content_task.h"
#include "client/sync/merge_context.h"
#include "client/sync/operation_util.h"
#include "client/sync/sync_engine_task.h"
#include "client/sync/task_context.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ContentContext;
class TokenBucket;

namespace sync {

class CommitFlowDelegate;
class PushDelegate;

// The reason of a content fetch, and a flag that only the fetch flow reads (the engine passes
// false).
struct FetchContentContext {
  FetchContentMode download_reason = UNKNOWN;
  bool fetch_flow_flag = false;
};

// A byte range to bring into the content cache. `callback` hears SUCCESS once the range is cached,
// or the range's failure, always outside the fetch's execution context.
struct FetchContentRequest {
  int64_t offset = 0;
  int64_t length = 0;
  std::function<void(plenko::ds::Status)> callback = [](plenko::ds::Status) {};
};

// A fetch task hands its cloud results to the engine, which merges them and answers the merge's
// status.
class FetchTaskDelegate {
 public:
  virtual ~FetchTaskDelegate() = default;
  virtual void MergeFetchedChanges(MergeContext context,
                                   std::function<void(plenko::ds::Status)> callback) = 0;
};

// Fetch flows and merges report items whose cloud state must be fetched again.
class FetchItemsDelegate {
 public:
  virtual ~FetchItemsDelegate() = default;
  virtual void FetchDivergentItems(std::vector<std::string> item_ids) = 0;
};

// The file-dance manager asks the engine for swap downloads and push runs.
class FileDanceManagerDelegate {
 public:
  virtual ~FileDanceManagerDelegate() = default;
  // Downloads the item's full content into `entry`.
  virtual void DownloadContentForSwap(int64_t stable_id, const LocalContentEntry& entry,
                                      std::function<void(plenko::ds::Status)> callback) = 0;
  // Starts push task instances up to the allowed number.
  virtual void RunPushTasks() = 0;
};

// The options of one commit.
struct CommitOptions {
  MergeOperationOptions merge_options;
  // An existing item whose title, parents, trashed and tombstone states are unchanged keeps its
  // local title.
  bool keep_unchanged_local_title = false;
  // The commit re-applies local state after a failed upload.
  bool from_revert_flow = false;
};

// The options of one push task.
struct PushTaskOptions {
  absl::Duration upload_idle_delay = absl::ZeroDuration();
  absl::Duration recursive_delete_idle_threshold = absl::Seconds(5);
  bool enable_resumable_uploads = false;
  bool collapse_recursive_deletes = false;
};

// What the engine passes through to merge tasks for the item utilities: the platform and a set of
// ids.
struct ItemUtilContext {
  Platform* platform = nullptr;
  absl::flat_hash_set<std::string> ids;
};

class SyncEngineTaskFactory {
 public:
  using TypeId = SyncEngineTask::TypeId;
  using TaskPtr = std::unique_ptr<SyncEngineTask>;

  virtual ~SyncEngineTaskFactory() = default;

  // Start-up.
  // `options` is the engine's own options object: the init task may switch back-fills on in it.
  virtual TaskPtr CreateInitTask(TypeId type, TaskContext* context, UploadTracker* upload_tracker,
                                 options::InitializeOptions* options) = 0;
  virtual TaskPtr CreatePostInitTask(TypeId type, ExecutionContextPool* pool,
                                     LocalStore* local_store,
                                     ContentContextCache* content_contexts,
                                     ContentCache* content_cache,
                                     ItemDownloadManager* item_download_manager,
                                     ActivityDelegate* activity_delegate,
                                     SyncEngineClient* client, MetricsDelegate* metrics_delegate,
                                     Platform* platform, options::InitializeOptions options) = 0;

  // Change fetching and subscriptions. A queued fetch task merges a new one of its type when
  // neither has item ids; a queued subscription task merges any new one of its type.
  virtual TaskPtr CreateFetchTask(TypeId type, const plenko::ds::PollForChangesOptions& options,
                                  bool startup, std::vector<std::string> item_ids,
                                  TaskContext* context, SteadyTimePoint engine_created_at,
                                  TokenBucket* token_bucket, FetchTaskDelegate* delegate) = 0;
  virtual TaskPtr CreateSubscriptionTask(TypeId type, TaskContext* context) = 0;

  // Content.
  virtual TaskPtr CreateOpenTask(TypeId type, OpenMode mode, int64_t stable_id,
                                 const LocalContentEntry& entry, TaskContext* context) = 0;
  virtual std::unique_ptr<FetchContentTask> CreateFetchContentTask(
      TypeId type, std::shared_ptr<ContentContext> content, FetchContentContext fetch_context,
      TaskContext* context, int64_t request_id, FetchContentRequest request) = 0;
  // `fetch_type` lets the read run beside a fetch of the same content.
  virtual TaskPtr CreateReadContentTask(TypeId type, TypeId fetch_type,
                                        std::shared_ptr<ContentContext> content, int64_t offset,
                                        int64_t length, TaskContext* context) = 0;
  // `write_mode`: 0 flush, 1 write, 2 truncate.
  virtual TaskPtr CreateWriteContentTask(TypeId type, std::shared_ptr<ContentContext> content,
                                         int32_t write_mode, int64_t offset, Buffer data,
                                         TaskContext* context) = 0;
  virtual TaskPtr CreateCloseTask(TypeId type, std::shared_ptr<ContentContext> content,
                                  TaskContext* context) = 0;
  virtual TaskPtr CreateFetchThumbnailTask(TypeId type, bool download_for_cache,
                                           const plenko::ds::ThumbnailRequest& request,
                                           TaskContext* context) = 0;

  // Mutations, pushes and merges. `commit_flow_delegate` and `push_delegate` may be null.
  virtual TaskPtr CreateCommitTask(TypeId type, TaskContext* context,
                                   CommitFlowDelegate* commit_flow_delegate,
                                   std::unique_ptr<MutateItemRequest> request,
                                   CommitOptions options) = 0;
  virtual TaskPtr CreatePessimisticTask(TypeId type, const MutateItemRequest& request,
                                        CloudStore* cloud_store) = 0;
  virtual TaskPtr CreatePushTask(TypeId type, PushTaskOptions push_options,
                                 const options::InitializeOptions& options,
                                 PushDelegate* push_delegate, TaskContext* context) = 0;
  // The merge task waives a running push task of `push_type` whose two push flags are clear.
  virtual TaskPtr CreateMergeTask(TypeId type, TypeId push_type, TaskContext context,
                                  FetchItemsDelegate* fetch_items_delegate,
                                  UploadTracker* upload_tracker, ItemUtilContext item_util,
                                  MergeContext input) = 0;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_SYNC_ENGINE_TASK_FACTORY_H_

// The task factory the sync engine runs with in the product: every Create call makes the real task
// of its kind. Tests of the engine alone use FakeSyncEngineTaskFactory instead.
//
// Threading: like every SyncEngineTaskFactory, called on the sync engine's executor only.

#ifndef CLIENT_SYNC_SYNC_ENGINE_TASK_FACTORY_IMPL_H_
#define CLIENT_SYNC_SYNC_ENGINE_TASK_FACTORY_IMPL_H_

#include <memory>
#include <optional>

#include "client/base/clock.h"
#include "client/sync/fetch_task.h"
#include "client/sync/sync_engine_task_factory.h"

namespace ombrel {
namespace sync {

class SyncEngineTaskFactoryImpl : public SyncEngineTaskFactory {
 public:
  // `clock` (not owned, outlives the factory) must be the one the engine's executor measures
  // delays with: the fetch throttle is timed on it.
  explicit SyncEngineTaskFactoryImpl(const Clock* clock);
  ~SyncEngineTaskFactoryImpl() override;

  TaskPtr CreateInitTask(TypeId type, TaskContext* context, UploadTracker* upload_tracker,
                         options::InitializeOptions* options) override;
  TaskPtr CreatePostInitTask(TypeId type, ExecutionContextPool* pool, LocalStore* local_store,
                             ContentContextCache* content_contexts, ContentCache* content_cache,
                             ItemDownloadManager* item_download_manager,
                             ActivityDelegate* activity_delegate, SyncEngineClient* client,
                             MetricsDelegate* metrics_delegate, Platform* platform,
                             options::InitializeOptions options) override;
  TaskPtr CreateFetchTask(TypeId type, const plenko::ds::PollForChangesOptions& options,
                          bool startup, std::vector<std::string> item_ids, TaskContext* context,
                          SteadyTimePoint engine_created_at, TokenBucket* token_bucket,
                          FetchTaskDelegate* delegate) override;
  TaskPtr CreateSubscriptionTask(TypeId type, TaskContext* context) override;
  TaskPtr CreateOpenTask(TypeId type, OpenMode mode, int64_t stable_id,
                         const LocalContentEntry& entry, TaskContext* context) override;
  std::unique_ptr<FetchContentTask> CreateFetchContentTask(
      TypeId type, std::shared_ptr<ContentContext> content, FetchContentContext fetch_context,
      TaskContext* context, int64_t request_id, FetchContentRequest request) override;
  TaskPtr CreateReadContentTask(TypeId type, TypeId fetch_type,
                                std::shared_ptr<ContentContext> content, int64_t offset,
                                int64_t length, TaskContext* context) override;
  TaskPtr CreateWriteContentTask(TypeId type, std::shared_ptr<ContentContext> content,
                                 int32_t write_mode, int64_t offset, Buffer data,
                                 TaskContext* context) override;
  TaskPtr CreateCloseTask(TypeId type, std::shared_ptr<ContentContext> content,
                          TaskContext* context) override;
  TaskPtr CreateFetchThumbnailTask(TypeId type, bool download_for_cache,
                                   const plenko::ds::ThumbnailRequest& request,
                                   TaskContext* context) override;
  TaskPtr CreateCommitTask(TypeId type, TaskContext* context,
                           CommitFlowDelegate* commit_flow_delegate,
                           std::unique_ptr<MutateItemRequest> request,
                           CommitOptions options) override;
  TaskPtr CreatePessimisticTask(TypeId type, const MutateItemRequest& request,
                                CloudStore* cloud_store) override;
  TaskPtr CreatePushTask(TypeId type, PushTaskOptions push_options,
                         const options::InitializeOptions& options, PushDelegate* push_delegate,
                         TaskContext* context) override;
  TaskPtr CreateMergeTask(TypeId type, TypeId push_type, TaskContext context,
                          FetchItemsDelegate* fetch_items_delegate, UploadTracker* upload_tracker,
                          ItemUtilContext item_util, MergeContext input) override;

 private:
  const Clock* const clock_;
  // Shared by every fetch task of the engine, so that each fetch waits out the throttle after the
  // previous one; started at the engine's creation by the first fetch created.
  std::optional<FetchStopwatch> fetch_stopwatch_;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_SYNC_ENGINE_TASK_FACTORY_IMPL_H_

// The product's task factory: each Create call hands over to the maker of that task.

#include "client/sync/sync_engine_task_factory_impl.h"

#include <utility>

#include "client/common/queryhelper.h"
#include "client/sync/close_task.h"
#include "client/sync/commit_task.h"
#include "client/sync/fetch_content_task.h"
#include "client/sync/fetch_thumbnail_task.h"
#include "client/sync/init_task.h"
#include "client/sync/merge_task.h"
#include "client/sync/open_task.h"
#include "client/sync/pessimistic_task.h"
#include "client/sync/post_init_task.h"
#include "client/sync/push_task.h"
#include "client/sync/read_content_task.h"
#include "client/sync/revert_flow.h"
#include "client/sync/subscription_task.h"
#include "client/sync/write_content_task.h"

namespace ombrel {
namespace sync {
namespace {

class CorpusFilterMatcher : public ItemMatcher {
 public:
  explicit CorpusFilterMatcher(std::unique_ptr<QueryMatcher> matcher)
      : matcher_(std::move(matcher)) {}
  bool Matches(const plenko::ds::Item& item) const override {
    return ItemMatchesQuery(*matcher_, item);
  }

 private:
  const std::unique_ptr<QueryMatcher> matcher_;
};

// The corpus filter is matched without the root folder's id: a filter that names "root" gets no
// matcher, and the fetch then keeps every change rather than dropping ones it cannot judge.
std::unique_ptr<ItemMatcher> MakeCorpusFilterMatcher(const plenko::ds::ItemQueryRequest& query) {
  std::unique_ptr<QueryMatcher> matcher = QueryMatcher::Create(query, std::nullopt);
  if (matcher == nullptr) return nullptr;
  return std::make_unique<CorpusFilterMatcher>(std::move(matcher));
}

}  // namespace

SyncEngineTaskFactoryImpl::SyncEngineTaskFactoryImpl(const Clock* clock) : clock_(clock) {}

SyncEngineTaskFactoryImpl::~SyncEngineTaskFactoryImpl() = default;

SyncEngineTaskFactory::TaskPtr SyncEngineTaskFactoryImpl::CreateInitTask(
    TypeId type, TaskContext* context, UploadTracker* upload_tracker,
    options::InitializeOptions* options) {
  return CreateInitTaskImpl(std::move(type), context, upload_tracker, options);
}

SyncEngineTaskFactory::TaskPtr SyncEngineTaskFactoryImpl::CreatePostInitTask(
    TypeId type, ExecutionContextPool* pool, LocalStore* local_store,
    ContentContextCache* content_contexts, ContentCache* content_cache,
    ItemDownloadManager* item_download_manager, ActivityDelegate* activity_delegate,
    SyncEngineClient* client, MetricsDelegate* metrics_delegate, Platform* platform,
    options::InitializeOptions options) {
  PostInitTaskEnv env;
  env.pool = pool;
  env.local_store = local_store;
  env.content_contexts = content_contexts;
  env.content_cache = content_cache;
  env.item_download_manager = item_download_manager;
  env.activity_delegate = activity_delegate;
  env.client = client;
  env.metrics_delegate = metrics_delegate;
  env.platform = platform;
  return CreatePostInitTaskImpl(std::move(type), env, std::move(options));
}

SyncEngineTaskFactory::TaskPtr SyncEngineTaskFactoryImpl::CreateFetchTask(
    TypeId type, const plenko::ds::PollForChangesOptions& options, bool startup,
    std::vector<std::string> item_ids, TaskContext* context, SteadyTimePoint engine_created_at,
    TokenBucket* token_bucket, FetchTaskDelegate* delegate) {
  if (!fetch_stopwatch_.has_value()) fetch_stopwatch_.emplace(clock_, engine_created_at);
  return CreateFetchTaskImpl(std::move(type), options, startup, std::move(item_ids), context,
                             &*fetch_stopwatch_, token_bucket, delegate, MakeCorpusFilterMatcher);
}

SyncEngineTaskFactory::TaskPtr SyncEngineTaskFactoryImpl::CreateSubscriptionTask(
    TypeId type, TaskContext* context) {
  return CreateSubscriptionTaskImpl(std::move(type), context);
}

SyncEngineTaskFactory::TaskPtr SyncEngineTaskFactoryImpl::CreateOpenTask(
    TypeId type, OpenMode mode, int64_t stable_id, const LocalContentEntry& entry,
    TaskContext* context) {
  return sync::CreateOpenTask(std::move(type), mode, stable_id, entry, context);
}

std::unique_ptr<FetchContentTask> SyncEngineTaskFactoryImpl::CreateFetchContentTask(
    TypeId type, std::shared_ptr<ContentContext> content, FetchContentContext fetch_context,
    TaskContext* context, int64_t request_id, FetchContentRequest request) {
  return sync::CreateFetchContentTask(std::move(type), std::move(content), fetch_context, context,
                                      request_id, std::move(request));
}

SyncEngineTaskFactory::TaskPtr SyncEngineTaskFactoryImpl::CreateReadContentTask(
    TypeId type, TypeId fetch_type, std::shared_ptr<ContentContext> content, int64_t offset,
    int64_t length, TaskContext* context) {
  return sync::CreateReadContentTask(std::move(type), std::move(fetch_type), std::move(content),
                                     offset, length, context);
}

SyncEngineTaskFactory::TaskPtr SyncEngineTaskFactoryImpl::CreateWriteContentTask(
    TypeId type, std::shared_ptr<ContentContext> content, int32_t write_mode, int64_t offset,
    Buffer data, TaskContext* context) {
  return sync::CreateWriteContentTask(std::move(type), std::move(content), write_mode, offset,
                                      std::move(data), context);
}

SyncEngineTaskFactory::TaskPtr SyncEngineTaskFactoryImpl::CreateCloseTask(
    TypeId type, std::shared_ptr<ContentContext> content, TaskContext* context) {
  return sync::CreateCloseTask(std::move(type), std::move(content), context);
}

SyncEngineTaskFactory::TaskPtr SyncEngineTaskFactoryImpl::CreateFetchThumbnailTask(
    TypeId type, bool download_for_cache, const plenko::ds::ThumbnailRequest& request,
    TaskContext* context) {
  return CreateFetchThumbnailTaskImpl(std::move(type), download_for_cache, request, context);
}

SyncEngineTaskFactory::TaskPtr SyncEngineTaskFactoryImpl::CreateCommitTask(
    TypeId type, TaskContext* context, CommitFlowDelegate* commit_flow_delegate,
    std::unique_ptr<MutateItemRequest> request, CommitOptions options) {
  return CreateCommitTaskImpl(std::move(type), context, commit_flow_delegate, std::move(request),
                              std::move(options));
}

SyncEngineTaskFactory::TaskPtr SyncEngineTaskFactoryImpl::CreatePessimisticTask(
    TypeId type, const MutateItemRequest& request, CloudStore* cloud_store) {
  return CreatePessimisticTaskImpl(std::move(type), request, cloud_store);
}

SyncEngineTaskFactory::TaskPtr SyncEngineTaskFactoryImpl::CreatePushTask(
    TypeId type, PushTaskOptions push_options, const options::InitializeOptions& options,
    PushDelegate* push_delegate, TaskContext* context) {
  return CreatePushTaskImpl(std::move(type), push_options, options, push_delegate, context);
}

// Every merge first resolves the operations that failed for good, with the task's services.
SyncEngineTaskFactory::TaskPtr SyncEngineTaskFactoryImpl::CreateMergeTask(
    TypeId type, TypeId push_type, TaskContext context, FetchItemsDelegate* fetch_items_delegate,
    UploadTracker* upload_tracker, ItemUtilContext /*item_util*/, MergeContext input) {
  RevertFlowRunner revert_flow = [context, upload_tracker](TransactionHelper* transaction_helper,
                                                           ExecutionContext* execution_context) {
    return RunRevertFlow(context.options, context.local_store, context.platform, context.executor,
                         context.activity_delegate, context.metrics_delegate,
                         context.content_cache, context.content_contexts, transaction_helper,
                         upload_tracker, execution_context);
  };
  return CreateMergeTaskImpl(std::move(type), std::move(push_type), std::move(context),
                             fetch_items_delegate, upload_tracker, std::move(input),
                             std::move(revert_flow));
}

}  // namespace sync
}  // namespace ombrel

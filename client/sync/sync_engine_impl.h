// The sync engine's implementation: what it owns, the task types and blocking table it gives its
// task manager, and the machinery behind its operations: start-up and cache reset, the retry
// policy of retryable tasks with one back-off timer per task type, the merge-task runner, change
// fetching with joined polls, push instances and subscriptions, item and workspace mutations,
// query merges, content operations with their download managers, thumbnails and upload control.
// Each group of operations lives in its own sync_engine_<group>.cc; every task comes from the
// SyncEngineTaskFactory it is given.
//
// Ownership: the engine owns its local store, sync-side cloud store, task manager, activity
// reporter, timers, token bucket, dispatch deque and back-off timers; every input of
// SyncEngineInputs is borrowed and must outlive the engine.
//
// Threading: constructed, used and destroyed on the sync library's executor (`inputs.executor`,
// whose thread also runs `inputs.pool`). Callbacks that may outlive the engine hold a weak
// reference to its alive flag and do nothing once it has expired. No locks.

#ifndef CLIENT_SYNC_SYNC_ENGINE_IMPL_H_
#define CLIENT_SYNC_SYNC_ENGINE_IMPL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "client/base/clock.h"
#include "client/base/dispatch_deque.h"
#include "client/base/location.h"
#include "client/base/timer.h"
#include "client/common/transient_status.h"
#include "client/proto/options.pb.h"
#include "client/sync/activity_delegate_impl.h"
#include "client/sync/cloud_store.h"
#include "client/sync/client_notification_target.h"
#include "client/sync/content_context_cache.h"
#include "client/sync/dance_card_manager.h"
#include "client/sync/file_dance_manager.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/download_manager.h"
#include "client/sync/fetch_content_flow.h"
#include "client/sync/fetch_content_heuristics.h"
#include "client/sync/item_download_manager.h"
#include "client/sync/local_store.h"
#include "client/sync/merge_context.h"
#include "client/sync/notify_queried_results_client.h"
#include "client/sync/sync_engine.h"
#include "client/sync/sync_engine_task.h"
#include "client/sync/sync_engine_task_factory.h"
#include "client/sync/sync_engine_task_types.h"
#include "client/sync/task_context.h"
#include "client/sync/task_manager.h"

namespace ombrel {

class CloudDataSource;
class LocalDataSource;
class NetworkChangeNotifier;
class TokenBucket;

namespace sync {

// What the facade lends the engine. Every pointer must outlive the engine; `tracer`,
// `structured_logger` and `upload_tracker` may be null.
struct SyncEngineInputs {
  SyncEngineClient* client = nullptr;
  LocalDataSource* local_data_source = nullptr;
  // The real cloud store, which the engine's sync-side cloud store wraps.
  CloudDataSource* cloud_data_source = nullptr;
  ContentCache* content_cache = nullptr;
  ContentCache* thumbnail_cache = nullptr;
  TaskExecutor* executor = nullptr;
  ExecutionContextPool* pool = nullptr;
  MetricsDelegate* metrics_delegate = nullptr;
  Tracer* tracer = nullptr;
  Platform* platform = nullptr;
  UploadTracker* upload_tracker = nullptr;
  StructuredLogger* structured_logger = nullptr;
  NetworkChangeNotifier* network_change_notifier = nullptr;
  // Creates every task the engine runs.
  SyncEngineTaskFactory* task_factory = nullptr;
  // The clock of the task manager's minimum intervals and long-lived log, the back-off timers and
  // the poll token bucket; the one `executor` measures delays with.
  const Clock* clock = RealClock();
};

// The retry state that travels with every run of a retryable task.
struct RetryableTaskContext {
  // A retry is scheduled only while `attempt` is below this (attempts count from 1).
  int64_t max_attempts = 1;
  // 1 for the first run, +1 per retry on the back-off timer, 0 after a parked retry.
  int64_t attempt = 1;
  // UNAVAILABLE_WHILE_OFFLINE while offline parks the retry until the network is back.
  bool reschedule_when_online = false;
  // The result's cloud changes are merged before the policy runs.
  bool merge_results = false;
  // The engine's timer of the task's type (not owned).
  ExponentialBackoffTimer* backoff_timer = nullptr;
};

class SyncEngineImpl : public SyncEngine,
                       public FileDanceManagerDelegate,
                       public FetchItemsDelegate,
                       public FetchTaskDelegate {
 public:
  explicit SyncEngineImpl(const SyncEngineInputs& inputs);
  ~SyncEngineImpl() override;
  SyncEngineImpl(const SyncEngineImpl&) = delete;
  SyncEngineImpl& operator=(const SyncEngineImpl&) = delete;

  // SyncEngine.
  void PollForChanges(const plenko::ds::PollForChangesOptions& options,
                      PollCallback callback) override;
  // The checks read the item as the local store holds it, not the caller's record: an outside
  // caller must not be able to claim a capability the item lacks.
  void Remove(const plenko::ds::RemoveItemRequest& request, const plenko::ds::Item& item,
              MutateItemCallback callback) override;
  // The activity reporter's counters.
  const SyncEngineActivityState& GetActivityState() override;
  void Shutdown() override;

  // FileDanceManagerDelegate.
  void RunPushTasks() override;

  // FetchTaskDelegate: merges the fetched changes with the engine's own client, then runs a
  // subscription task.
  void MergeFetchedChanges(MergeContext context, StatusCallback callback) override;

 protected:
  // The machinery below is shared by the operations that complete the engine; tests reach it
  // through a subclass.
  using RetryClosureFactory = std::function<std::function<void()>(RetryableTaskContext)>;
  using FinalCompletion = std::function<void(SyncEngineTask::Result)>;

  // The first steps of start-up: keeps a copy of the options and replaces the poll token bucket.
  void ApplyOptions(const options::InitializeOptions& options);

  // --- Retryable tasks -------------------------------------------------------------------------

  // The engine's back-off timer of `type`, created on first use from the options of that moment
  // (the fetch types use `fetch_task_exponential_backoff_options`).
  ExponentialBackoffTimer* GetBackoffTimer(const SyncEngineTask::TypeId& type);
  // The task completion of a retryable task: reports, retries after the back-off delay, or parks
  // the retry until the network or background syncing is back.
  SyncEngineTask::Completion MakeRetryableTaskCompletion(RetryableTaskContext context,
                                                         RetryClosureFactory factory,
                                                         FinalCompletion final_completion);
  void OnRetryableTaskComplete(RetryableTaskContext context, RetryClosureFactory factory,
                               FinalCompletion final_completion, SyncEngineTask::Result result);
  void ContinueOnRetryableTaskComplete(RetryableTaskContext context, RetryClosureFactory factory,
                                       const FinalCompletion& final_completion,
                                       SyncEngineTask::Result result,
                                       plenko::ds::Status merge_status);
  // A factory whose closures run `run` with their retry context while the engine is alive.
  RetryClosureFactory MakeRetryClosureFactory(std::function<void(RetryableTaskContext)> run);

  // --- Merges ----------------------------------------------------------------------------------

  // Queues a merge task for `input` that notifies `client`; `callback` gets the merge's final
  // status.
  void RunMergeTask(MergeContext input, SyncEngineClient* client, StatusCallback callback);
  SyncEngineTask::Completion MakeMergeTaskCompletion(SyncEngineClient* client,
                                                     StatusCallback callback);
  void OnMergeTaskComplete(SyncEngineClient* client, const StatusCallback& callback,
                           SyncEngineTask::Result result);
  // Creates a merge task for `input` and queues it in mode 0 with `completion`.
  void QueueMergeTask(MergeContext input, TaskContext merge_task_context,
                      SyncEngineTask::Completion completion);
  // Fetches the current cloud metadata of the conflicting items, in `context`, and merges again:
  // items whose cloud version moved on are merged from the fetched metadata, the others from their
  // conflicting changes as they were. `callback` gets that merge's status, or nothing when
  // `context` is interrupted (the engine is shutting down).
  void RunConflictResolutionMergeTask(SyncEngineClient* client, LocalTitleConflicts conflicts,
                                      StatusCallback callback, ExecutionContext* context);

  // --- Fetching, pushing and subscriptions -----------------------------------------------------

  // Runs RunPushTasks after `upload_idle_delay_msec`; calls while that is pending change nothing.
  void RunPushTaskSoon();
  void RunPushTaskWithContext(RetryableTaskContext context);
  void OnPushTaskComplete(SyncEngineTask::Result result);
  void RunFetchTask(const plenko::ds::PollForChangesOptions& options, bool startup,
                    std::vector<std::string> item_ids, const SyncEngineTask::TypeId& type,
                    PollCallback callback);
  void RunFetchTaskWithContext(const plenko::ds::PollForChangesOptions& options, bool startup,
                               std::vector<std::string> item_ids,
                               const SyncEngineTask::TypeId& type, PollCallback callback,
                               RetryableTaskContext context);
  void OnFetchTaskComplete(const plenko::ds::PollForChangesOptions& options,
                           const PollCallback& callback, SyncEngineTask::Result result);
  void RunSubscriptionTask();
  // Subscribes a pinned item of a shared store (not its root) through the engine's own Update.
  void KeepPinnedTPItemSubscribed(const plenko::ds::Item& item);

  const options::InitializeOptions& options() const { return options_; }
  TaskManager* task_manager() { return task_manager_.get(); }
  TaskContext* task_context() { return &task_context_; }
  int32_t running_push_task_instances() const { return running_push_task_instances_; }

  // --- Start-up and cache reset ---
 public:
  // Initialises the local and cloud stores and runs the init task (three attempts); `callback`
  // hears its final status. On success the timers start and the post-init task, the start-up
  // fetch, a merge and the pushes follow.
  void Initialize(const options::InitializeOptions& options, StatusCallback callback) override;
  // Refuses inconsistent options with INVALID_ARGUMENT, else queues a cache-reset merge ahead of
  // queued work; `callback` hears the merge's status.
  void ResetCache(const CacheResetOptions& options, StatusCallback callback) override;

  // A task completion that hands the result's status to `callback`.
  static SyncEngineTask::Completion MakeSyncEngineTaskCallback(StatusCallback callback);

 protected:
  void RunInitTaskWithContext(StatusCallback callback, RetryableTaskContext context);
  // Reports to the caller first, then, when the engine still lives, starts what follows start-up.
  void OnInitializeComplete(const std::weak_ptr<bool>& alive, const StatusCallback& callback,
                            SyncEngineTask::Result result);
  void StartTimers();
  void RunPostInitTask();
  // The local store's handler of pin changes: tells the client, protects or releases the item's
  // cached content, schedules or drops its download, and keeps the item subscribed.
  void OnPinnedStateChanged(const plenko::ds::Item& item, bool pinned);
  // Cancels the fetch flows of the item's prefetch downloads (content opened for prefetch).
  void CancelPrefetchesOf(int64_t stable_id);

  // --- Content ---------------------------------------------------------------------------------
  // Opening, reading, writing and closing content, full-content downloads and thumbnails. Offsets
  // and sizes that are negative or whose sum overflows, and a null context, are answered
  // INVALID_ARGUMENT without a task.

 public:
  void Open(int64_t stable_id, ContentContextCallback callback) override;
  // A range the cache lacks is fetched and read again; a read is answered short only at the end of
  // the cloud revision, never because the cache lost the range meanwhile (that is re-fetched a few
  // times, then answered FILE_IO_ERROR).
  void Read(std::shared_ptr<ContentContext> content, int64_t offset, int64_t size,
            DataCallback callback) override;
  void Precache(std::shared_ptr<ContentContext> content, int64_t offset, int64_t length,
                StatusCallback callback) override;
  void Write(std::shared_ptr<ContentContext> content, int64_t offset, Buffer data,
             StatusCallback callback) override;
  void Truncate(std::shared_ptr<ContentContext> content, int64_t size,
                StatusCallback callback) override;
  void Flush(std::shared_ptr<ContentContext> content, StatusCallback callback) override;
  // Closing the last read handle of a context cancels the fetches that work on it.
  void Close(std::shared_ptr<ContentContext> content, StatusCallback callback) override;
  int64_t GetContentSize(const plenko::ds::Item& item) override;
  void HasFullyCachedContent(const plenko::ds::Item& item,
                             std::function<void(plenko::ds::Status, bool)> callback) override;
  void GetThumbnail(const plenko::ds::ThumbnailRequest& request, DataCallback callback) override;
  void PrefetchFullContent(int64_t stable_id, StatusCallback callback) override;
  // FileDanceManagerDelegate.
  void DownloadContentForSwap(int64_t stable_id, const LocalContentEntry& entry,
                              StatusCallback callback) override;
  // Upload control: the item's cached content is taken as changed and pushed at once; an upload is
  // cancelled or resumed through the item's local-only properties (the engine's own update path).
  void ForceExternalContentUpload(int64_t stable_id, StatusCallback callback) override;
  void CancelUpload(int64_t stable_id, StatusCallback callback) override;
  void ResumeUpload(int64_t stable_id, StatusCallback callback) override;
  // Stops every full-content download and closes its context; answers the last failed close in
  // table order, or SUCCESS.
  void CloseAllFullContentDownloads(StatusCallback callback) override;
  // FetchItemsDelegate: fetches the items again; failures are only logged.
  void FetchDivergentItems(std::vector<std::string> item_ids) override;

 protected:
  using OpenCallback =
      std::function<void(plenko::ds::Status, const std::shared_ptr<ContentContextImpl>&)>;

  // Runs an open task; the callback gets its status and, on SUCCESS, the opened context.
  void RunOpenTask(OpenMode mode, int64_t stable_id, const LocalContentEntry& entry,
                   OpenCallback callback);
  // Opens the item, fetches its whole cloud content, closes it and reports one status. While the
  // fetch runs the context is kept in `full_content_downloads_` under `request_id`.
  void DownloadFullContent(OpenMode mode, FetchContentMode fetch_mode, int64_t stable_id,
                           int64_t request_id, const LocalContentEntry& entry,
                           StatusCallback callback);
  // One fetch of `request`, retried up to 10 times under the "FetchContentTask" back-off.
  void RunFetchContentTask(std::shared_ptr<ContentContext> content,
                           FetchContentContext fetch_context, int64_t request_id,
                           const FetchContentRequest& request, StatusCallback callback);
  // The same with the caller's retry context; every retry creates a new task with the same id.
  void RunFetchContentTaskWithContext(std::shared_ptr<ContentContext> content,
                                      FetchContentContext fetch_context, int64_t request_id,
                                      const FetchContentRequest& request, StatusCallback callback,
                                      RetryableTaskContext retry_context);
  void RunReadContentTask(std::shared_ptr<ContentContext> content, int64_t offset, int64_t length,
                          DataCallback callback);
  // `write_mode`: 0 flush, 1 write, 2 truncate.
  void RunWriteContentTask(std::shared_ptr<ContentContext> content, int32_t write_mode,
                           int64_t offset, Buffer data, StatusCallback callback);
  // Cancels the fetch flows of every fetch-content task working on `context`.
  void CancelFetchFlowsOf(const ContentContextImpl* context);
  // The item download manager's download function and the thumbnail download manager's.
  void DownloadThumbnail(int64_t thumbnail_cache_id, StatusCallback callback);

  ContentContextCache* content_contexts() { return content_contexts_.get(); }
  ItemDownloadManager* item_download_manager() { return item_download_manager_.get(); }
  DownloadManager* thumbnail_download_manager() { return thumbnail_download_manager_.get(); }
  size_t full_content_download_count() const { return full_content_downloads_.size(); }

 private:
  // The read path after the first cache read and after each fetch of the missing tail.
  struct ReadState;
  void ContinueRead(const std::shared_ptr<ContentContextImpl>& context, int64_t offset,
                    int64_t size, const DataCallback& callback, plenko::ds::Status status,
                    Buffer data);
  void FetchContentForRead(std::shared_ptr<ReadState> state);
  bool MaybeReadCachedData(const std::shared_ptr<ReadState>& state, plenko::ds::Status status);
  void JoinReadTail(const std::shared_ptr<ReadState>& state, plenko::ds::Status status,
                    Buffer tail);
  static void LogOpenFailure(OpenMode mode, plenko::ds::Status status);
  void OnFullContentOpened(OpenMode mode, FetchContentMode fetch_mode, int64_t stable_id,
                           int64_t request_id, const StatusCallback& callback,
                           plenko::ds::Status status,
                           const std::shared_ptr<ContentContextImpl>& context);
  void OnFullContentFetched(FetchContentMode fetch_mode, int64_t stable_id, int64_t request_id,
                            const StatusCallback& callback, plenko::ds::Status fetch_status);
  void OnFullContentClosed(FetchContentMode fetch_mode, int64_t stable_id,
                           const StatusCallback& callback, plenko::ds::Status fetch_status,
                           plenko::ds::Status close_status);

  // --- Mutations ---------------------------------------------------------------------------
 public:
  // Item mutations: each converts its request and hands it to ProcessMutateRequest; a conversion
  // failure is answered at once with a response holding only its status.
  void UpdateTeamPlenko(const plenko::ds::UpdateTeamPlenkoRequest& request,
                        MutateItemCallback callback) override;
  void Update(const plenko::ds::UpdateItemRequest& request, MutateItemCallback callback) override;
  void CreateTeamPlenko(const plenko::ds::CreateTeamPlenkoRequest& request,
                        MutateItemCallback callback) override;
  void CreateMachineRoot(const plenko::ds::CreateMachineRootRequest& request,
                         MutateItemCallback callback) override;
  void CreateExternalMediaRoot(const plenko::ds::CreateMachineRootRequest& request,
                               MutateItemCallback callback) override;
  void CreateArbitrarySyncFolder(const plenko::ds::CreateArbitrarySyncFolderRequest& request,
                                 MutateItemCallback callback) override;
  void DeleteTeamPlenko(const plenko::ds::DeleteTeamPlenkoRequest& request,
                        MutateItemCallback callback) override;
  void Delete(const plenko::ds::DeleteItemRequest& request, MutateItemCallback callback) override;
  // Checks how the request names parents and shortcut targets, then commits it, or, for an item
  // that already exists in the cloud, takes the create bypass.
  void Create(const plenko::ds::CreateItemRequest& request, MutateItemCallback callback) override;

  // Workspace mutations go to the cloud first; the caller is answered after the cloud's answer has
  // been merged into the local store.
  void CreateWorkspace(const plenko::ds::CreateWorkspaceRequest& request,
                       MutateWorkspaceCallback callback) override;
  void UpdateWorkspace(const plenko::ds::UpdateWorkspaceRequest& request,
                       MutateWorkspaceCallback callback) override;
  void DeleteWorkspace(const plenko::ds::DeleteWorkspaceRequest& request,
                       MutateWorkspaceCallback callback) override;

 protected:
  // Validates the request, then commits it locally (answered once committed, pushed soon after)
  // or, for a change of content restrictions, runs it server first. `callback` is called exactly
  // once, on the executor.
  void ProcessMutateRequest(const MutateItemRequest& request, const MutateItemCallback& callback);
  // The message of ITEM_ID_LOOKUP_ERROR when LookUpCloudId finds nothing.
  static constexpr const char* kNoCloudIdForStableIdMessage =
      "Unable to find cloud ID for requested stable ID.";
  // The cloud id of `stable_id` for a request that must name the item to the service; `then` gets
  // nothing when the store has none, the lookup failed, or the id is still a local id. `then` is
  // not called once the engine is gone.
  void LookUpCloudId(int64_t stable_id, std::function<void(std::optional<std::string>)> then);
  // Runs the request server first with up to two attempts; the caller is answered after the
  // cloud's answer has been merged, with the item as merged.
  void RunPessimisticTask(const MutateItemRequest& request, MutateItemCallback callback);
  void RunPessimisticTaskWithContext(const MutateItemRequest& request, MutateItemCallback callback,
                                     RetryableTaskContext context);
  void OnCommitTaskComplete(const MutateItemRequest& request, const MutateItemCallback& callback,
                            SyncEngineTask::Result result);
  void OnPessimisticTaskComplete(const MutateItemCallback& callback,
                                 SyncEngineTask::Result result);
  void OnPessimisticResultsMerged(
      SyncEngineTask::Result result,
      const std::shared_ptr<NotifyQueriedResultsSyncEngineClient>& queried_client,
      const MutateItemCallback& callback, plenko::ds::Status merge_status);
  // The create bypass of an item that already exists in the cloud: `request` is converted and
  // checked, its one parent stable id (if any) already resolved into `parent`.
  void OnCreateBypassWithParent(const MutateItemRequest& request, MutateItemCallback callback);

  void ProcessMutateWorkspaceRequest(const MutateWorkspaceRequest& request,
                                     const MutateWorkspaceCallback& callback);
  void OnMutateWorkspaceComplete(const MutateWorkspaceRequest& request,
                                 const MutateWorkspaceCallback& callback,
                                 const plenko::ds::MutateWorkspaceResponse& cloud_response);
  void NotifyMutatedWorkspaceFromCloud(const MutateWorkspaceRequest& request,
                                       const plenko::ds::MutateWorkspaceResponse& cloud_response,
                                       const MutateWorkspaceCallback& callback);

  // --- Queries ---------------------------------------------------------------------------------
 public:
  // Copies an item: the usual optimistic way, or, with `pessimistic_copy`, server first once the
  // source and the parents are named by cloud ids (ITEM_ID_LOOKUP_ERROR when one has none).
  void Copy(const plenko::ds::CopyItemRequest& request, MutateItemCallback callback) override;
  // Renames or removes local-property keys as the request says, in one local-store transaction
  // run in an execution context of the pool; answered after the context has been left.
  void MigrateLocalPropertyKeys(
      const plenko::ds::LocalPropertyMigrateRequest& request,
      std::function<void(const plenko::ds::LocalPropertyMigrateResponse&)> callback) override;
  // The merges of cloud results that the facade queried itself. Each answers with the merged
  // records of the items (workspaces) it was given, in merge order; records the merge deleted are
  // left out, and the merge's status is passed on unchanged. `query_complete` and
  // `query_result_count` are kept with the query, `reset_counter` (the local store's reset count
  // when the query started, negative when unknown) with the merge input.
  void NotifyQueriedItemsFromCloud(std::unique_ptr<plenko::ds::ItemQueryRequest> query,
                                   bool query_complete, int32_t query_result_count,
                                   int32_t reset_counter, ItemList items,
                                   std::function<void(plenko::ds::Status, ItemList)> callback)
      override;
  // `replace`: the list is the complete set of shared-store roots.
  void NotifyQueriedTeamPlenkosFromCloud(ItemList items, bool replace,
                                         ItemQueryCallback callback) override;
  void NotifyQueriedSpecialFoldersFromCloud(ItemList items, bool replace_machine_roots,
                                            bool replace_external_media_roots,
                                            bool replace_arbitrary_sync_folders,
                                            ItemQueryCallback callback) override;
  void NotifyQueriedWorkspacesFromCloud(
      std::vector<std::unique_ptr<plenko::ds::Workspace>> workspaces, bool replace,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback)
      override;

 protected:
  // Merges `items` with `context` and answers the merged records of those items, after the
  // subscription step and the shared-store sharing rule. Item notifications reach the engine's
  // client only when `forward_item_changes` is set.
  void NotifyQueriedItemsInternal(MergeContext context, ItemList items, bool forward_item_changes,
                                  std::function<void(plenko::ds::Status, ItemList)> callback);
  // The create bypass once the existing item id has been confirmed: builds the item in the shared
  // store `team_plenko_id` (empty: none) and merges it; SYNC_ENGINE_ERROR when it cannot be built.
  void HandleCreateBypassOmbrel(const MutateItemRequest& request,
                                const std::string& team_plenko_id,
                                const MutateItemCallback& callback);
  // Answers the create with the one merged record (SYNC_ENGINE_ERROR for any other number).
  void OnCreateBypassMerged(const std::string& item_id, const MutateItemCallback& callback,
                            plenko::ds::Status status, ItemList merged);
  // The migration's transaction: the failure of opening it, INTERRUPTED, the commit's status
  // after the store's SUCCESS, or the store's failure after a rollback.
  plenko::ds::Status MigrateLocalPropertyKeysInContext(
      const plenko::ds::LocalPropertyMigrateRequest& request, ExecutionContext* context);

 private:
  // A caller may name only a new item that the cloud already holds: `then` gets SUCCESS when the
  // cloud knows the id and the local store holds no item under it, FILE_EXISTS when the store
  // does, INVALID_ARGUMENT when the cloud does not know it, or the failure of either lookup.
  // Otherwise a create could put the caller's metadata over any item of the local store, or give
  // a local item any cloud id.
  void ConfirmCreateBypassItemId(const MutateItemRequest& request, StatusCallback then);
  void NotifyListedItems(MergeContext context, ItemList items, ItemQueryCallback callback);
  void OnQueriedItemsMerged(ItemList merged,
                            const std::function<void(plenko::ds::Status, ItemList)>& callback,
                            plenko::ds::Status status);

 private:
  void RemoveStoredItem(const plenko::ds::RemoveItemRequest& request,
                        const plenko::ds::Item& stored, const MutateItemCallback& callback);
  // The common first steps of Shutdown and the destructor.
  void StopStores();

  // Members in construction order; destroyed in reverse.
  SyncEngineClient* const client_;
  // Hands the changes of the tasks' committed transactions to the client.
  ClientNotificationTarget client_notification_target_{client_};
  CloudDataSource* const cloud_data_source_;
  ContentCache* const content_cache_;
  ContentCache* const thumbnail_cache_;
  TaskExecutor* const executor_;
  ExecutionContextPool* const pool_;
  MetricsDelegate* const metrics_delegate_;
  Tracer* const tracer_;
  Platform* const platform_;
  UploadTracker* const upload_tracker_;
  StructuredLogger* const structured_logger_;
  NetworkChangeNotifier* const network_change_notifier_;
  SyncEngineTaskFactory* const task_factory_;
  const Clock* const clock_;
  const SyncEngineTaskTypes& types_;

  options::InitializeOptions options_;
  std::unique_ptr<LocalStore> local_store_;
  std::unique_ptr<CloudStore> cloud_store_;
  std::unique_ptr<TaskManager> task_manager_;
  std::unique_ptr<ActivityDelegateImpl> activity_delegate_;
  OneShotTimer push_timer_;
  RepeatingTimer repeating_push_timer_;
  RepeatingTimer activity_log_timer_;
  TaskContext task_context_;
  // Passed through to merge tasks.
  ItemUtilContext item_util_;
  const SteadyTimePoint created_at_;
  std::unique_ptr<TokenBucket> token_bucket_;
  DispatchDeque dispatch_deque_;
  absl::flat_hash_map<SyncEngineTask::TypeId, std::unique_ptr<ExponentialBackoffTimer>>
      backoff_timers_;
  // The file-dance manager's push delegate, handed to push tasks when `enable_file_dance` is set.
  PushDelegate* file_dance_push_delegate_ = nullptr;
  int32_t running_push_task_instances_ = 0;
  bool push_pending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Full-content downloads by request id.
  absl::flat_hash_map<int64_t, std::shared_ptr<ContentContextImpl>> full_content_downloads_;
  // --- Content ---------------------------------------------------------------------------------
  std::unique_ptr<ContentContextCache> content_contexts_ =
      std::make_unique<ContentContextCache>(metrics_delegate_);
  std::unique_ptr<FetchContentHeuristics> fetch_content_heuristics_ =
      std::make_unique<FetchContentHeuristics>(clock_, metrics_delegate_);
  // Completes a file's cloud content before a write changes it.
  FetchFlowContentDownloader cloud_content_downloader_{&task_context_};
  std::unique_ptr<ItemDownloadManager> item_download_manager_ =
      std::make_unique<ItemDownloadManager>(
          [this](int64_t stable_id, int64_t request_id, StatusCallback done) {
            DownloadFullContent(OPEN_FOR_PREFETCH, DOWNLOAD_FOR_OFFLINE, stable_id, request_id,
                                LocalContentEntry(), std::move(done));
          },
          activity_delegate_.get(), local_store_.get(), clock_);
  std::unique_ptr<DownloadManager> thumbnail_download_manager_ = std::make_unique<DownloadManager>(
      [this](int64_t key, StatusCallback done) { DownloadThumbnail(key, std::move(done)); }, clock_);

  // --- Mutations ---
  // Recognises applications' save dances (a new file takes the name of one just trashed or
  // renamed away) and swaps the new content into the original item.
  std::unique_ptr<FileDanceManager> file_dance_manager_ = std::make_unique<FileDanceManager>(
      this,
      FileDanceServices{local_store_.get(), content_contexts_.get(), content_cache_,
                        thumbnail_cache_, metrics_delegate_, structured_logger_},
      CreateDanceCardManager(executor_, clock_));
  // The file-dance manager's commit-flow delegate, handed to commit tasks when `enable_file_dance`
  // is set.
  CommitFlowDelegate* file_dance_commit_flow_delegate_ = file_dance_manager_->commit_flow_delegate();
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_SYNC_ENGINE_IMPL_H_

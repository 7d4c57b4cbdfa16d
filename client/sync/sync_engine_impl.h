// The sync engine's implementation: what it owns, the task types and blocking table it gives its
// task manager, and the machinery behind its operations: the retry policy of retryable tasks with
// one back-off timer per task type, the merge-task runner, change fetching with joined polls,
// push instances and subscriptions.
//
// The class is completed operation by operation: the SyncEngine operations it does not override
// yet (start-up, cache reset, mutations, workspaces, query merges, content operations, thumbnails
// and upload control) are still pure, so that nothing can create an engine that answers them
// falsely; the subsystems they need join the engine with them.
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
  // The file-dance manager's push delegate, handed to push tasks when `enable_file_dance` is set;
  // null until the file-dance manager is part of the engine.
  PushDelegate* file_dance_push_delegate_ = nullptr;
  int32_t running_push_task_instances_ = 0;
  bool push_pending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Full-content downloads by request id.
  absl::flat_hash_map<int64_t, std::shared_ptr<ContentContextImpl>> full_content_downloads_;
  // --- Mutations ---
  // The file-dance manager's commit-flow delegate, handed to commit tasks when `enable_file_dance`
  // is set; null until the file-dance manager is part of the engine.
  CommitFlowDelegate* file_dance_commit_flow_delegate_ = nullptr;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_SYNC_ENGINE_IMPL_H_

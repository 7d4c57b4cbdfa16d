// The one implementation of Ombrel: it owns the library's platform object, executor, execution
// contexts, network state, item query handler and sync engine, shares the stores and caches with
// its creator, and is the client through which those components call back into the library (the
// sync engine's SyncEngineClient, the query handler's QueryPageDelegate, the local store's
// LocalDataSourceDelegate).
//
// Threading: see ombrel.h. Continuations of components hold the object by weak pointer and do
// nothing once it is gone.

#ifndef CLIENT_COMMON_OMBREL_OMBREL_IMPL_H_
#define CLIENT_COMMON_OMBREL_OMBREL_IMPL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "client/base/callbacks.h"
#include "client/base/clock.h"
#include "client/base/execution_context.h"
#include "client/base/location.h"
#include "client/base/task_executor.h"
#include "client/base/thread_checker.h"
#include "client/base/timer.h"
#include "client/common/cloud_data_source.h"
#include "client/common/content_cache.h"
#include "client/common/item_query_handler.h"
#include "client/common/local_data_source.h"
#include "client/common/metrics_delegate.h"
#include "client/common/network_change_notifier.h"
#include "client/common/ombrel/ombrel.h"
#include "client/common/platform.h"
#include "client/common/query_page_delegate.h"
#include "client/common/sync_engine_client.h"
#include "client/common/upload_tracker.h"
#include "client/sync/sync_engine.h"
#include "client/sync/sync_engine_task_factory.h"

namespace ombrel {

class StructuredLogger;
class Tracer;

// Whether `id` can name an item at the service: not empty, and not a local id that only this
// client knows.
bool IsCloudId(const std::string& id);

// SUCCESS or PARTIAL_RESULTS: an answer whose content may be used.
inline bool SucceededAtLeastPartly(plenko::ds::Status status) {
  return status == plenko::ds::SUCCESS || status == plenko::ds::PARTIAL_RESULTS;
}

// The argument type a one-argument callback takes, without reference or const.
template <typename Callback>
struct CallbackArgument;
template <typename Arg>
struct CallbackArgument<std::function<void(Arg)>> {
  using type = std::decay_t<Arg>;
};

// An answer, by value or owned, that carries only `status`.
template <typename Response>
struct StatusOnlyAnswer {
  static Response Make(plenko::ds::Status status) {
    Response response;
    response.set_status(status);
    return response;
  }
};
template <typename Response>
struct StatusOnlyAnswer<std::unique_ptr<Response>> {
  static std::unique_ptr<Response> Make(plenko::ds::Status status) {
    auto response = std::make_unique<Response>();
    response->set_status(status);
    return response;
  }
};

// What CreateOmbrel builds a library instance from.
struct OmbrelParams {
  // Required: the application's platform services, the local metadata store and the service.
  std::shared_ptr<PlatformDelegate> platform_delegate;
  std::shared_ptr<LocalDataSource> local_store;
  std::shared_ptr<CloudDataSource> cloud_store;
  // Null: a cache that stores nothing.
  std::shared_ptr<ContentCache> content_cache;
  std::shared_ptr<ContentCache> thumbnail_cache;
  // Not owned; null: no tracing.
  Tracer* tracer = nullptr;
  // Switches the library's thread-affinity checks off.
  bool skip_thread_checks = false;
  // A second executor for the cloud store; may be null.
  std::shared_ptr<TaskExecutor> cloud_executor;
  // Null: a delegate that records nothing and never aborts on a failed check.
  std::shared_ptr<MetricsDelegate> metrics_delegate;
  // Observer calls are posted to the library executor instead of being made directly.
  bool post_observer_calls = false;
  // Not owned; may be null.
  StructuredLogger* structured_logger = nullptr;
  // Where the sync engine's tasks come from, and the clock its timers and throttles read (the one
  // the platform's PostTask measures delays with). Null: the product's task factory and the real
  // clock. Tests put fakes here; both must outlive the instance.
  sync::SyncEngineTaskFactory* task_factory = nullptr;
  const Clock* clock = nullptr;
};

// Runs the library's tasks on the application's thread through PlatformDelegate::PostTask, for as
// long as the platform object lives; tasks posted after that are dropped unrun.
class OmbrelThreadTaskExecutor : public TaskExecutor {
 public:
  OmbrelThreadTaskExecutor(Tracer* tracer, std::weak_ptr<Platform> platform)
      : TaskExecutor(tracer), platform_(std::move(platform)) {}

  void PostDelayedTask(absl::Duration delay, const Location& location,
                       std::function<void()> task) override;

 private:
  const std::weak_ptr<Platform> platform_;
};

class OmbrelImpl : public std::enable_shared_from_this<OmbrelImpl>,
                   public Ombrel,
                   public SyncEngineClient,
                   public QueryPageDelegate,
                   public LocalDataSourceDelegate {
 public:
  // Use CreateOmbrel.
  explicit OmbrelImpl(const OmbrelParams& params);
  ~OmbrelImpl() override;
  OmbrelImpl(const OmbrelImpl&) = delete;
  OmbrelImpl& operator=(const OmbrelImpl&) = delete;

  // Ombrel.
  void Initialize(const options::InitializeOptions& options, StatusCallback done) override;
  const options::InitializeOptions& GetOptions() const override { return options_; }
  void Shutdown(std::function<void()> done) override;
  bool IsShutdown() const override { return *shutdown_; }
  void ResetCache(const plenko::ds::ResetCacheRequest& request,
                  ResetCacheCallback callback) override;
  void ResetCacheWithOptions(const CacheResetOptions& options,
                             const plenko::ds::ResetCacheRequest& request,
                             ResetCacheCallback callback) override;
  void GetAccount(const plenko::ds::UserAccountRequest& request,
                  std::function<void(const plenko::ds::UserAccountResponse&)> callback) override;
  void GetAppList(const plenko::ds::AppSettingsRequest& request,
                  std::function<void(const plenko::ds::AppSettingsResponse&)> callback) override;
  void GetCategoryMetadata(
      const plenko::ds::CategoryMetadataRequest& request,
      std::function<void(const plenko::ds::CategoryMetadataResponse&)> callback) override;
  void GetAccountSettings(
      const plenko::ds::ListUserPrefsRequest& request,
      std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) override;
  void PagedQuery(const plenko::ds::ItemQueryWithOptions& query,
                  ItemQueryCallback callback) override;
  void QueryByIds(const plenko::ds::FindByIdsRequest& request,
                  ItemQueryCallback callback) override;
  void GetQuerySuggestions(
      const plenko::ds::GetQuerySuggestionsRequest& request,
      std::function<void(const plenko::ds::GetQuerySuggestionsResponse&)> callback) override;
  void ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest& query,
                       ItemQueryCallback callback) override;
  void ListMachineRoots(const plenko::ds::MachineRootQueryRequest& request,
                        ItemQueryCallback callback) override;
  void ListExternalMediaRoots(const plenko::ds::MachineRootQueryRequest& request,
                              ItemQueryCallback callback) override;
  void ListArbitrarySyncFolders(const plenko::ds::ArbitrarySyncFolderQueryRequest& request,
                                ItemQueryCallback callback) override;
  void ListWorkspaces(const plenko::ds::WorkspaceQueryRequest& request,
                      WorkspacesCallback callback) override;
  void ListWorkspacesByIds(const plenko::ds::WorkspaceFindByIdsRequest& request,
                           FoundWorkspacesCallback callback) override;
  void ListApprovals(
      const plenko::ds::ApprovalQueryRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::ApprovalQueryResponse>)> callback) override;
  void ListApprovalsByIds(
      const plenko::ds::ApprovalFindByIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::ApprovalFindByIdsResponse>)> callback)
      override;
  void ListApprovalEvents(
      const plenko::ds::ApprovalEventQueryRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::ApprovalEventQueryResponse>)> callback)
      override;
  void CreateApproval(const plenko::ds::CreateApprovalRequest& request,
                      ApprovalMutationCallback callback) override;
  void CancelApproval(const plenko::ds::CancelApprovalRequest& request,
                      ApprovalMutationCallback callback) override;
  void CommentApproval(const plenko::ds::CommentApprovalRequest& request,
                       ApprovalMutationCallback callback) override;
  void RecordApprovalDecision(const plenko::ds::RecordApprovalDecisionRequest& request,
                              ApprovalMutationCallback callback) override;
  void SetApprovalDueTime(const plenko::ds::SetApprovalDueTimeRequest& request,
                          ApprovalMutationCallback callback) override;
  void ChangeApprovalReviewers(const plenko::ds::ChangeApprovalReviewersRequest& request,
                               ApprovalMutationCallback callback) override;
  void GetRootStableId(std::function<void(plenko::ds::Status, int64_t)> callback) override;
  void GetRootId(std::function<void(const plenko::ds::GetItemIdResponse&)> callback) override;
  void GetStableId(const plenko::ds::GetStableIdRequest& request,
                   std::function<void(const plenko::ds::GetStableIdResponse&)> callback) override;
  void GetItemId(const plenko::ds::GetItemIdRequest& request,
                 std::function<void(const plenko::ds::GetItemIdResponse&)> callback) override;
  void GenerateIds(const plenko::ds::GenerateIdsRequest& request,
                   std::function<void(const plenko::ds::GenerateIdsResponse&)> callback) override;
  void RegisterChangeNotifyObserver(
      const plenko::ds::RegisterChangeNotifyObserverRequest& request, ChangeObserver observer,
      std::function<void(const plenko::ds::RegisterChangeNotifyObserverResponse&)> callback)
      override;
  void UnregisterChangeNotifyObserver(
      const plenko::ds::UnregisterChangeNotifyObserverRequest& request,
      std::function<void(const plenko::ds::UnregisterChangeNotifyObserverResponse&)> callback)
      override;
  void PollForChanges(
      const plenko::ds::PollForChangesOptions& options,
      std::function<void(const plenko::ds::PollForChangesResponse&)> callback) override;
  void Update(const plenko::ds::UpdateItemRequest& request, MutateItemCallback callback) override;
  void UpdateTeamPlenko(const plenko::ds::UpdateTeamPlenkoRequest& request,
                        MutateItemCallback callback) override;
  void UpdateWorkspace(const plenko::ds::UpdateWorkspaceRequest& request,
                       MutateWorkspaceCallback callback) override;
  void Create(const plenko::ds::CreateItemRequest& request, MutateItemCallback callback) override;
  void CreateTeamPlenko(const plenko::ds::CreateTeamPlenkoRequest& request,
                        MutateItemCallback callback) override;
  void CreateMachineRoot(const plenko::ds::CreateMachineRootRequest& request,
                         MutateItemCallback callback) override;
  void CreateExternalMediaRoot(const plenko::ds::CreateMachineRootRequest& request,
                               MutateItemCallback callback) override;
  void CreateArbitrarySyncFolder(const plenko::ds::CreateArbitrarySyncFolderRequest& request,
                                 MutateItemCallback callback) override;
  void CreateWorkspace(const plenko::ds::CreateWorkspaceRequest& request,
                       MutateWorkspaceCallback callback) override;
  void DeleteTeamPlenko(const plenko::ds::DeleteTeamPlenkoRequest& request,
                        MutateItemCallback callback) override;
  void DeleteWorkspace(const plenko::ds::DeleteWorkspaceRequest& request,
                       MutateWorkspaceCallback callback) override;
  void Copy(const plenko::ds::CopyItemRequest& request, MutateItemCallback callback) override;
  void Remove(const plenko::ds::RemoveItemRequest& request, MutateItemCallback callback) override;
  void Delete(const plenko::ds::DeleteItemRequest& request, MutateItemCallback callback) override;
  void EmptyTrash(const plenko::ds::EmptyTrashRequest& request,
                  MutateItemCallback callback) override;
  void MigrateItems(std::vector<std::unique_ptr<plenko::ds::Item>> items,
                    StatusCallback callback) override;
  void Open(int64_t stable_id,
            std::function<void(plenko::ds::Status, std::shared_ptr<ContentContext>)> callback)
      override;
  void GetThumbnail(const plenko::ds::ThumbnailRequest& request, DataCallback callback) override;
  void Read(const std::shared_ptr<ContentContext>& content, int64_t offset, int64_t size,
            DataCallback callback) override;
  void FetchContent(const std::shared_ptr<ContentContext>& content, int64_t offset, int64_t size,
                    StatusCallback callback) override;
  void Write(const std::shared_ptr<ContentContext>& content, int64_t offset, Buffer data,
             StatusCallback callback) override;
  void Truncate(const std::shared_ptr<ContentContext>& content, int64_t size,
                StatusCallback callback) override;
  void Flush(const std::shared_ptr<ContentContext>& content, StatusCallback callback) override;
  void Close(const std::shared_ptr<ContentContext>& content, StatusCallback callback) override;
  void CloseAllFullContentDownloads(StatusCallback callback) override;
  void ForceExternalContentUpload(int64_t stable_id, StatusCallback callback) override;
  void DownloadFullContent(int64_t stable_id, StatusCallback callback) override;
  void GetAllStableIds(
      std::function<void(plenko::ds::Status, const std::vector<int64_t>&)> callback) override;
  void MigrateLocalPropertyKeys(
      const plenko::ds::LocalPropertyMigrateRequest& request,
      std::function<void(const plenko::ds::LocalPropertyMigrateResponse&)> callback) override;
  const SyncEngineActivityState& GetActivityState() override;
  int64_t RegisterActivityObserver(ActivityObserver observer) override;
  bool UnregisterActivityObserver(int64_t handle) override;
  int64_t GetContentSize(const plenko::ds::Item& item) override;
  void HasFullyCachedContent(const plenko::ds::Item& item,
                             std::function<void(plenko::ds::Status, bool)> callback) override;
  void RunLocalFSQuery(
      const plenko::ds::PlenkoFSQuery& query,
      std::function<void(plenko::ds::Status, const std::vector<plenko::ds::Item>&)> callback)
      override;
  void CancelUpload(int64_t stable_id, StatusCallback callback) override;
  void ResumeUpload(int64_t stable_id, StatusCallback callback) override;
  void GetPendingUploadItems(
      std::function<void(plenko::ds::Status, const std::vector<plenko::ds::Item>&)> callback)
      override;
  void Suspend(std::function<void()> done) override;
  void Resume() override;

  // SyncEngineClient.
  void NotifyItemChanges(std::unique_ptr<plenko::ds::ListChangesResponse> changes) override;
  void NotifyActivityObservers(const SyncEngineActivityNotification& notification) override;
  int64_t CallPlatformHook(int64_t first, int64_t second, int64_t third) override;

  // QueryPageDelegate.
  void NotifyQueriedItemsFromCloud(std::unique_ptr<plenko::ds::ItemQueryRequest> query,
                                   bool query_complete, int32_t id_count, int32_t reset_counter,
                                   ItemList items, NotifiedCallback callback) override;

  // LocalDataSourceDelegate.
  void GetMaxContentCacheId(
      const std::function<void(plenko::ds::Status, int64_t)>& callback) override;

  // The library executor and the network state the engine follows.
  const std::shared_ptr<TaskExecutor>& executor() const { return executor_; }
  const NetworkChangeNotifier& network_change_notifier() const { return *network_change_notifier_; }
  // The engine the library hands its work to; null before the first Initialize.
  SyncEngine* sync_engine() const { return sync_engine_.get(); }

 private:
  // True once Initialize has succeeded; otherwise reports the failed check and answers false.
  bool AssertInitializeComplete();
  // Adjusts the changed items, logs them and hands them to every change observer in handle order.
  void FinishNotifyItemChanges(plenko::ds::ListChangesResponse* changes);
  // AssertInitializeComplete; when false, also answers `callback` at once with `answer`.
  template <typename Callback, typename... Answer>
  bool CheckInitialized(Callback& callback, Answer&&... answer) {
    if (AssertInitializeComplete()) return true;
    callback(std::forward<Answer>(answer)...);
    return false;
  }
  // With return_shortcut_target_items, a callback that hands answered shortcut items over with
  // their targets (read on the local store's thread, answered on the library executor); otherwise
  // `callback` itself.
  MutateItemCallback MaybeExtendMutateCallback(MutateItemCallback callback);
  // Wraps an observer so that calls stop at shutdown and are posted when the creator asked so.
  template <typename Message>
  std::function<void(const Message&)> WrapObserver(std::function<void(const Message&)> observer,
                                                   const Location& location) {
    std::function<void(const Message&)> guarded = MakeConditionalCallback(shutdown_, std::move(observer));
    if (!post_observer_calls_) return guarded;
    return MakeReplyCallback(location, executor_.get(), std::move(guarded));
  }

  // Start-up (ombrel_initialize.cc).
  void VerifyBackfillOptionsAndApplyCorpusFilter();
  void ConnectNetworkState();
  plenko::ds::Status InitializeInternal(ExecutionContext* context);

  // Account data (ombrel_account.cc).
  void UpdateAccount(const plenko::ds::UserAccountRequest& request,
                     std::function<void(const plenko::ds::UserAccountResponse&)> callback);
  void UpdateAccountSoon();
  void UpdateAppList(std::function<void(const plenko::ds::AppSettingsResponse&)> callback);
  void UpdateAppListSoon();
  void MaybeStartAccountSettingUpdateTimer();
  void FetchAccountSettings(ExecutionContext* context,
                            const plenko::ds::ListUserPrefsRequest& request,
                            plenko::ds::ListUserPrefsResponse* response);
  void RefreshAccountSettings(ExecutionContext* context);
  void GetItemIdByStableId(int64_t stable_id,
                           std::function<void(plenko::ds::Status, std::string)> callback);

  // Asks `method` of the cloud store with the request's `item_stable_id` turned into its cloud
  // `item_id`. A request without a stable id answers UNSUPPORTED; a stable id without a cloud id
  // answers the lookup's failure, or UNAVAILABLE_RESOURCE when the service does not know the item
  // yet (no id, or a local one), without asking the service. The continuation holds the cloud
  // store, not this object. `Callback` takes the response by constant reference or owned.
  template <typename Request, typename Callback>
  void CallCloudStoreWithItemId(const Request& request, Callback callback,
                                void (CloudDataSource::*method)(const Request&, Callback)) {
    using Answer = StatusOnlyAnswer<typename CallbackArgument<Callback>::type>;
    if (!AssertInitializeComplete()) return callback(Answer::Make(plenko::ds::PRECONDITION_FAILED));
    if (!request.has_item_stable_id()) return callback(Answer::Make(plenko::ds::UNSUPPORTED));
    GetItemIdByStableId(
        request.item_stable_id(),
        [request = Request(request), callback = std::move(callback), cloud_store = cloud_store_,
         method](plenko::ds::Status status, std::string item_id) mutable {
          if (status == plenko::ds::SUCCESS && !IsCloudId(item_id)) {
            status = plenko::ds::UNAVAILABLE_RESOURCE;
          }
          if (status != plenko::ds::SUCCESS) {
            callback(Answer::Make(status));
            return;
          }
          request.set_item_id(item_id);
          ((*cloud_store).*method)(request, std::move(callback));
        });
  }

  // Root and identifier operations (ombrel_ids.cc).
  using ItemIdCallback = std::function<void(const plenko::ds::GetItemIdResponse&)>;
  using GenerateIdsCallback = std::function<void(const plenko::ds::GenerateIdsResponse&)>;
  void OnLocalRootIdFetched(ItemIdCallback callback, plenko::ds::Status status,
                            std::string root_id);
  void PersistRootIdFromCloud(ItemIdCallback callback, plenko::ds::Status status,
                              std::string root_id);
  void OnPrefetchedCloudIdsTaken(const plenko::ds::GenerateIdsRequest& request,
                                 GenerateIdsCallback callback,
                                 std::unique_ptr<plenko::ds::GenerateIdsResponse> taken);
  void OnCloudIdsFetched(int32_t needed, plenko::ds::GenerateIdsRequest::Type type,
                         std::shared_ptr<plenko::ds::GenerateIdsResponse> local,
                         GenerateIdsCallback callback,
                         std::unique_ptr<plenko::ds::GenerateIdsResponse> cloud);

  // Removal, shared-plenko deletion and trash emptying (ombrel_remove.cc).
  void RemoveByLocalFSQuery(const plenko::ds::RemoveItemRequest& request,
                            MutateItemCallback callback);
  void RemoveByStableId(const plenko::ds::RemoveItemRequest& request,
                        MutateItemCallback callback);
  void RemoveByItemId(const plenko::ds::RemoveItemRequest& request, MutateItemCallback callback);
  // Removes the first item a lookup found; a failed lookup (PARTIAL_RESULTS counts as found when
  // `accept_partial`) answers its status with `failure_prefix` before its message, and one that
  // found nothing answers UNAVAILABLE_RESOURCE.
  ItemQueryCallback RemoveFoundItem(const plenko::ds::RemoveItemRequest& request,
                                    MutateItemCallback callback, bool accept_partial,
                                    const char* failure_prefix);
  void OnTeamPlenkoContentListed(const plenko::ds::DeleteTeamPlenkoRequest& request,
                                 MutateItemCallback callback,
                                 const plenko::ds::ItemQueryResponse& listed);
  // One pass of trash emptying over the trashed items that `options` lets the query see.
  void EmptyTrash(const plenko::ds::EmptyTrashRequest& request,
                  const plenko::ds::QueryOptions& options, const MutateItemCallback& callback);
  void DeleteTrashedItems(const plenko::ds::EmptyTrashRequest& request,
                          const plenko::ds::ItemQueryResponse& trashed,
                          const MutateItemCallback& callback);

  // Cache reset (ombrel_cache_reset.cc): after the engine's reset, poll unless the request says
  // not to.
  void OnCacheReset(const plenko::ds::ResetCacheRequest& request, ResetCacheCallback callback,
                    plenko::ds::Status status);

  // Shared-plenko listing (ombrel_team_plenkos.cc). `local` is the stored partial list, or null
  // when the local store was not read.
  void OnLocalTeamPlenkosListed(const plenko::ds::TeamPlenkoQueryRequest& query,
                                ItemQueryCallback callback,
                                std::unique_ptr<plenko::ds::ItemQueryResponse> local);
  void ListTeamPlenkosFromCloud(const plenko::ds::TeamPlenkoQueryRequest& query,
                                ItemQueryCallback callback,
                                std::unique_ptr<plenko::ds::ItemQueryResponse> local);
  void OnCloudTeamPlenkosListed(const plenko::ds::TeamPlenkoQueryRequest& query,
                                ItemQueryCallback callback,
                                const std::shared_ptr<plenko::ds::ItemQueryResponse>& local,
                                std::unique_ptr<plenko::ds::ItemQueryResponse> cloud);
  // Moves the answer's items out, in order, for the sync engine to store.
  static SyncEngine::ItemList TakeItems(plenko::ds::ItemQueryResponse* answer);

  // Special-folder listings (ombrel_special_folders.cc): what one listing is called in log lines,
  // which stored lists the service's listing replaces, and whether the folders listed belong to
  // a machine root the service does not know yet.
  struct SpecialFolderKind {
    const char* name;
    bool replace_machine_roots;
    bool replace_external_media_roots;
    bool replace_arbitrary_sync_folders;
    bool machine_root_is_local;
  };
  void ListArbitrarySyncFoldersOf(const plenko::ds::ArbitrarySyncFolderQueryRequest& request,
                                  ItemQueryCallback callback);
  template <typename Request>
  void ListSpecialFolders(const SpecialFolderKind& kind,
                          void (LocalDataSource::*list_local)(const Request&, ItemQueryCallback),
                          void (CloudDataSource::*list_cloud)(const Request&, ItemQueryCallback),
                          const Request& request, ItemQueryCallback callback);
  ItemQueryCallback StoreCloudSpecialFolders(const SpecialFolderKind& kind,
                                             bool return_trashed_items,
                                             ItemQueryCallback callback);

  // Workspace listings (ombrel_workspaces.cc).
  static WorkspacesCallback LocalWorkspacesAnswer(WorkspacesCallback callback);
  void OnCloudWorkspacesListed(const plenko::ds::WorkspaceQueryRequest& request,
                               WorkspacesCallback callback,
                               std::unique_ptr<plenko::ds::WorkspaceQueryResponse> cloud);
  // Has the sync engine store the service's workspaces (replacing all stored ones, or joining
  // them), then hands `next` what was stored.
  void StoreCloudWorkspaces(std::vector<std::unique_ptr<plenko::ds::Workspace>> workspaces,
                            bool replace, WorkspacesCallback next);
  void ListWorkspacesByIdsLocally(const plenko::ds::WorkspaceFindByIdsRequest& request,
                                  FoundWorkspacesCallback callback);
  void OnGetWorkspaceIds(const plenko::ds::WorkspaceFindByIdsRequest& request,
                         FoundWorkspacesCallback callback, plenko::ds::Status status,
                         const absl::flat_hash_map<int64_t, std::string>& item_ids);
  // Asks the service for `cloud_query`; `request` is the caller's, for the fallback.
  void FindCloudWorkspaces(const plenko::ds::WorkspaceFindByIdsRequest& cloud_query,
                           const plenko::ds::WorkspaceFindByIdsRequest& request,
                           bool by_stable_id, FoundWorkspacesCallback callback);
  void OnCloudWorkspacesByIdQuery(const plenko::ds::WorkspaceFindByIdsRequest& request,
                                  bool by_stable_id, FoundWorkspacesCallback callback,
                                  std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse> cloud);

  // A callback that posts each call to the library executor, which it keeps alive: answers coming
  // back from the store's thread may arrive after this object is gone. After shutdown the
  // executor drops them.
  template <typename F>
  auto ReplyOnLibraryThread(const Location& location, F callback) {
    return [executor = executor_,
            poster = MakeReplyCallback(location, executor_.get(), std::move(callback))](
               auto&&... args) { poster(std::forward<decltype(args)>(args)...); };
  }

  // A continuation that calls `fn` only while this object lives.
  template <typename... Args>
  std::function<void(Args...)> WeakCallback(std::function<void(OmbrelImpl*, Args...)> fn) {
    return [weak = weak_from_this(), fn = std::move(fn)](Args... args) {
      if (std::shared_ptr<OmbrelImpl> self = weak.lock()) fn(self.get(), std::move(args)...);
    };
  }

  std::shared_ptr<bool> shutdown_ = std::make_shared<bool>(false);
  std::shared_ptr<Platform> platform_;
  UploadTracker upload_tracker_;
  ThreadChecker thread_checker_;
  std::shared_ptr<TaskExecutor> executor_;
  std::shared_ptr<TaskExecutor> cloud_executor_;
  std::shared_ptr<LocalDataSource> local_store_;
  std::shared_ptr<LocalDataSource> sqlite_local_store_;
  std::shared_ptr<CloudDataSource> cloud_store_;
  std::shared_ptr<ContentCache> content_cache_;
  std::shared_ptr<ContentCache> thumbnail_cache_;
  std::shared_ptr<MetricsDelegate> metrics_delegate_;
  ExecutionContextPool execution_context_pool_;
  std::shared_ptr<NetworkChangeNotifier> network_change_notifier_ =
      std::make_shared<NetworkChangeNotifier>();
  std::map<int64_t, std::function<void(const plenko::ds::ListChangesResponse&)>>
      change_observers_;
  std::map<int64_t, std::function<void(const SyncEngineActivityNotification&)>>
      activity_observers_;
  int64_t next_observer_handle_ = 0;
  options::InitializeOptions options_;
  // The product's task factory when the creator gave none.
  std::unique_ptr<sync::SyncEngineTaskFactory> owned_task_factory_;
  sync::SyncEngineTaskFactory* task_factory_ = nullptr;
  const Clock* clock_ = nullptr;
  std::unique_ptr<SyncEngine> sync_engine_;
  std::shared_ptr<ItemQueryHandler> item_query_handler_;
  bool initialize_complete_ = false;
  // An Initialize is under way: its components must not be replaced under it.
  bool initializing_ = false;
  std::vector<std::function<void(const plenko::ds::ListUserPrefsResponse&)>>
      account_settings_callbacks_;
  RepeatingTimer account_settings_timer_;
  OneShotTimer account_update_timer_;
  OneShotTimer app_list_update_timer_;
  bool account_settings_timer_started_ = false;
  bool account_settings_stored_ = false;
  const bool post_observer_calls_;
  StructuredLogger* const structured_logger_;
  Tracer* const tracer_;
  const bool skip_thread_checks_;
};

// A new library instance; never fails. Missing caches become caches that store nothing, a missing
// metrics delegate one that records nothing.
std::shared_ptr<OmbrelImpl> CreateOmbrel(const OmbrelParams& params);

}  // namespace ombrel

#endif  // CLIENT_COMMON_OMBREL_OMBREL_IMPL_H_

// The asynchronous local store (see async_local_store.h): the object, its threads and clones, the
// dispatch of operations and the delivery of replies, transactions and suspension, and the
// file-system queries with their result cache.

#include "client/common/async_local_store.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/synchronization/mutex.h"
#include "client/base/callbacks.h"
#include "client/base/current_thread.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/base/thread.h"
#include "client/base/thread_checker.h"
#include "client/common/platform.h"

namespace ombrel {

namespace {

using plenko::ds::Status;

constexpr char kFileName[] = "async_local_store";
constexpr char kMainStoreThreadName[] = "AsyncLocalStore";
constexpr char kQueryThreadName[] = "AsyncLocalStore_Query";
constexpr char kPrefetchThreadName[] = "AsyncLocalStore_PrefetchIDs";

// Codes of the broken invariants of suspension.
constexpr uint32_t kSuspendWhilePendingCode = 1722408817u;
constexpr uint32_t kSuspendWithCallbackCode = 2311057209u;
constexpr uint32_t kSuspendWhileSuspendedCode = 3406561283u;
constexpr uint32_t kResumeWhileRunningCode = 894162735u;

#define ALS_HERE OMBREL_LOCATION_IN(__func__, kFileName)

using FsItems = std::shared_ptr<const std::vector<plenko::ds::Item>>;
using FsCallback = std::function<void(Status, FsItems)>;

template <typename T>
struct IsUniquePtr : std::false_type {};
template <typename T>
struct IsUniquePtr<std::unique_ptr<T>> : std::true_type {};
template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// The value of one reply argument of a call the store answers itself: the status, a response that
// carries the status, or an empty value.
template <typename T>
std::decay_t<T> FailureValue(Status status) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, Status>) {
    return status;
  } else if constexpr (IsUniquePtr<D>::value) {
    auto value = std::make_unique<typename D::element_type>();
    if constexpr (requires(typename D::element_type& m, Status s) { m.set_status(s); }) {
      value->set_status(status);
    }
    return value;
  } else if constexpr (IsSharedPtr<D>::value) {
    return std::make_shared<typename D::element_type>();
  } else {
    D value{};
    if constexpr (requires(D& m, Status s) { m.set_status(s); }) value.set_status(status);
    return value;
  }
}

// An empty callback means that the caller wants no reply.
template <typename... R>
std::function<void(R...)> OrNoReply(std::function<void(R...)> callback) {
  if (callback) return callback;
  return [](R...) {};
}

// The store thread that holds the inner-store lock, if the calling thread holds one.
thread_local const void* t_inner_lock_holder = nullptr;

}  // namespace

class AsyncLocalStoreImpl : public std::enable_shared_from_this<AsyncLocalStoreImpl>,
                            public AsyncLocalStore,
                            public LocalDataSourceDelegate {
 public:
  AsyncLocalStoreImpl(TaskExecutor* reply_executor, LocalDataSource* inner_store,
                      MetricsDelegate* metrics_delegate, ExecutionContextPool* pool, Tracer* tracer,
                      bool thread_checks_disabled);
  ~AsyncLocalStoreImpl() override;

  // --- Lifecycle ---------------------------------------------------------------------------------
  void Initialize(const options::InitializeOptions& options,
                  const std::set<plenko::ds::Field>& fields, UsageType usage,
                  LocalDataSourceDelegate* delegate, Platform* platform,
                  StructuredLogger* structured_logger, StatusCallback callback) override;
  const std::set<plenko::ds::Field>& GetDefaultFields() override { return fields_; }
  // Only the SQLite clones forward to an owner; this store has none.
  void SetLinkedDataSource(LocalDataSource*) override {}
  void Shutdown() override;
  std::unique_ptr<LocalDataSource> Clone() override { return nullptr; }

  // --- Store-wide values -------------------------------------------------------------------------
  void GetAccountSettings(
      std::function<void(Status, const plenko::ds::UserPrefList&)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::GetAccountSettings, std::move(callback));
  }
  void SetAccountSettings(const plenko::ds::UserPrefList& settings,
                          StatusCallback callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::SetAccountSettings, std::move(callback), settings);
  }
  void GetAccount(std::function<void(Status, const plenko::ds::Account&)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::GetAccount, std::move(callback));
  }
  void SetAccount(const plenko::ds::Account& account, StatusCallback callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::SetAccount, std::move(callback), account);
  }
  void GetAppList(std::function<void(const plenko::ds::AppSettingsResponse&)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::GetAppList, std::move(callback));
  }
  void SetAppList(const plenko::ds::AppSettingsResponse& app_list,
                  StatusCallback callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::SetAppList, std::move(callback), app_list);
  }

  // --- Transactions ------------------------------------------------------------------------------
  void BeginTransaction(std::function<void(Status, int64_t)> callback) override;
  void CommitTransaction(int64_t transaction_id, StatusCallback callback) override;
  void RollbackTransaction(int64_t transaction_id, StatusCallback callback) override;

  // --- Queries -----------------------------------------------------------------------------------
  void PagedQuery(const LocalQueryOptions& options, const plenko::ds::ItemQueryWithOptions& request,
                  ItemQueryCallback callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::PagedQuery, std::move(callback), options, request);
  }
  void QueryByIds(const plenko::ds::FindByIdsRequest& request,
                  ItemQueryCallback callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::QueryByIds, std::move(callback), request);
  }
  void GetChildren(int64_t parent_stable_id,
                   std::function<void(Status, std::vector<plenko::ds::Item>)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::GetChildren, std::move(callback),
         parent_stable_id);
  }

  // --- Shared stores -----------------------------------------------------------------------------
  void ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                       ItemQueryCallback callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::ListTeamPlenkos, std::move(callback), request);
  }
  void ListTeamPlenkoIdsByMostRecentlyUsed(
      size_t count,
      std::function<void(Status, std::vector<LastUsedTeamPlenko>)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::ListTeamPlenkoIdsByMostRecentlyUsed,
         std::move(callback), count);
  }
  void GetTeamPlenkosCacheState(std::function<void(Status, RootsCacheState)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::GetTeamPlenkosCacheState, std::move(callback));
  }
  void SetTeamPlenkosCacheState(RootsCacheState state, StatusCallback callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::SetTeamPlenkosCacheState, std::move(callback),
         state);
  }
  void ResetSharedPlenkos(
      const SharedPlenkosResetOptions& options,
      std::function<void(Status, std::vector<std::unique_ptr<plenko::ds::ItemChange>>)> callback)
      override {
    Post(ALS_HERE, kWritesItems, &LocalDataSource::ResetSharedPlenkos, std::move(callback),
         options);
  }
  void UpdateTeamPlenkoProperties(const absl::flat_hash_set<int64_t>& team_plenko_stable_ids,
                                  const std::vector<plenko::ds::LocalOnlyProperty>& properties,
                                  StatusCallback callback) override;

  // --- Counters ----------------------------------------------------------------------------------
  void SetLargestChangeId(int64_t largest_change_id, StatusCallback callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::SetLargestChangeId, std::move(callback),
         largest_change_id);
  }
  void GetLargestChangeId(std::function<void(Status, int64_t)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::GetLargestChangeId, std::move(callback));
  }
  void IncrementLocalCounter(int64_t delta,
                             std::function<void(Status, int64_t)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::IncrementLocalCounter, std::move(callback), delta);
  }

  // --- Special roots -----------------------------------------------------------------------------
  void ListMachineRoots(const plenko::ds::MachineRootQueryRequest& request,
                        ItemQueryCallback callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::ListMachineRoots, std::move(callback), request);
  }
  void GetMachineRootsCacheState(
      std::function<void(Status, MachineRootsCacheState)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::GetMachineRootsCacheState, std::move(callback));
  }
  void ListExternalMediaRoots(const plenko::ds::MachineRootQueryRequest& request,
                              ItemQueryCallback callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::ListExternalMediaRoots, std::move(callback),
         request);
  }
  void ListArbitrarySyncFolders(const plenko::ds::ArbitrarySyncFolderQueryRequest& request,
                                ItemQueryCallback callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::ListArbitrarySyncFolders, std::move(callback),
         request);
  }
  void GetArbitrarySyncFoldersCacheState(
      std::function<void(Status, RootsCacheState)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::GetArbitrarySyncFoldersCacheState,
         std::move(callback));
  }

  // --- Workspaces --------------------------------------------------------------------------------
  void ListWorkspaces(
      const plenko::ds::WorkspaceQueryRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::ListWorkspaces, std::move(callback), request);
  }
  void ListWorkspacesByIds(
      const plenko::ds::WorkspaceFindByIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)> callback)
      override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::ListWorkspacesByIds, std::move(callback), request);
  }
  void MergeStableIdsIntoWorkspaceCloudChanges(
      WorkspaceChanges changes,
      std::function<void(Status, WorkspaceChanges)> callback) override {
    if (HasNull(changes)) {
      return RefuseChanges(ALS_HERE, std::move(changes), std::move(callback));
    }
    Post(ALS_HERE, kWritesItems, &LocalDataSource::MergeStableIdsIntoWorkspaceCloudChanges,
         std::move(callback), std::move(changes));
  }
  Status PersistWorkspace(const plenko::ds::Workspace& workspace) override {
    return Sync(ALS_HERE, kReadOnly, [&] { return inner_store_->PersistWorkspace(workspace); });
  }
  Status DeleteWorkspace(int64_t stable_id) override {
    return Sync(ALS_HERE, kReadOnly, [&] { return inner_store_->DeleteWorkspace(stable_id); });
  }
  Status GetWorkspaceByStableId(int64_t stable_id, plenko::ds::Workspace* workspace) override {
    return Sync(ALS_HERE, kReadOnly, workspace,
                [&] { return inner_store_->GetWorkspaceByStableId(stable_id, workspace); });
  }

  // --- Maintenance and mappings ------------------------------------------------------------------
  void Reset(ResetOptions options, StatusCallback callback) override {
    Post(ALS_HERE, kWritesItems, &LocalDataSource::Reset, std::move(callback), std::move(options));
  }
  void CreateIndexes(StatusCallback callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::CreateIndexes, std::move(callback));
  }
  void DropIndexes(StatusCallback callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::DropIndexes, std::move(callback));
  }
  void StoreQuery(const plenko::ds::ItemQueryRequest& request, bool complete, int32_t size,
                  int32_t starting_reset_counter, StatusCallback callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::StoreQuery, std::move(callback), request, complete,
         size, starting_reset_counter);
  }
  void SetRootId(const std::string& root_id, StatusCallback callback) override {
    Post(ALS_HERE, kWritesItems, &LocalDataSource::SetRootId, std::move(callback), root_id);
  }
  void PersistPrefetchedCloudIds(std::unique_ptr<std::vector<std::string>> cloud_ids,
                                 plenko::ds::GenerateIdsRequest::Type type,
                                 StatusCallback callback) override {
    if (cloud_ids == nullptr) return Refuse(ALS_HERE, std::move(callback), plenko::ds::INVALID_ARGUMENT);
    PostPrefetch(ALS_HERE, &LocalDataSource::PersistPrefetchedCloudIds, std::move(callback),
                 std::move(cloud_ids), type);
  }
  void PersistStableIdToItemIdMappings(
      std::unique_ptr<absl::flat_hash_map<int64_t, std::string>> mappings,
      StatusCallback callback) override {
    if (mappings == nullptr) return Refuse(ALS_HERE, std::move(callback), plenko::ds::INVALID_ARGUMENT);
    Post(ALS_HERE, kWritesItems, &LocalDataSource::PersistStableIdToItemIdMappings,
         std::move(callback), std::move(mappings));
  }
  void MergeStableIdsIntoCloudChanges(
      ItemChanges changes, std::function<void(Status, ItemChanges)> callback) override {
    if (HasNull(changes)) {
      return RefuseChanges(ALS_HERE, std::move(changes), std::move(callback));
    }
    Post(ALS_HERE, kWritesItems, &LocalDataSource::MergeStableIdsIntoCloudChanges,
         std::move(callback), std::move(changes));
  }
  void ClearStableIdCloudIdMapping(int64_t stable_id, StatusCallback callback) override {
    Post(ALS_HERE, kWritesItems, &LocalDataSource::ClearStableIdCloudIdMapping,
         std::move(callback), stable_id);
  }
  void MergeStableIds(std::unique_ptr<std::vector<std::string>> item_ids,
                      std::function<void(Status, std::vector<int64_t>)> callback) override {
    if (item_ids == nullptr) return Refuse(ALS_HERE, std::move(callback), plenko::ds::INVALID_ARGUMENT);
    Post(ALS_HERE, kWritesItems, &LocalDataSource::MergeStableIds, std::move(callback),
         std::move(item_ids));
  }
  void SetCacheType(CachedCorpusType cache_type, StatusCallback callback) override {
    Post(ALS_HERE, kWritesItems, &LocalDataSource::SetCacheType, std::move(callback), cache_type);
  }
  void LoadOperationQueue(
      std::function<void(Status, std::list<Operation>)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::LoadOperationQueue, std::move(callback));
  }
  void GetRootStableId(std::function<void(Status, int64_t)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::GetRootStableId, std::move(callback));
  }
  void GetRootId(std::function<void(Status, std::string)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::GetRootId, std::move(callback));
  }
  void TakePrefetchedCloudIds(
      const plenko::ds::GenerateIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)> callback) override {
    PostPrefetch(ALS_HERE, &LocalDataSource::TakePrefetchedCloudIds, std::move(callback), request);
  }
  void ClearPrefetchedCloudIds(StatusCallback callback) override {
    PostPrefetch(ALS_HERE, &LocalDataSource::ClearPrefetchedCloudIds, std::move(callback));
  }
  void GetMissingPinnedItemIds(
      std::function<void(Status, std::set<std::string>)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::GetMissingPinnedItemIds, std::move(callback));
  }
  void TakePermanentlyDeletedItems(std::function<void(Status, ItemList)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::TakePermanentlyDeletedItems, std::move(callback));
  }
  void MarkStableIdAsLocal(int64_t stable_id, bool is_local, StatusCallback callback) override {
    Post(ALS_HERE, kWritesItems, &LocalDataSource::MarkStableIdAsLocal, std::move(callback),
         stable_id, is_local);
  }
  void GetCorpusLocalProperty(
      const std::string& key,
      std::function<void(Status, plenko::ds::LocalOnlyProperty)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::GetCorpusLocalProperty, std::move(callback), key);
  }
  void PersistCorpusLocalProperty(const plenko::ds::LocalOnlyProperty& property,
                                  StatusCallback callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::PersistCorpusLocalProperty, std::move(callback),
         property);
  }
  void RunLocalFSQuery(const plenko::ds::PlenkoFSQuery& query, FsCallback callback) override;
  void ScheduleWork(std::function<void()> work, Location from_here) override;
  void GetLocalCorpusSize(std::function<void(Status, int64_t)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::GetLocalCorpusSize, std::move(callback));
  }
  void GetItemIds(
      std::unique_ptr<std::vector<int64_t>> stable_ids,
      std::function<void(Status, absl::flat_hash_map<int64_t, std::string>)> callback) override {
    if (stable_ids == nullptr) return Refuse(ALS_HERE, std::move(callback), plenko::ds::INVALID_ARGUMENT);
    Post(ALS_HERE, kReadOnly, &LocalDataSource::GetItemIds, std::move(callback),
         std::move(stable_ids));
  }
  void GetMappedCloudId(int64_t stable_id,
                        std::function<void(Status, std::string)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::GetMappedCloudId, std::move(callback), stable_id);
  }
  void GetStableIdsByLocalPropertyKey(
      const std::string& key,
      std::function<void(Status, absl::flat_hash_set<int64_t>)> callback) override {
    Post(ALS_HERE, kReadOnly, &LocalDataSource::GetStableIdsByLocalPropertyKey,
         std::move(callback), key);
  }
  void GetAllStableIds(std::function<void(Status, std::vector<int64_t>)> callback) override {
    PostUnregistered(ALS_HERE, &LocalDataSource::GetAllStableIds, std::move(callback));
  }
  void GetResetCounter(std::function<void(Status, int64_t)> callback) override {
    PostUnregistered(ALS_HERE, &LocalDataSource::GetResetCounter, std::move(callback));
  }

  // --- Suspension --------------------------------------------------------------------------------
  bool IsSuspended() override;
  void Suspend(std::function<void()> done) override;
  void Resume() override;

  // --- Synchronous operations: on the caller's thread, serialised with the main store thread ---
  Status GetItem(const std::string& item_id, plenko::ds::Item* item) override {
    return Sync(ALS_HERE, kReadOnly, item, [&] { return inner_store_->GetItem(item_id, item); });
  }
  Status GetItemByStableId(int64_t stable_id, plenko::ds::Item* item) override {
    return Sync(ALS_HERE, kReadOnly, item,
                [&] { return inner_store_->GetItemByStableId(stable_id, item); });
  }
  Status GetItemByParentStableIdAndLocalTitle(int64_t parent_stable_id,
                                              const std::string& local_title,
                                              plenko::ds::Item* item) override {
    return Sync(ALS_HERE, kReadOnly, item, [&] {
      return inner_store_->GetItemByParentStableIdAndLocalTitle(parent_stable_id, local_title,
                                                                item);
    });
  }
  Status GetRootIdSync(std::string* root_id) override {
    return Sync(ALS_HERE, kReadOnly, root_id, [&] { return inner_store_->GetRootIdSync(root_id); });
  }
  Status SetTeamPlenkosCacheStateSync(RootsCacheState state) override {
    return Sync(ALS_HERE, kReadOnly,
                [&] { return inner_store_->SetTeamPlenkosCacheStateSync(state); });
  }
  Status SetMachineRootsCacheState(MachineRootsCacheState state) override {
    return Sync(ALS_HERE, kReadOnly, [&] { return inner_store_->SetMachineRootsCacheState(state); });
  }
  Status SetArbitrarySyncFoldersCacheState(RootsCacheState state) override {
    return Sync(ALS_HERE, kReadOnly,
                [&] { return inner_store_->SetArbitrarySyncFoldersCacheState(state); });
  }
  Status GetStableId(const std::string& item_id, int64_t* stable_id) override {
    return Sync(ALS_HERE, kReadOnly, stable_id,
                [&] { return inner_store_->GetStableId(item_id, stable_id); });
  }
  Status GetChildStableIds(int64_t stable_id, std::vector<int64_t>* out) override {
    return Sync(ALS_HERE, kReadOnly, out,
                [&] { return inner_store_->GetChildStableIds(stable_id, out); });
  }
  Status GetParentStableIds(int64_t stable_id, std::vector<int64_t>* out) override {
    return Sync(ALS_HERE, kReadOnly, out,
                [&] { return inner_store_->GetParentStableIds(stable_id, out); });
  }
  Status GetFolderParentMap(absl::flat_hash_map<int64_t, std::vector<int64_t>>* out) override {
    return Sync(ALS_HERE, kReadOnly, out, [&] { return inner_store_->GetFolderParentMap(out); });
  }
  Status MergeLocalProperties(plenko::ds::Item* item) override {
    return Sync(ALS_HERE, kReadOnly, item, [&] { return inner_store_->MergeLocalProperties(item); });
  }
  Status GetLocalProperty(int64_t item_stable_id, const std::string& key,
                          plenko::ds::LocalOnlyProperty* property) override {
    return Sync(ALS_HERE, kReadOnly, property,
                [&] { return inner_store_->GetLocalProperty(item_stable_id, key, property); });
  }
  Status PersistItem(plenko::ds::Item* item, PersistItemOptions options) override {
    return Sync(ALS_HERE, kWritesItems, item,
                [&] { return inner_store_->PersistItem(item, options); });
  }
  plenko::ds::MutateItemResponse DeleteItem(const MutateItemRequest& request) override {
    return Sync(ALS_HERE, kWritesItems, [&] { return inner_store_->DeleteItem(request); });
  }
  Status PersistOperation(std::unique_ptr<Operation> operation) override {
    return Sync(ALS_HERE, kReadOnly, operation.get(),
                [&] { return inner_store_->PersistOperation(std::move(operation)); });
  }
  Status DeleteOperation(int64_t id) override {
    return Sync(ALS_HERE, kReadOnly, [&] { return inner_store_->DeleteOperation(id); });
  }
  Status CheckLocalFileNameExists(int64_t stable_id, const std::string& local_title,
                                  const std::vector<int64_t>& parent_stable_ids,
                                  bool* exists) override {
    return Sync(ALS_HERE, kReadOnly, exists, [&] {
      return inner_store_->CheckLocalFileNameExists(stable_id, local_title, parent_stable_ids,
                                                    exists);
    });
  }
  Status GetAllLocalTitlesByParent(
      absl::flat_hash_map<int64_t, absl::flat_hash_set<std::string>>* titles) override {
    return Sync(ALS_HERE, kReadOnly, titles,
                [&] { return inner_store_->GetAllLocalTitlesByParent(titles); });
  }
  Status GetAllTeamPlenkos(ItemList* out) override {
    return Sync(ALS_HERE, kReadOnly, out, [&] { return inner_store_->GetAllTeamPlenkos(out); });
  }
  Status CheckLocalTeamPlenkoNameExists(int64_t stable_id_to_ignore, const std::string& name,
                                        bool case_sensitive, bool* exists) override {
    return Sync(ALS_HERE, kReadOnly, exists, [&] {
      return inner_store_->CheckLocalTeamPlenkoNameExists(stable_id_to_ignore, name,
                                                          case_sensitive, exists);
    });
  }
  Status GetAllMachineRoots(ItemList* out) override {
    return Sync(ALS_HERE, kReadOnly, out, [&] { return inner_store_->GetAllMachineRoots(out); });
  }
  Status GetAllExternalMediaRoots(ItemList* out) override {
    return Sync(ALS_HERE, kReadOnly, out,
                [&] { return inner_store_->GetAllExternalMediaRoots(out); });
  }
  Status GetAllArbitrarySyncFolders(ItemList* out) override {
    return Sync(ALS_HERE, kReadOnly, out,
                [&] { return inner_store_->GetAllArbitrarySyncFolders(out); });
  }
  Status GetAllShortcutTargetStableIds(absl::flat_hash_set<int64_t>* out) override {
    return Sync(ALS_HERE, kReadOnly, out,
                [&] { return inner_store_->GetAllShortcutTargetStableIds(out); });
  }
  Status GetItemsForSubscriptionTask(ItemList* items) override {
    return Sync(ALS_HERE, kReadOnly, items,
                [&] { return inner_store_->GetItemsForSubscriptionTask(items); });
  }
  Status MigrateLocalPropertyKeys(const plenko::ds::LocalPropertyMigrateRequest& request) override {
    return Sync(ALS_HERE, kWritesItems,
                [&] { return inner_store_->MigrateLocalPropertyKeys(request); });
  }

  // --- LocalDataSourceDelegate -------------------------------------------------------------------
  void GetMaxContentCacheId(const std::function<void(Status, int64_t)>& callback) override;

 private:
  // Whether an operation may change what file-system queries answer; such operations empty the
  // query-result cache when they are issued and again when they are answered.
  enum Effect { kReadOnly, kWritesItems };

  // Holds the inner-store lock on the calling thread unless this thread already holds it (the
  // main store thread running scheduled work that makes synchronous calls). Either way the lock is
  // held for the scope, which is what the annotations state; the analysis cannot follow the
  // thread-local re-entry test, so the bodies are exempt from it.
  class ABSL_SCOPED_LOCKABLE InnerLock {
   public:
    explicit InnerLock(AsyncLocalStoreImpl* store)
        ABSL_EXCLUSIVE_LOCK_FUNCTION(store->inner_mutex_) ABSL_NO_THREAD_SAFETY_ANALYSIS
        : mutex_(t_inner_lock_holder == store ? nullptr : &store->inner_mutex_),
          previous_(t_inner_lock_holder) {
      if (mutex_ == nullptr) return;
      mutex_->Lock();
      t_inner_lock_holder = store;
    }
    ~InnerLock() ABSL_UNLOCK_FUNCTION() ABSL_NO_THREAD_SAFETY_ANALYSIS {
      if (mutex_ == nullptr) return;
      t_inner_lock_holder = previous_;
      mutex_->Unlock();
    }
    InnerLock(const InnerLock&) = delete;
    InnerLock& operator=(const InnerLock&) = delete;

   private:
    absl::Mutex* const mutex_;
    const void* const previous_;
  };

  // The callback registered in the registry and wrapped to post its calls to the reply executor.
  template <typename... R>
  std::function<void(R...)> RegisterReply(const Location& location,
                                          std::function<void(R...)> callback) {
    return MakeReplyCallback(
        location, reply_executor_,
        callback_factory_.Create<R...>(location, OrNoReply(std::move(callback))));
  }

  // Answers `callback` on the reply executor with `status` (and empty values) without reaching
  // any store.
  template <typename... R>
  void Refuse(const Location& location, std::function<void(R...)> callback, Status status) {
    if (!callback) return;
    reply_executor_->PostTask(location, [callback = std::move(callback), status] {
      callback(FailureValue<R>(status)...);
    });
  }

  template <typename Changes>
  static bool HasNull(const Changes& changes) {
    for (const auto& change : changes) {
      if (change == nullptr) return true;
    }
    return false;
  }

  // Hands a list of changes back unchanged with INVALID_ARGUMENT.
  template <typename Changes>
  void RefuseChanges(const Location& location, Changes changes,
                     std::function<void(Status, Changes)> callback) {
    if (!callback) return;
    auto held = std::make_shared<Changes>(std::move(changes));
    reply_executor_->PostTask(location, [callback = std::move(callback), held] {
      callback(plenko::ds::INVALID_ARGUMENT, std::move(*held));
    });
  }

  // Puts the cache-emptying step of a writing operation in front of its caller's callback.
  template <typename... R>
  std::function<void(R...)> InvalidatingReply(std::function<void(R...)> callback) {
    return [this, callback = OrNoReply(std::move(callback))](R... values) {
      InvalidateQueryResults();
      callback(std::forward<R>(values)...);
    };
  }

  // The standard dispatch: registers `callback`, posts `method` of `target` with the bound
  // arguments to `thread` and delivers the answer on the owning thread. The task holds the
  // inner-store lock when `target` is the inner store.
  template <typename... R, typename Method, typename... Lead>
  void PostTo(Thread* thread, LocalDataSource* target, const Location& location, Method method,
              std::function<void(R...)> callback, Lead&&... lead) {
    std::function<void(R...)> reply = RegisterReply<R...>(location, std::move(callback));
    auto bound = std::make_shared<std::tuple<std::decay_t<Lead>...>>(std::forward<Lead>(lead)...);
    const bool locked = target == inner_store_;
    thread->PostTask(location, [this, locked, target, method, bound, reply = std::move(reply)] {
      std::optional<InnerLock> lock;
      if (locked) lock.emplace(this);
      std::apply([&](auto&... args) { (target->*method)(std::move(args)..., reply); }, *bound);
    });
  }

  // The standard dispatch to the inner store on the main store thread.
  template <typename... R, typename Method, typename... Lead>
  void Post(const Location& location, Effect effect, Method method,
            std::function<void(R...)> callback, Lead&&... lead) {
    if (main_store_thread_ == nullptr) {
      return Refuse<R...>(location, std::move(callback), plenko::ds::PRECONDITION_FAILED);
    }
    if (effect == kWritesItems) {
      InvalidateQueryResults();
      callback = InvalidatingReply<R...>(std::move(callback));
    }
    PostTo<R...>(main_store_thread_.get(), inner_store_, location, method, std::move(callback),
                 std::forward<Lead>(lead)...);
  }

  // Prefetched-id work: on the prefetch clone's own thread when there is one, so that it neither
  // waits behind item work nor stops while the store is suspended.
  template <typename... R, typename Method, typename... Lead>
  void PostPrefetch(const Location& location, Method method, std::function<void(R...)> callback,
                    Lead&&... lead) {
    if (prefetch_thread_ == nullptr || prefetch_clone_ == nullptr) {
      return Post<R...>(location, kReadOnly, method, std::move(callback),
                        std::forward<Lead>(lead)...);
    }
    PostTo<R...>(prefetch_thread_.get(), prefetch_clone_.get(), location, method,
                 std::move(callback), std::forward<Lead>(lead)...);
  }

  // Posts to the main store thread with a reply poster but no registration: the reply reaches
  // the callback as long as the reply executor runs, even after the store is gone.
  template <typename... R, typename Method>
  void PostUnregistered(const Location& location, Method method,
                        std::function<void(R...)> callback) {
    thread_checker_.AssertCalledOnConstructionThread(location);
    if (main_store_thread_ == nullptr) {
      return Refuse<R...>(location, std::move(callback), plenko::ds::PRECONDITION_FAILED);
    }
    std::function<void(R...)> reply =
        MakeReplyCallback(location, reply_executor_, OrNoReply(std::move(callback)));
    main_store_thread_->PostTask(location, [this, method, reply = std::move(reply)] {
      InnerLock lock(this);
      (inner_store_->*method)(reply);
    });
  }

  // A synchronous pass-through on the calling thread, serialised with the main store thread's
  // use of the inner store.
  template <typename F>
  std::invoke_result_t<F&> Sync(const Location& location, Effect effect, F call) {
    thread_checker_.AssertNotCalledOnConstructionThread(location);
    if (effect == kWritesItems) synchronous_write_count_.fetch_add(1);
    InnerLock lock(this);
    std::invoke_result_t<F&> result = call();
    if (effect == kWritesItems) synchronous_write_count_.fetch_add(1);
    return result;
  }

  // The same for an operation that needs a non-null pointer argument.
  template <typename P, typename F>
  Status Sync(const Location& location, Effect effect, P* required, F call) {
    if (required == nullptr) {
      thread_checker_.AssertNotCalledOnConstructionThread(location);
      return plenko::ds::INVALID_ARGUMENT;
    }
    return Sync(location, effect, std::move(call));
  }

  // --- Initialization ---
  struct InitializationEntry {
    LocalDataSource* store;
    UsageType usage;
    std::shared_ptr<TaskExecutor> executor;  // Null: the reply executor.
  };
  Status RunInitialization(ExecutionContext* context, const std::shared_ptr<bool>& destroyed,
                           const std::set<plenko::ds::Field>& fields, Platform* platform,
                           StructuredLogger* structured_logger);
  void InitializeAsync(InitializationEntry entry, std::set<plenko::ds::Field> fields,
                       Platform* platform, StructuredLogger* structured_logger,
                       StatusCallback callback);
  // Shuts down and releases the clones and their threads (the point-lookup clone last).
  void ShutDownClones();

  // --- Transactions and suspension ---
  void InvalidateQueryResults();
  void DispatchPendingSuspendIfNeeded();
  void OnPaused();

  // --- File-system queries ---
  // Answers `callback` with the clone's answer and records it unless the store changed meanwhile.
  void DeliverFsAnswer(const plenko::ds::PlenkoFSQuery& query, int64_t commit_count,
                       int64_t write_count, const FsCallback& callback, Status status,
                       FsItems items);
  void DoUpdateTeamPlenkoProperties(absl::flat_hash_set<int64_t> ids,
                                    std::vector<plenko::ds::LocalOnlyProperty> properties,
                                    StatusCallback callback);

  bool OnOwningThread() const {
    return pthread_equal(pthread_self(), thread_checker_.thread_id()) != 0;
  }

  TaskExecutor* const reply_executor_;
  LocalDataSource* const inner_store_;
  ThreadChecker thread_checker_;
  options::InitializeOptions options_;
  std::set<plenko::ds::Field> fields_;
  LocalDataSourceDelegate* delegate_ = nullptr;
  std::unique_ptr<QueryResultCache> query_result_cache_;
  std::unique_ptr<Thread> main_store_thread_;
  std::unique_ptr<Thread> query_thread_;
  std::unique_ptr<Thread> prefetch_thread_;
  std::unique_ptr<LocalDataSource> point_lookup_clone_;
  std::unique_ptr<LocalDataSource> listing_clone_;
  std::unique_ptr<LocalDataSource> prefetch_clone_;
  int64_t commit_count_ = 0;
  MetricsDelegate* const metrics_delegate_;
  ExecutionContextPool* const execution_context_pool_;
  Tracer* const tracer_;
  IndirectCallbackFactory callback_factory_;
  const bool thread_checks_disabled_;
  absl::flat_hash_set<int64_t> open_transaction_ids_;
  // Begins posted whose reply has not come back: they may open a transaction, so a suspension
  // waits for them too.
  int64_t begins_in_flight_ = 0;
  bool suspend_pending_ = false;
  std::function<void()> suspend_complete_callback_;
  // Set from the moment a pause is handed to the main store thread until it has taken effect; a
  // Suspend in that window joins it instead of replacing its callback.
  bool pause_in_flight_ = false;
  std::vector<std::function<void()>> pause_waiters_;
  // Written only by the destructor, on the owning thread; kept alive until the threads have
  // stopped because store threads copy it.
  std::shared_ptr<bool> destroyed_flag_;
  // Serialises every use of the inner store's connection: the main store thread's tasks and the
  // synchronous operations of other threads.
  absl::Mutex inner_mutex_;
  // Raised before and after every synchronous write, on any thread. The owning thread empties
  // the query-result cache when it sees a new value.
  std::atomic<int64_t> synchronous_write_count_{0};
  int64_t seen_synchronous_write_count_ = 0;
};

// --- Construction and lifecycle ------------------------------------------------------------------

AsyncLocalStoreImpl::AsyncLocalStoreImpl(TaskExecutor* reply_executor,
                                         LocalDataSource* inner_store,
                                         MetricsDelegate* metrics_delegate,
                                         ExecutionContextPool* pool, Tracer* tracer,
                                         bool thread_checks_disabled)
    : reply_executor_(reply_executor),
      inner_store_(inner_store),
      metrics_delegate_(metrics_delegate),
      execution_context_pool_(pool),
      tracer_(tracer),
      thread_checks_disabled_(thread_checks_disabled),
      destroyed_flag_(std::make_shared<bool>(false)) {
  if (metrics_delegate_ != nullptr) {
    metrics_delegate_->NoteLocation(OMBREL_LOCATION_IN("AsyncLocalStoreImpl", kFileName));
  }
  if (thread_checks_disabled_) {
    thread_checker_.set_disabled(true);
    callback_factory_.thread_checker().set_disabled(true);
  }
}

AsyncLocalStoreImpl::~AsyncLocalStoreImpl() {
  *destroyed_flag_ = true;
  suspend_complete_callback_ = nullptr;
  pause_waiters_.clear();
  // The threads may still run tasks on the clones and the inner store: stop them first.
  for (Thread* thread : {main_store_thread_.get(), query_thread_.get(), prefetch_thread_.get()}) {
    if (thread != nullptr) thread->Stop();
  }
  point_lookup_clone_.reset();
  listing_clone_.reset();
  prefetch_clone_.reset();
  destroyed_flag_.reset();
}

void AsyncLocalStoreImpl::Initialize(const options::InitializeOptions& options,
                                     const std::set<plenko::ds::Field>& fields, UsageType,
                                     LocalDataSourceDelegate* delegate, Platform* platform,
                                     StructuredLogger* structured_logger,
                                     StatusCallback callback) {
  const Location location = OMBREL_LOCATION_IN("Initialize", kFileName);
  options_ = options;
  delegate_ = delegate;
  if (&fields != &fields_) fields_ = fields;
  query_result_cache_ =
      std::make_unique<QueryResultCache>(platform, metrics_delegate_, thread_checks_disabled_);
  if (execution_context_pool_ == nullptr) {
    return Refuse<Status>(location, std::move(callback), plenko::ds::INVALID_ARGUMENT);
  }
  execution_context_pool_->Run(
      location, [this, destroyed = destroyed_flag_, fields = fields_, platform, structured_logger,
                 callback = OrNoReply(std::move(callback))](ExecutionContext* context) {
        const Status result =
            RunInitialization(context, destroyed, fields, platform, structured_logger);
        context->CallAfterLeaving([callback, result] { callback(result); });
      });
}

Status AsyncLocalStoreImpl::RunInitialization(ExecutionContext* context,
                                              const std::shared_ptr<bool>& destroyed,
                                              const std::set<plenko::ds::Field>& fields,
                                              Platform* platform,
                                              StructuredLogger* structured_logger) {
  // A second Initialize replaces the clones: their threads must be stopped before they go.
  ShutDownClones();
  if (options_.schema_group() == options::FS) {
    point_lookup_clone_ = inner_store_->Clone();
    if (point_lookup_clone_ != nullptr) point_lookup_clone_->SetLinkedDataSource(this);
    listing_clone_ = inner_store_->Clone();
    if (listing_clone_ != nullptr) listing_clone_->SetLinkedDataSource(this);
    prefetch_clone_ = inner_store_->Clone();
    query_thread_ = std::make_unique<Thread>(kQueryThreadName, tracer_);
    prefetch_thread_ = std::make_unique<Thread>(kPrefetchThreadName, tracer_);
  }
  if (main_store_thread_ != nullptr) main_store_thread_->Stop();
  main_store_thread_ = std::make_unique<Thread>(kMainStoreThreadName, tracer_);
  // Suspension requests concerned the old thread, which has stopped: the new one runs.
  suspend_pending_ = false;
  suspend_complete_callback_ = nullptr;
  pause_in_flight_ = false;
  pause_waiters_.clear();

  auto executor_of = [](const std::unique_ptr<Thread>& thread) {
    return thread != nullptr ? thread->GetTaskExecutor() : nullptr;
  };
  const InitializationEntry entries[] = {
      {inner_store_, UsageType(kQueryDatabase | kMainDatabase), executor_of(main_store_thread_)},
      {point_lookup_clone_.get(), kQueryDatabase, nullptr},
      {listing_clone_.get(), kQueryDatabase, executor_of(query_thread_)},
      {prefetch_clone_.get(), kMainDatabase, executor_of(prefetch_thread_)},
  };
  for (const InitializationEntry& entry : entries) {
    if (entry.store == nullptr) continue;
    if (context->IsInterrupted() || *destroyed) return plenko::ds::INTERRUPTED;
    const Status status = CallSync0(&AsyncLocalStoreImpl::InitializeAsync, this, context, entry,
                                    fields, platform, structured_logger);
    // The store may be gone once the wait ends (the pool interrupts its waits when it shuts down).
    if (*destroyed) return plenko::ds::INTERRUPTED;
    if (status != plenko::ds::SUCCESS) return status;
  }
  return plenko::ds::SUCCESS;
}

void AsyncLocalStoreImpl::InitializeAsync(InitializationEntry entry,
                                          std::set<plenko::ds::Field> fields, Platform* platform,
                                          StructuredLogger* structured_logger,
                                          StatusCallback callback) {
  const Location location = OMBREL_LOCATION_IN("InitializeAsync", kFileName);
  TaskExecutor* work = entry.executor != nullptr ? entry.executor.get() : reply_executor_;
  StatusCallback reply = RegisterReply<Status>(location, std::move(callback));
  const bool locked = entry.store == inner_store_;
  work->PostTask(location, [this, locked, store = entry.store, usage = entry.usage,
                            options = options_, fields = std::move(fields), platform,
                            structured_logger, reply = std::move(reply)] {
    std::optional<InnerLock> lock;
    if (locked) lock.emplace(this);
    store->Initialize(options, fields, usage, this, platform, structured_logger, reply);
  });
}

void AsyncLocalStoreImpl::ShutDownClones() {
  const Location location = OMBREL_LOCATION_IN("Shutdown", kFileName);
  auto shut_down_on = [&](std::unique_ptr<Thread>& thread, std::unique_ptr<LocalDataSource>& clone) {
    if (thread == nullptr) return;
    if (clone != nullptr) thread->PostTask(location, [store = clone.get()] { store->Shutdown(); });
    thread->Stop();
    clone.reset();
  };
  shut_down_on(query_thread_, listing_clone_);
  shut_down_on(prefetch_thread_, prefetch_clone_);
  if (point_lookup_clone_ != nullptr) {
    point_lookup_clone_->Shutdown();
    point_lookup_clone_.reset();
  }
}

void AsyncLocalStoreImpl::Shutdown() {
  const Location location = OMBREL_LOCATION_IN("Shutdown", kFileName);
  thread_checker_.AssertCalledOnConstructionThread(location);
  if (main_store_thread_ != nullptr) {
    main_store_thread_->PostTask(location, [this] {
      InnerLock lock(this);
      inner_store_->Shutdown();
    });
    main_store_thread_->Stop();
  }
  ShutDownClones();
}

// --- The delegate relay --------------------------------------------------------------------------

void AsyncLocalStoreImpl::GetMaxContentCacheId(
    const std::function<void(Status, int64_t)>& callback) {
  Thread* asking_thread = GetCurrentThread();
  if (asking_thread == nullptr && !thread_checks_disabled_ && !OnOwningThread()) {
    OMBREL_LOG(ERROR) << "GetMaxContentCacheId called on a thread the store does not know: "
                      << GetCurrentThreadName();
    std::abort();
  }
  std::shared_ptr<TaskExecutor> back =
      asking_thread != nullptr ? asking_thread->GetTaskExecutor() : nullptr;
  reply_executor_->PostTask(
      OMBREL_LOCATION_IN("GetMaxContentCacheId", kFileName),
      [this, destroyed = destroyed_flag_, asking_thread, back, callback] {
        if (*destroyed) return;
        // The inner store continues its own work when the answer reaches the main store thread.
        const bool to_inner = asking_thread != nullptr && asking_thread == main_store_thread_.get();
        auto answer = [this, reply = reply_executor_, back, to_inner, callback](Status status,
                                                                             int64_t id) {
          TaskExecutor* target = back != nullptr ? back.get() : reply;
          target->PostTask(OMBREL_LOCATION_IN("operator()", kFileName),
                           [this, to_inner, callback, status, id] {
                             std::optional<InnerLock> lock;
                             if (to_inner) lock.emplace(this);
                             callback(status, id);
                           });
        };
        if (delegate_ == nullptr) return answer(plenko::ds::PRECONDITION_FAILED, 0);
        delegate_->GetMaxContentCacheId(answer);
      });
}

// --- Shared-store properties ---------------------------------------------------------------------

void AsyncLocalStoreImpl::UpdateTeamPlenkoProperties(
    const absl::flat_hash_set<int64_t>& team_plenko_stable_ids,
    const std::vector<plenko::ds::LocalOnlyProperty>& properties, StatusCallback callback) {
  // Clones forward this from their own threads: only post here, and register on the owning
  // thread.
  reply_executor_->PostTask(
      OMBREL_LOCATION_IN("UpdateTeamPlenkoProperties", kFileName),
      [this, destroyed = destroyed_flag_, ids = team_plenko_stable_ids, properties,
       callback = std::move(callback)]() mutable {
        if (*destroyed) return;
        DoUpdateTeamPlenkoProperties(std::move(ids), std::move(properties), std::move(callback));
      });
}

void AsyncLocalStoreImpl::DoUpdateTeamPlenkoProperties(
    absl::flat_hash_set<int64_t> ids, std::vector<plenko::ds::LocalOnlyProperty> properties,
    StatusCallback callback) {
  Post(OMBREL_LOCATION_IN("operator()", kFileName), kWritesItems,
       &LocalDataSource::UpdateTeamPlenkoProperties, std::move(callback), std::move(ids),
       std::move(properties));
}

// --- Transactions and suspension -----------------------------------------------------------------

void AsyncLocalStoreImpl::InvalidateQueryResults() {
  ++commit_count_;
  if (query_result_cache_ != nullptr) query_result_cache_->Clear();
}

void AsyncLocalStoreImpl::BeginTransaction(std::function<void(Status, int64_t)> callback) {
  if (main_store_thread_ != nullptr) ++begins_in_flight_;
  Post(ALS_HERE, kReadOnly, &LocalDataSource::BeginTransaction,
       std::function<void(Status, int64_t)>(
           [this, callback = OrNoReply(std::move(callback))](Status status, int64_t id) {
             --begins_in_flight_;
             if (status == plenko::ds::SUCCESS) open_transaction_ids_.insert(id);
             const std::shared_ptr<bool> destroyed = destroyed_flag_;
             callback(status, id);
             if (!*destroyed && status != plenko::ds::SUCCESS) DispatchPendingSuspendIfNeeded();
           }));
}

void AsyncLocalStoreImpl::CommitTransaction(int64_t transaction_id, StatusCallback callback) {
  InvalidateQueryResults();
  Post(ALS_HERE, kReadOnly, &LocalDataSource::CommitTransaction,
       StatusCallback([this, transaction_id,
                       callback = OrNoReply(std::move(callback))](Status status) {
         InvalidateQueryResults();
         open_transaction_ids_.erase(transaction_id);
         const std::shared_ptr<bool> destroyed = destroyed_flag_;
         callback(status);
         if (!*destroyed) DispatchPendingSuspendIfNeeded();
       }),
       transaction_id);
}

void AsyncLocalStoreImpl::RollbackTransaction(int64_t transaction_id, StatusCallback callback) {
  Post(ALS_HERE, kReadOnly, &LocalDataSource::RollbackTransaction,
       StatusCallback([this, transaction_id,
                       callback = OrNoReply(std::move(callback))](Status status) {
         open_transaction_ids_.erase(transaction_id);
         const std::shared_ptr<bool> destroyed = destroyed_flag_;
         callback(status);
         if (!*destroyed) DispatchPendingSuspendIfNeeded();
       }),
       transaction_id);
}

void AsyncLocalStoreImpl::ScheduleWork(std::function<void()> work, Location from_here) {
  thread_checker_.AssertCalledOnConstructionThread(ALS_HERE);
  if (!work) return;
  if (main_store_thread_ == nullptr) {
    OMBREL_LOG(ERROR) << "Work scheduled before initialization is dropped: "
                      << from_here.ToString();
    return;
  }
  // The work normally makes synchronous calls on the inner store: it holds the lock throughout.
  main_store_thread_->PostTask(from_here, [this, work = std::move(work)] {
    InnerLock lock(this);
    work();
  });
}

bool AsyncLocalStoreImpl::IsSuspended() {
  thread_checker_.AssertCalledOnConstructionThread(ALS_HERE);
  return main_store_thread_ != nullptr && main_store_thread_->IsPaused();
}

void AsyncLocalStoreImpl::Suspend(std::function<void()> done) {
  OMBREL_LOG(FINE) << "Received request to suspend async local store";
  thread_checker_.AssertCalledOnConstructionThread(ALS_HERE);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !suspend_pending_, kSuspendWhilePendingCode);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !suspend_complete_callback_, kSuspendWithCallbackCode);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !IsSuspended(), kSuspendWhileSuspendedCode);
  done = OrNoReply(std::move(done));
  if (pause_in_flight_) {
    // The thread has been asked to pause and has not yet done so: this caller is told with the
    // one already waiting.
    pause_waiters_.push_back(std::move(done));
    return;
  }
  suspend_pending_ = true;
  suspend_complete_callback_ = std::move(done);
  DispatchPendingSuspendIfNeeded();
}

void AsyncLocalStoreImpl::DispatchPendingSuspendIfNeeded() {
  thread_checker_.AssertCalledOnConstructionThread(ALS_HERE);
  if (!suspend_pending_ || !open_transaction_ids_.empty() || begins_in_flight_ > 0) return;
  if (main_store_thread_ == nullptr) return;
  OMBREL_LOG(FINE) << "Dispatching pending async local store suspend";
  suspend_pending_ = false;
  pause_waiters_.push_back(std::move(suspend_complete_callback_));
  suspend_complete_callback_ = nullptr;
  pause_in_flight_ = true;
  main_store_thread_->Pause(
      [this, reply = reply_executor_, destroyed = destroyed_flag_] {
        reply->PostTask(OMBREL_LOCATION_IN("Suspend", kFileName), [this, destroyed] {
          if (!*destroyed) OnPaused();
        });
      });
}

void AsyncLocalStoreImpl::OnPaused() {
  pause_in_flight_ = false;
  std::vector<std::function<void()>> waiters = std::move(pause_waiters_);
  pause_waiters_.clear();
  const std::shared_ptr<bool> destroyed = destroyed_flag_;
  for (std::function<void()>& waiter : waiters) {
    if (*destroyed) return;
    waiter();
  }
}

void AsyncLocalStoreImpl::Resume() {
  OMBREL_LOG(FINE) << "Resuming local store";
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, IsSuspended(), kResumeWhileRunningCode);
  if (main_store_thread_ != nullptr) main_store_thread_->Resume();
}

// --- File-system queries -------------------------------------------------------------------------

void AsyncLocalStoreImpl::RunLocalFSQuery(const plenko::ds::PlenkoFSQuery& query,
                                          FsCallback callback) {
  callback = OrNoReply(std::move(callback));
  auto answer_now = [&](Status status) {
    callback(status, std::make_shared<const std::vector<plenko::ds::Item>>());
  };
  if (query_result_cache_ == nullptr) return answer_now(plenko::ds::PRECONDITION_FAILED);
  if (options_.schema_group() != options::FS) return answer_now(plenko::ds::UNSUPPORTED);

  const int64_t write_count = synchronous_write_count_.load();
  if (write_count != seen_synchronous_write_count_) {
    seen_synchronous_write_count_ = write_count;
    query_result_cache_->Clear();
  }
  if (std::optional<QueryResultCache::Answer> cached = query_result_cache_->Get(query)) {
    return callback(cached->status, std::move(cached->items));
  }

  if (QueryResultCache::IsPointLookup(query)) {
    if (point_lookup_clone_ == nullptr) return answer_now(plenko::ds::PRECONDITION_FAILED);
    // The clone answers before it returns. The caller's callback runs only after that, so that
    // it may destroy the store without pulling the clone from under its own call.
    std::optional<std::pair<Status, FsItems>> answer;
    const int64_t commit_count = commit_count_;
    point_lookup_clone_->RunLocalFSQuery(query, [&answer](Status status, FsItems items) {
      answer.emplace(status, std::move(items));
    });
    if (!answer.has_value()) answer.emplace(plenko::ds::GENERIC_ERROR, nullptr);
    if (answer->second == nullptr) {
      answer->second = std::make_shared<const std::vector<plenko::ds::Item>>();
    }
    return DeliverFsAnswer(query, commit_count, write_count, callback, answer->first,
                           std::move(answer->second));
  }

  if (listing_clone_ == nullptr || query_thread_ == nullptr) {
    return answer_now(plenko::ds::PRECONDITION_FAILED);
  }
  const Location location = OMBREL_LOCATION_IN("RunLocalFSQuery", kFileName);
  FsCallback wrapper = [this, query, commit_count = commit_count_, write_count,
                        callback = std::move(callback)](Status status, FsItems items) {
    DeliverFsAnswer(query, commit_count, write_count, callback, status, std::move(items));
  };
  FsCallback reply = RegisterReply<Status, FsItems>(location, std::move(wrapper));
  query_thread_->PostTask(location, [clone = listing_clone_.get(), query,
                                     reply = std::move(reply)] {
    clone->RunLocalFSQuery(query, reply);
  });
}

void AsyncLocalStoreImpl::DeliverFsAnswer(const plenko::ds::PlenkoFSQuery& query,
                                          int64_t commit_count, int64_t write_count,
                                          const FsCallback& callback, Status status,
                                          FsItems items) {
  const std::shared_ptr<bool> destroyed = destroyed_flag_;
  callback(status, items);
  // The callback may have destroyed the store or changed it.
  if (*destroyed || commit_count != commit_count_ ||
      write_count != synchronous_write_count_.load() || query_result_cache_ == nullptr) {
    return;
  }
  query_result_cache_->Store(query, status, items);
}

std::unique_ptr<AsyncLocalStore> CreateAsyncLocalStore(TaskExecutor* reply_executor,
                                                       LocalDataSource* inner_store,
                                                       MetricsDelegate* metrics_delegate,
                                                       ExecutionContextPool* execution_context_pool,
                                                       Tracer* tracer,
                                                       bool thread_checks_disabled) {
  if (reply_executor == nullptr || inner_store == nullptr) return nullptr;
  return std::make_unique<AsyncLocalStoreImpl>(reply_executor, inner_store, metrics_delegate,
                                               execution_context_pool, tracer,
                                               thread_checks_disabled);
}

}  // namespace ombrel

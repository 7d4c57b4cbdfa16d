// The sync engine's view of the local metadata store. LocalStore sits between the engine's tasks
// and the LocalDataSource and adds what the tasks need on top of it:
//  - one data-source transaction at a time: begin requests queue in arrival order, and each
//    transaction carries a NotificationHelper whose change records are delivered at commit;
//  - the thread hop: every synchronous data-source operation runs on the data source's worker
//    (LocalDataSource::ScheduleWork) and every answer is posted back to the store's executor;
//  - item writes with local titles that stay unique per folder, version counters, pins and the
//    primary sync parent (PersistItems);
//  - two caches, the folder parent map and the parked operation queue, dropped whenever a
//    transaction fails to begin, fails to commit or is rolled back.
//
// Threading: every public operation is called on `task_executor`, and every callback runs there.
// Answers of work done on the data source's worker are always posted; operations that the data
// source answers itself (BeginTransaction, GetChildren, Reset, GetItemIds, the index
// forwards) answer where it does, which for a data source without a worker of its own is inside
// the call; GetFolderParentMap and LoadOperationQueue answer inside the call from their caches.
// The work handed to the data source's worker owns its inputs and never touches the store's
// members. The synchronous forms (Transaction::Commit,
// Transaction::Rollback, ScheduleWorkSync, UpdateItemLocalPropertiesSync, PersistItemsSync) are
// called inside an ExecutionContext running on `task_executor` and suspend only that context.
//
// Ownership: the platform, executor, data source, structured logger and metrics delegate are not
// owned and must outlive the store. A NotificationHelper given to BeginTransaction must outlive
// the transaction.

#ifndef CLIENT_SYNC_LOCAL_STORE_H_
#define CLIENT_SYNC_LOCAL_STORE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "client/base/location.h"
#include "client/common/local_data_source.h"
#include "client/proto/mutation.pb.h"
#include "client/proto/operation.pb.h"
#include "client/proto/options.pb.h"
#include "client/sync/operation_queue.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/local_property.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {

class ExecutionContext;
class MetricsDelegate;
class StructuredLogger;
class TaskExecutor;
struct Platform;

namespace sync {

class NotificationHelper;

// The store also hosts the operation queue's persistence (OperationQueueHost): the parked queue,
// the operation-id counter and the batched writing of a saved queue, which it drops with its other
// cache whenever a transaction fails or is rolled back.
class LocalStore : public OperationQueueHost {
 public:
  using StatusCallback = std::function<void(plenko::ds::Status)>;
  using ItemCallback = std::function<void(plenko::ds::Status, std::unique_ptr<plenko::ds::Item>)>;
  using ItemList = std::vector<std::unique_ptr<plenko::ds::Item>>;
  using ItemsCallback = std::function<void(plenko::ds::Status, ItemList)>;
  // Called (posted to the store's executor) for every item whose pinned state a write changed.
  using ItemChangedCallback = std::function<void(const plenko::ds::Item&, bool)>;

  // How an item write treats local titles, notifications, cache-state marks and safety checks.
  // Every field is false unless the caller sets it. PersistItems overwrites
  // `file_name_uniqueness`, `detect_stable_id_reuse` and `pin_editor_files` with the store's
  // options.
  struct PersistOptions {
    // Compute the item's local title from its cloud title.
    bool generate_local_title = false;
    // Local titles must be unique among siblings (and among shared-store roots).
    bool file_name_uniqueness = false;
    // Report a taken title (FILE_EXISTS) instead of numbering it.
    bool report_title_conflicts = false;
    // Do not check a caller-given local title against the store.
    bool skip_local_title_check = false;
    // The write is the result of the user's own operation: change records say so, the cached
    // folder parent map is left alone and a caller-given title is not checked against the store.
    bool result_of_local_operation = false;
    // Hand change records of the written items to the transaction's NotificationHelper.
    bool send_notifications = false;
    // After the batch, record that the list of shared-store roots is complete.
    bool mark_team_plenkos_cached = false;
    // After the batch, record machine-roots cache state 2 (machine and external media roots).
    bool mark_machine_roots_state_2 = false;
    // After the batch, record machine-roots cache state 1 (external media roots), unless 2 is set.
    bool mark_machine_roots_state_1 = false;
    // After the batch, record that the list of arbitrary sync folders is complete.
    bool mark_arbitrary_sync_folders_cached = false;
    // Unpin the pinned ancestors of each item whose parents did not change.
    bool unpin_ancestors = false;
    // A stable id found under another item id fails the batch (UNEXPECTED_ITEM_ID).
    bool detect_stable_id_reuse = false;
    // The items must be new: a stored item with the same stable id fails the batch.
    bool fail_if_stable_id_exists = false;
    // Hosted (editor) documents may be pinned.
    bool pin_editor_files = false;
  };

  // The outcome of one item of a PersistItems batch.
  struct ChangedItem {
    // The data source's PersistItem status for a written item; SUCCESS for a stale item that was
    // kept; FILE_EXISTS or INVALID_LOCAL_TITLE for a title conflict (nothing written).
    plenko::ds::Status status = plenko::ds::SUCCESS;
    // SUCCESS when a stored version existed, UNAVAILABLE_RESOURCE when it did not.
    plenko::ds::Status old_item_status = plenko::ds::UNAVAILABLE_RESOURCE;
    // The stored version before the write (empty when there was none).
    std::unique_ptr<plenko::ds::Item> old_item;
    // The version that the store holds now.
    std::unique_ptr<plenko::ds::Item> new_item;
    // Title conflict only: the stored item that holds the wanted local title.
    std::unique_ptr<plenko::ds::Item> conflicting_item;
    // Title conflict with a conflicting item found: the item as the caller passed it.
    std::unique_ptr<plenko::ds::Item> requested_item;
  };

  struct DeleteOptions {
    // Hand a change record of each removed item to the transaction's NotificationHelper.
    bool send_notifications = false;
  };

  struct UpdateItemLocalPropertiesOptions {
    // Hand a change record of the updated item to the transaction's NotificationHelper.
    bool send_notifications = false;
  };

  // The handle of one open data-source transaction. It must be committed or rolled back before
  // it is destroyed: destroying an open one ends the process unless the store is shutting down.
  class Transaction {
   public:
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Commit and Rollback end the transaction (whatever they answer) and may be called once.
    // INTERRUPTED: the context was interrupted; the store's transaction state is left as it was.
    plenko::ds::Status Commit(ExecutionContext* context);
    plenko::ds::Status Rollback(ExecutionContext* context);

    int64_t id() const { return id_; }

   private:
    friend class LocalStore;
    Transaction(LocalStore* store, int64_t id) : store_(store), id_(id) {}

    LocalStore* const store_;
    bool ended_ = false;
    const int64_t id_;
  };
  using TransactionCallback =
      std::function<void(plenko::ds::Status, std::unique_ptr<Transaction>)>;

  LocalStore(Platform* platform, TaskExecutor* task_executor, LocalDataSource* local_data_source,
             StructuredLogger* structured_logger, MetricsDelegate* metrics_delegate);
  ~LocalStore() override;
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  // Keeps a copy of the options and the callback that hears of pin changes. Called once, before
  // any write.
  void Initialize(const options::InitializeOptions& options, ItemChangedCallback item_changed);
  // From now on an open Transaction may be destroyed without ending the process.
  void SetShuttingDown() { shutting_down_ = true; }
  // Answers every request still waiting for a transaction with CANCELLED and no transaction, in
  // arrival order (shutdown: the waiters must not hang). The open transaction is left alone.
  void CancelPendingTransactions();

  const options::InitializeOptions& options() const { return options_; }
  // Whether a transaction is open (begun and not yet committed or rolled back).
  bool transaction_in_progress() const { return transaction_in_progress_; }

  // ---------------------------------------------------------------------------------------------
  // Transactions and work on the data source's worker.

  // Opens a data-source transaction, or queues the request behind the open one. `helper` (may be
  // null, not owned) collects the transaction's change records and delivers them at commit. The
  // callback gets SUCCESS and the transaction, or the data source's failure and null.
  void BeginTransaction(NotificationHelper* helper, const TransactionCallback& callback);

  // Runs `work` on the data source's worker and waits for its status inside `context`.
  // INTERRUPTED (work not scheduled) when the context is interrupted.
  plenko::ds::Status ScheduleWorkSync(const Location& location, ExecutionContext* context,
                                      const std::function<plenko::ds::Status()>& work);

  // Resets the data source's cached metadata; releases the cached folder parent map whatever the
  // answer and keeps the parked operation queue.
  void Reset(LocalDataSource::ResetOptions options, const StatusCallback& callback);
  // Drops the contents of shared stores; the change records of removed items go to the open
  // transaction's NotificationHelper (whatever the status), then the callback runs.
  void ResetSharedPlenkos(const LocalDataSource::SharedPlenkosResetOptions& options,
                          StatusCallback callback);

  // Forwards that also track whether the secondary indexes are present (bulk loads without
  // them preload every title).
  void CreateIndexes(StatusCallback callback);
  void DropIndexes(StatusCallback callback);

  // ---------------------------------------------------------------------------------------------
  // Reads. Results are handed over whatever the status (a single item is never null).

  void GetItem(const std::string& item_id, ItemCallback callback);
  void GetItemByStableId(int64_t stable_id, ItemCallback callback);
  // Parallel vectors in the set's iteration order; a failed id's item is empty but for its
  // stable id.
  void GetItemsByStableId(
      absl::flat_hash_set<int64_t> stable_ids,
      std::function<void(std::vector<plenko::ds::Status>, ItemList)> callback);
  // The same results, in the set's iteration order, with SUCCESS first, for waiting with CallSync.
  struct StableIdItems {
    std::vector<plenko::ds::Status> statuses;
    ItemList items;
  };
  void GetItemsByStableIdAdapter(absl::flat_hash_set<int64_t> stable_ids,
                                 std::function<void(plenko::ds::Status, StableIdItems)> callback);
  void GetChildren(int64_t parent_stable_id, const ItemsCallback& callback);
  // Answers at once, on the calling thread, while the map is cached. A failed read is passed on
  // and not cached, so the next call reads the data source again. Holders of the map must read it
  // on the store's executor: the store's writes keep it current in place.
  void GetFolderParentMap(const FolderParentMapCallback& callback) override;
  void GetAllTeamPlenkos(ItemsCallback callback);
  void GetAllMachineRoots(ItemsCallback callback);
  void GetAllExternalMediaRoots(ItemsCallback callback);
  void GetAllArbitrarySyncFolders(ItemsCallback callback);
  void GetAllShortcutTargetStableIds(
      std::function<void(plenko::ds::Status, absl::flat_hash_set<int64_t>)> callback);
  void GetItemsForSubscriptionTask(ItemsCallback callback);
  // The stable ids below `root` (depth first; an item is listed once per parent inside the
  // subtree). CYCLE_DETECTED when the root is found below itself.
  void GetDescendants(const plenko::ds::Item& root,
                      std::function<void(plenko::ds::Status, std::vector<int64_t>)> callback);

  // ---------------------------------------------------------------------------------------------
  // Writes.

  // Writes the items in order, each compared with its stored version: stale versions are kept,
  // local titles generated, version counters raised, pins and the primary sync parent kept
  // consistent. The callback gets the batch status and one ChangedItem per item handled; a
  // failing item ends the batch (the items before it stay written in the caller's transaction).
  void PersistItems(ItemList items, PersistOptions options, const Location& location,
                    std::function<void(plenko::ds::Status, std::vector<ChangedItem>)> callback);
  // One item: SUCCESS with the stored version, or the item's own status and null.
  void PersistItem(const plenko::ds::Item& item, PersistOptions options, const Location& location,
                   const ItemCallback& callback);
  // PersistItems inside an execution context: the batch status, and one status per item in
  // `statuses` (when given).
  plenko::ds::Status PersistItemsSync(ItemList items, PersistOptions options,
                                      const Location& location, ExecutionContext* context,
                                      std::vector<plenko::ds::Status>* statuses);

  // Removes the items (keeping tombstones where asked) and keeps the cached folder parent map
  // free of them. Stops at the first deletion that fails; unknown stable ids are no failure.
  void DeleteItems(std::vector<std::unique_ptr<MutateItemRequest>> requests, DeleteOptions options,
                   const StatusCallback& callback);
  void DeleteItem(std::unique_ptr<MutateItemRequest> request, DeleteOptions options,
                  const StatusCallback& callback);
  // Applies the request's local-property changes to the stored item and raises its version
  // counter. A tombstoned item answers UNAVAILABLE_RESOURCE.
  plenko::ds::Status UpdateItemLocalPropertiesSync(const Location& location,
                                                   const MutateItemRequest& request,
                                                   UpdateItemLocalPropertiesOptions options,
                                                   ExecutionContext* context);
  // Fills each item's local-only properties from the stored ones (its own win). Stops at the
  // first failure and still hands every item back.
  void MergeLocalProperties(ItemList items, ItemsCallback callback);
  void MigrateLocalPropertyKeys(const plenko::ds::LocalPropertyMigrateRequest& request,
                                StatusCallback callback);

  // Writes the workspaces; the callback gets the batch status and, per workspace handled, its
  // write status and the workspace.
  void PersistWorkspaces(
      std::vector<std::unique_ptr<plenko::ds::Workspace>> workspaces, PersistOptions options,
      const Location& location,
      const std::function<void(plenko::ds::Status, std::vector<plenko::ds::Status>,
                               std::vector<std::unique_ptr<plenko::ds::Workspace>>)>& callback);
  void DeleteWorkspaces(absl::flat_hash_set<int64_t> stable_ids, StatusCallback callback);

  // ---------------------------------------------------------------------------------------------
  // Forwards.

  // The cloud item ids of the stable ids; a stable id without one is absent from the map.
  void GetItemIds(
      std::vector<int64_t> stable_ids,
      std::function<void(plenko::ds::Status, absl::flat_hash_map<int64_t, std::string>)>
          callback);
  // The cloud id reserved ahead for the stable id; UNAVAILABLE_RESOURCE when there is none.
  void GetMappedCloudId(int64_t stable_id,
                        std::function<void(plenko::ds::Status, std::string)> callback);
  // Records that `request` was answered completely (`complete`) or up to `size` results; see
  // LocalDataSource::StoreQuery.
  void StoreQuery(const plenko::ds::ItemQueryRequest& request, bool complete, int32_t size,
                  int32_t starting_reset_counter, StatusCallback callback);
  // Records which part of the cloud corpus the store holds; see LocalDataSource::SetCacheType.
  void SetCacheType(CachedCorpusType cache_type, StatusCallback callback);
  // One stable id per item id, in input order; an id the store does not know yet gets a new
  // stable id from the local counter, so a later call answers the same one.
  void MergeStableIds(std::vector<std::string> item_ids,
                      std::function<void(plenko::ds::Status, std::vector<int64_t>)> callback);
  // Raises the local counter (the source of local item ids and their stable ids) by `delta` and
  // answers its new value.
  void IncrementLocalCounterByDelta(int64_t delta,
                                    std::function<void(plenko::ds::Status, int64_t)> callback);
  void GetLargestChangeId(std::function<void(plenko::ds::Status, int64_t)> callback);
  // My Plenko's largest local change id (kChangeIdForceReset asks for a resync).
  void SetLargestChangeId(int64_t change_id, StatusCallback callback);
  // Gives every change (its item and the item's parents) the stable ids of the ids it names; the
  // changes come back in order.
  void MergeStableIdsIntoCloudChanges(
      LocalDataSource::ItemChanges changes,
      std::function<void(plenko::ds::Status, LocalDataSource::ItemChanges)> callback);
  void MergeStableIdsIntoWorkspaceCloudChanges(
      LocalDataSource::WorkspaceChanges changes,
      std::function<void(plenko::ds::Status, LocalDataSource::WorkspaceChanges)> callback);
  void ListWorkspaces(
      const plenko::ds::WorkspaceQueryRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback);
  // The roots of the stored shared stores (PARTIAL_RESULTS while their list is not complete).
  void ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                       LocalDataSource::ItemQueryCallback callback);
  // Up to `count` shared stores, most recently used first.
  void ListTeamPlenkoIdsByMostRecentlyUsed(
      size_t count,
      std::function<void(plenko::ds::Status, std::vector<LocalDataSource::LastUsedTeamPlenko>)>
          callback);
  // One page of a query of the stored items (LocalDataSource::PagedQuery).
  void PagedQuery(const LocalQueryOptions& options, const plenko::ds::ItemQueryWithOptions& request,
                  LocalDataSource::ItemQueryCallback callback);
  // Whether the list of shared-store roots is complete.
  void GetTeamPlenkosCacheState(std::function<void(plenko::ds::Status, RootsCacheState)> callback);
  // The item ids of pinned stable ids that have no stored item.
  void GetMissingPinnedItemIds(
      std::function<void(plenko::ds::Status, std::set<std::string>)> callback);
  // My Plenko's root item id.
  void GetRootId(std::function<void(plenko::ds::Status, std::string)> callback);
  void SetRootId(const std::string& root_id, StatusCallback callback);
  // Adds the stable id to the set of stable ids of items the service does not know yet (true), or
  // takes it out (false).
  void MarkStableIdAsLocal(int64_t stable_id, bool is_local, StatusCallback callback);
  void SetTeamPlenkosCacheState(RootsCacheState state, StatusCallback callback);
  // Account-wide local-only properties: UNAVAILABLE_RESOURCE when none is stored under the key.
  void GetCorpusLocalProperty(
      const std::string& key,
      std::function<void(plenko::ds::Status, plenko::ds::LocalOnlyProperty)> callback);
  void PersistCorpusLocalProperty(const plenko::ds::LocalOnlyProperty& property,
                                  StatusCallback callback);
  // The stable ids of every item that carries a local-only property with this key.
  void GetStableIdsByLocalPropertyKey(
      const std::string& key,
      std::function<void(plenko::ds::Status, absl::flat_hash_set<int64_t>)> callback);
  // Hands out, and forgets, the items remembered as permanently deleted.
  void TakePermanentlyDeletedItems(ItemsCallback callback);

  // Cloud ids fetched ahead for the pushes of new items, and the stable-id to cloud-id mappings
  // that pushed creates record.
  void TakePrefetchedCloudIds(
      const plenko::ds::GenerateIdsRequest& request,
      std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)> callback);
  void PersistPrefetchedCloudIds(std::vector<std::string> cloud_ids,
                                 plenko::ds::GenerateIdsRequest::Type type,
                                 StatusCallback callback);
  void PersistStableIdToItemIdMappings(absl::flat_hash_map<int64_t, std::string> mappings,
                                       StatusCallback callback);
  void ClearStableIdCloudIdMapping(int64_t stable_id, StatusCallback callback);

  // The engine's request-id counter: raised by one per call, starting from 0.
  int64_t NextRequestId() { return ++request_id_counter_; }

 private:
  struct PendingTransaction {
    NotificationHelper* helper = nullptr;
    TransactionCallback callback;
  };

  plenko::ds::Status CommitTransaction(int64_t transaction_id, ExecutionContext* context);
  plenko::ds::Status RollbackTransaction(int64_t transaction_id, ExecutionContext* context);
  void OnTransactionBegun(NotificationHelper* helper, const TransactionCallback& callback,
                          plenko::ds::Status status, int64_t transaction_id);
  void OnTransactionEnded();
  // Forgets the folder parent map and destroys the parked operation queue.
  void DropCaches();

  // The reply of PersistItems, on the store's executor.
  void OnItemsPersisted(const PersistOptions& options, const Location& location,
                        plenko::ds::Status status, std::vector<ChangedItem>& changes);
  // Removes deleted folders from the cached folder parent map.
  void RemoveFromFolderParentMap(const std::vector<int64_t>& stable_ids);

  // Runs `read` (Item* -> Status) on the worker and answers the item.
  void ScheduleItemRead(const Location& location,
                        std::function<plenko::ds::Status(LocalDataSource*, plenko::ds::Item*)> read,
                        ItemCallback callback);
  // Runs `read` (ItemList* -> Status) on the worker and answers the list.
  void ScheduleItemListRead(const Location& location,
                            std::function<plenko::ds::Status(LocalDataSource*, ItemList*)> read,
                            ItemsCallback callback);

  Platform* const platform_;
  TaskExecutor* const task_executor_;
  LocalDataSource* const local_data_source_;
  StructuredLogger* const structured_logger_;
  MetricsDelegate* const metrics_delegate_;
  options::InitializeOptions options_;
  NotificationHelper* notification_helper_ = nullptr;
  int64_t request_id_counter_ = 0;
  bool indexes_present_ = true;
  std::shared_ptr<FolderParentMap> folder_parent_map_;
  ItemChangedCallback item_changed_callback_;
  bool shutting_down_ = false;
  std::deque<PendingTransaction> pending_transactions_;
  bool transaction_in_progress_ = false;
  // Replies posted to the executor hold a weak reference: a reply that arrives after the store
  // is gone touches nothing of it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_LOCAL_STORE_H_

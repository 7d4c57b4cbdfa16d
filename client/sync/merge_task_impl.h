// The merge task's class, shared by the files that implement its steps: merge_task.cc (lifecycle,
// the two transactions, the largest change id), merge_task_completed_work.cc (work a push
// completed, local fix-ups), merge_task_stale_content.cc (cached content the cloud replaced),
// merge_task_resets.cc (cache resets, answered queries, the cache type, local-only properties of
// listed items, subfolder capabilities) and merge_task_cloud_changes.cc (the cloud item and
// workspace changes). Only those files include it; everyone else creates the task through
// CreateMergeTaskImpl (merge_task.h).
//
// Threading: Run and CanRunConcurrentlyWith are called on the sync engine's executor; every other
// method runs in the task's execution context on that thread.

#ifndef CLIENT_SYNC_MERGE_TASK_IMPL_H_
#define CLIENT_SYNC_MERGE_TASK_IMPL_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "client/proto/cache_type.pb.h"
#include "client/proto/content.pb.h"
#include "client/proto/options.pb.h"
#include "client/proto/structured_log.pb.h"
#include "client/sync/local_store.h"
#include "client/sync/merge_context.h"
#include "client/sync/revert_flow.h"
#include "client/sync/sync_engine_task.h"
#include "client/sync/sync_engine_task_factory.h"
#include "client/sync/task_context.h"
#include "client/sync/transaction_helper.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/status.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {

class ExecutionContext;

namespace sync {

class NotificationHelper;
class OperationQueue;

// Helpers shared by the merge task's files.
// A change named by its shared store alone: the store's root.
bool IsSharedStoreRootChange(const plenko::ds::ItemChange& change);
// An operation of `type` is queued for the item.
bool HasQueuedOperationOfType(const OperationQueue& queue, int64_t stable_id, int type);
// The persist options of merged cloud items: generated, unique local titles, and change records
// for the transaction's observers.
LocalStore::PersistOptions MergePersistOptions();

class MergeTaskImpl : public SyncEngineTask {
 public:
  using ChangeList = std::vector<std::unique_ptr<plenko::ds::ItemChange>>;

  MergeTaskImpl(TypeId type, TypeId push_type, TaskContext context,
                FetchItemsDelegate* fetch_items_delegate, UploadTracker* upload_tracker,
                MergeContext input, RevertFlowRunner revert_flow);
  MergeTaskImpl(const MergeTaskImpl&) = delete;
  MergeTaskImpl& operator=(const MergeTaskImpl&) = delete;

  void Run(Completion completion) override;
  const TypeId& GetTypeId() const override { return type_; }
  // Only beside a push task whose batch holds no copy and creates no shared-store root.
  bool CanRunConcurrentlyWith(SyncEngineTask* blocker) override;

 private:
  // The batch of changes that need no reconciliation with local work: one change per stable id,
  // in the order in which each stable id first came.
  struct LocalItemBatch {
    absl::flat_hash_map<int64_t, std::unique_ptr<plenko::ds::ItemChange>> changes;
    std::vector<int64_t> order;
  };

  // Lifecycle (merge_task.cc).
  // A shortcut's embedded target item becomes a change of its own at the front of the list,
  // unless a change examined before it carried that item.
  void AddShortcutTargetChanges();
  void RunInternal(ExecutionContext* context);
  // The cache-reset notifications due after a successful second transaction, then the activity
  // delegate's change-id check, whose failure is the task's status.
  plenko::ds::Status FinishMerge(ExecutionContext* context);
  void EndTask(plenko::ds::Status status);
  plenko::ds::Status ProcessFirstTransaction(ExecutionContext* context);
  plenko::ds::Status ProcessSecondTransaction(NotificationHelper* notifications,
                                              ExecutionContext* context);
  // What the cloud now has of local work, and the local state it overtook, settled before the
  // cloud changes are applied.
  plenko::ds::Status SettleCompletedWork(OperationQueue* queue, NotificationHelper* notifications,
                                         ExecutionContext* context);
  // Cloud changes that name an empty id or a local id could aim the service's change at an
  // arbitrary local item: they are dropped, each logged.
  void DropMalformedCloudChanges();
  void MapRenamedSharedStores();
  // The position of each item id (else shared-store id) in the cloud listing.
  absl::flat_hash_map<std::string, int64_t> BuildChangeOrder() const;
  void LogCloudChanges(const char* function) const;
  plenko::ds::Status SetLargestChangeId(ExecutionContext* context);

  // Work a push completed, and local fix-ups (merge_task_completed_work.cc).
  // A cloud change of an item created here whose stored id is still local gets that id back, so
  // that the merge flow takes it for the optimistic create it is.
  plenko::ds::Status MergeLocalIdsForOptimisticCreates(const OperationQueue& queue,
                                                       ExecutionContext* context);
  void EraseProcessedOperations(OperationQueue* queue, NotificationHelper* notifications);
  // Local modification dates that the cloud's listing has overtaken are dropped.
  plenko::ds::Status UpdateLocalModifiedDates(const OperationQueue& queue,
                                              ExecutionContext* context);
  void EraseProcessedUploads(OperationQueue* queue, NotificationHelper* notifications);
  // Items whose content the cloud now has whole lose their dirty markers.
  plenko::ds::Status UpdateFullyUploadedItems(ExecutionContext* context);
  // A cloud deletion of an item whose content is in use, or that moved to another shared store,
  // is not applied; an in-use item is trashed and deleted at the next start instead.
  plenko::ds::Status ProcessDeletedItems(const OperationQueue& queue, ExecutionContext* context);
  void NotifyFullyUploadedItems();
  // The stored items of `stable_ids`, one status per item, in matching order.
  plenko::ds::Status ReadItemsByStableId(absl::flat_hash_set<int64_t> stable_ids,
                                         std::vector<plenko::ds::Status>* statuses,
                                         LocalStore::ItemList* items, ExecutionContext* context);
  // Writes fixed-up items with the merge's persist options: the call's failure, else the first
  // item's failure, else SUCCESS.
  plenko::ds::Status PersistFixedItems(LocalStore::ItemList items, const char* function,
                                       ExecutionContext* context);

  // Stale cached content (merge_task_stale_content.cc).
  // Releases the item's content-cache entries: they are deleted after the commit, and their locks
  // dropped first.
  void UnlockContentCacheEntries(const plenko::ds::Item& item);
  // The pinned items that a reset of pinned content names lose their cached content and are
  // downloaded again; items with a queued upload or kept from upload are left alone.
  plenko::ds::Status DeleteAndDownloadItems(const OperationQueue& queue,
                                            ExecutionContext* context);
  plenko::ds::Status UpdateLocalItemsWithPossiblyStaleContent(const OperationQueue& queue,
                                                              ExecutionContext* context);
  // Whether the stored item `local` holds content that the listed `cloud` item has replaced; a
  // download just allowed also needs the content fetched (`*fetch`).
  bool IsContentStale(const plenko::ds::Item& cloud, plenko::ds::Item* local, bool* fetch) const;
  // Deletes the gathered content and thumbnails once the transaction commits; each owner hears of
  // its eviction (logged for a cache reset). The gathered ids are consumed.
  void ScheduleStaleContentDeletion(bool for_cache_reset = false);
  void ScheduleDownloadOfStalePinnedItems(const std::vector<plenko::ds::Item>& items);
  // `changed` names items already changed by the caller, which are written in any case.
  plenko::ds::Status DropStaleItemsContentMetadata(std::vector<plenko::ds::Item> items,
                                                   const absl::flat_hash_set<int64_t>& changed,
                                                   ExecutionContext* context);

  // Cache resets, answered queries, the cache type, local-only properties and subfolder
  // capabilities (merge_task_resets.cc).
  // The resets this merge was started for, the queries the fetch answered and the cache type it
  // determined; each failure is logged.
  plenko::ds::Status StoreCacheState(const OperationQueue& queue, ExecutionContext* context);
  // Resets the local store, which takes precedence, or the content cache; the items of queued
  // operations survive either.
  plenko::ds::Status PerformCacheResets(const OperationQueue& queue, ExecutionContext* context);
  plenko::ds::Status ResetContentCache(const OperationQueue& queue,
                                       absl::flat_hash_set<int64_t> queued_stable_ids,
                                       StructuredLogEntry* entry, ExecutionContext* context);
  // Adds the cached content of the stored items to the reset's items to preserve.
  plenko::ds::Status PreserveQueuedContent(absl::flat_hash_set<int64_t> stable_ids,
                                           ExecutionContext* context);
  void LogCacheReset(StructuredLogEntry* entry, plenko::ds::Status status) const;
  // Stores each answered query; only an interruption stops the step.
  plenko::ds::Status StoreFenceQueries(ExecutionContext* context);
  // Gives every listed item the local-only properties of its stored version before any later step
  // reads or writes it.
  plenko::ds::Status MergeLocalOnlyPropertiesIntoCloudItems(ExecutionContext* context);
  // Carries changed sharing capabilities of shared-store subfolders with their own permissions
  // down to the stored items below them.
  plenko::ds::Status ProcessSubfolders(ExecutionContext* context);

  // Cloud changes (merge_task_cloud_changes.cc).
  plenko::ds::Status ProcessCloudChanges(OperationQueue* queue, NotificationHelper* notifications,
                                         ExecutionContext* context);
  // The store is filled from scratch: its indexes are dropped around the bulk load.
  bool IsBulkLoad() const;
  void AddToLocalItemBatch(std::unique_ptr<plenko::ds::ItemChange> change, LocalItemBatch* batch);
  plenko::ds::Status WriteLocalItemBatch(LocalItemBatch* batch, ExecutionContext* context);
  plenko::ds::Status MergeIndividually(std::unique_ptr<plenko::ds::ItemChange> change,
                                       bool in_team_plenko_map, OperationQueue* queue,
                                       NotificationHelper* notifications,
                                       ExecutionContext* context);
  // The change's item with the stored local-only properties; a cancelled upload is forgotten.
  plenko::ds::Status PrepareIndividualItem(plenko::ds::ItemChange* change,
                                           ExecutionContext* context);
  plenko::ds::Status ProcessLocalItems(ChangeList changes, ExecutionContext* context);
  // Counts the written items; with conflict reporting, title conflicts go to the result instead.
  int32_t CollectPersistResults(std::vector<LocalStore::ChangedItem>* results,
                                std::map<int64_t, std::unique_ptr<plenko::ds::ItemChange>>* kept);
  plenko::ds::Status DeleteBatchItems(const std::vector<int64_t>& stable_ids,
                                      ExecutionContext* context);
  plenko::ds::Status ProcessWorkspaceChanges(ExecutionContext* context);

  const TypeId type_;
  const TypeId push_type_;
  TaskContext context_;
  const options::InitializeOptions options_;
  LocalStore* const local_store_;
  MetricsDelegate* const metrics_delegate_;
  FetchItemsDelegate* const fetch_items_delegate_;
  UploadTracker* const upload_tracker_;
  RevertFlowRunner revert_flow_;

  // The merge input, as members.
  int64_t cloud_change_id_;
  // The local largest change id before this merge; -1 until SetLargestChangeId read it.
  int64_t previous_local_change_id_ = -1;
  std::deque<std::unique_ptr<plenko::ds::ItemChange>> cloud_changes_;
  std::deque<std::unique_ptr<plenko::ds::WorkspaceChange>> workspace_changes_;
  const bool reset_local_store_;
  const bool replace_workspaces_;
  const bool report_conflicts_;
  std::vector<int64_t> processed_operation_ids_;
  std::vector<std::pair<int64_t, plenko::ds::Item>> processed_uploads_;
  // The content-cache reset this merge performs (its items to preserve are filled here), the
  // queries the fetch answered with the store's reset count when they started (-1: not compared),
  // and the cache type the fetch determined.
  CacheResetOptions cache_reset_options_;
  std::deque<CompletedQuery> fence_queries_;
  const int32_t fence_query_reset_counter_;
  const NullableCachedCorpusType cache_type_;
  // What the steps built here do not consume yet.
  MergeContext input_;

  // Filled by the first transaction: a shared store's old id to its new one.
  absl::flat_hash_map<std::string, std::string> team_plenko_id_map_;
  // The shared stores that this merge reset.
  absl::flat_hash_set<int64_t> reset_shared_plenko_stable_ids_;

  // Working state of the second transaction: the items whose upload the cloud has whole, and the
  // cached content and thumbnails to delete once it commits (entry id to the item that owned it).
  absl::flat_hash_map<int64_t, plenko::ds::Item> fully_uploaded_items_;
  absl::flat_hash_set<int64_t> content_ids_to_delete_;
  absl::flat_hash_map<int64_t, int64_t> evicted_content_owners_;
  absl::flat_hash_set<int64_t> thumbnail_ids_to_delete_;

  TransactionHelper transaction_helper_;
  Completion callback_;
  StructuredLogEntry cloud_merge_log_entry_;
  LocalTitleConflicts conflicting_changes_;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_MERGE_TASK_IMPL_H_

// The merge task's class, shared by the files that implement its steps: merge_task.cc (lifecycle,
// the two transactions, the largest change id) and merge_task_cloud_changes.cc (the cloud item
// and workspace changes). Only those files include it; everyone else creates the task through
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
#include "client/proto/options.pb.h"
#include "client/proto/structured_log.pb.h"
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
  // Cloud changes that name an empty id or a local id could aim the service's change at an
  // arbitrary local item: they are dropped, each logged.
  void DropMalformedCloudChanges();
  void MapRenamedSharedStores();
  // The position of each item id (else shared-store id) in the cloud listing.
  absl::flat_hash_map<std::string, int64_t> BuildChangeOrder() const;
  void LogCloudChanges(const char* function) const;
  plenko::ds::Status SetLargestChangeId(ExecutionContext* context);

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
  // What the steps built here do not consume yet.
  MergeContext input_;

  // Filled by the first transaction: a shared store's old id to its new one.
  absl::flat_hash_map<std::string, std::string> team_plenko_id_map_;
  // The shared stores that this merge reset.
  absl::flat_hash_set<int64_t> reset_shared_plenko_stable_ids_;

  TransactionHelper transaction_helper_;
  Completion callback_;
  StructuredLogEntry cloud_merge_log_entry_;
  LocalTitleConflicts conflicting_changes_;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_MERGE_TASK_IMPL_H_

// The merge task's step that applies the cloud item and workspace changes. Changes that cannot
// collide with local work are gathered into a batch and written with one call each for local
// properties, persisting and deleting; a change that must be reconciled with queued local work
// goes alone through the merge flow, after the batch gathered before it has been written, so that
// the cloud's order holds throughout. A store filled from scratch loses its indexes for the bulk
// load and gets them back at the end.

#include <map>
#include <utility>
#include <vector>

#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/structured_logger.h"
#include "client/common/upload_tracker.h"
#include "client/sync/local_store.h"
#include "client/sync/merge_flow.h"
#include "client/sync/merge_task_impl.h"
#include "client/sync/operation_queue.h"

namespace ombrel {
namespace sync {

using plenko::ds::Item;
using plenko::ds::ItemChange;
using plenko::ds::Status;

namespace {

constexpr char kCloudChangesFile[] = "merge_task";
constexpr int64_t kCloudChangesDetailLogLevel = 3;

constexpr uint32_t kBatchChangeNamesItemCode = 0x5E160220;
constexpr uint32_t kBatchChangeHasStableIdCode = 0x5E160221;
constexpr uint32_t kBatchChangeHasItemCode = 0x5E160222;
constexpr uint32_t kBatchOrderMatchesMapCode = 0x5E160223;
constexpr uint32_t kIndividualItemCountCode = 0x5E160224;
constexpr uint32_t kPersistLocalTitleCode = 0x5E160225;
constexpr uint32_t kConflictHasRequestedItemCode = 0x5E160226;
constexpr uint32_t kWorkspaceChangeIdsCode = 0x5E160227;
constexpr uint32_t kWorkspaceChangeHasWorkspaceCode = 0x5E160228;

void LogCloudChangeFailure(const char* message, Status status) {
  OMBREL_LOG(ERROR) << message << "Status::" << plenko::ds::Status_Name(status);
}

// The batch's changes in the order in which their stable ids first came.
MergeTaskImpl::ChangeList ConvertToVectorUsingOrder(
    absl::flat_hash_map<int64_t, std::unique_ptr<ItemChange>>* changes,
    const std::vector<int64_t>& order, MetricsDelegate* metrics_delegate) {
  MergeTaskImpl::ChangeList result;
  result.reserve(order.size());
  for (int64_t stable_id : order) result.push_back(std::move((*changes)[stable_id]));
  OMBREL_CHECK_WITH_CODE(metrics_delegate, result.size() == changes->size(),
                         kBatchOrderMatchesMapCode);
  return result;
}

}  // namespace

bool MergeTaskImpl::IsBulkLoad() const {
  // A store that never stored a change id reads 0, or -1 when the id was never written at all.
  const bool never_synced = cloud_change_id_ != -1 && previous_local_change_id_ <= 0;
  return reset_local_store_ || never_synced;
}

Status MergeTaskImpl::ProcessCloudChanges(OperationQueue* queue, NotificationHelper* notifications,
                                          ExecutionContext* context) {
  bool indexes_dropped = false;
  if (!cloud_changes_.empty() && IsBulkLoad()) {
    const Status dropped = CallSync0(&LocalStore::DropIndexes, local_store_, context);
    if (dropped == plenko::ds::INTERRUPTED) {
      OMBREL_LOG(ERROR) << "Dropping indexes was interrupted.";
      return dropped;
    }
    indexes_dropped = true;
  }
  LocalItemBatch batch;
  Status status = plenko::ds::SUCCESS;
  while (!cloud_changes_.empty()) {
    std::unique_ptr<ItemChange> change = std::move(cloud_changes_.front());
    cloud_changes_.pop_front();
    const bool in_map =
        !change->team_plenko_id().empty() && team_plenko_id_map_.contains(change->team_plenko_id());
    if (!IsItemIdMismatch(*change) && !in_map &&
        !queue->HasOperationsForStableId(change->stable_id())) {
      AddToLocalItemBatch(std::move(change), &batch);
      continue;
    }
    status = WriteLocalItemBatch(&batch, context);
    if (status != plenko::ds::SUCCESS) return status;
    status = MergeIndividually(std::move(change), in_map, queue, notifications, context);
    if (status != plenko::ds::SUCCESS) return status;
  }
  status = WriteLocalItemBatch(&batch, context);
  if (status != plenko::ds::SUCCESS) return status;
  status = ProcessWorkspaceChanges(context);
  if (status != plenko::ds::SUCCESS || !indexes_dropped) return status;
  status = CallSync0(&LocalStore::CreateIndexes, local_store_, context);
  if (status != plenko::ds::SUCCESS) LogCloudChangeFailure("Failed to recreate indexes: ", status);
  return status;
}

void MergeTaskImpl::AddToLocalItemBatch(std::unique_ptr<ItemChange> change, LocalItemBatch* batch) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, change->has_item_id() || change->has_team_plenko_id(),
                         kBatchChangeNamesItemCode);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, change->has_stable_id(), kBatchChangeHasStableIdCode);
  const int64_t stable_id = change->stable_id();
  auto it = batch->changes.find(stable_id);
  if (change->deleted()) {
    // The deletion of the item's copy in another shared store leaves this store's copy alone.
    if (it != batch->changes.end() && !it->second->deleted() &&
        it->second->team_plenko_id() != change->team_plenko_id()) {
      return;
    }
  } else {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, change->has_item(), kBatchChangeHasItemCode);
  }
  if (it != batch->changes.end()) {
    it->second = std::move(change);
    return;
  }
  batch->order.push_back(stable_id);
  batch->changes.emplace(stable_id, std::move(change));
}

Status MergeTaskImpl::WriteLocalItemBatch(LocalItemBatch* batch, ExecutionContext* context) {
  if (batch->changes.empty()) return plenko::ds::SUCCESS;
  ChangeList changes = ConvertToVectorUsingOrder(&batch->changes, batch->order, metrics_delegate_);
  batch->changes.clear();
  batch->order.clear();
  const Status status = ProcessLocalItems(std::move(changes), context);
  if (status != plenko::ds::SUCCESS) {
    LogCloudChangeFailure("Failed to process local item map: ", status);
  }
  return status;
}

Status MergeTaskImpl::PrepareIndividualItem(ItemChange* change, ExecutionContext* context) {
  LocalStore::ItemList items;
  items.push_back(std::unique_ptr<Item>(change->release_item()));
  LocalStore::ItemList merged;
  const Status status =
      CallSync(&LocalStore::MergeLocalProperties, local_store_, context, &merged, std::move(items));
  if (status != plenko::ds::SUCCESS) return status;
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, merged.size() == 1, kIndividualItemCountCode)) {
    return plenko::ds::SYNC_ENGINE_ERROR;
  }
  Item* item = merged[0].get();
  if (IsUploadCanceled(*item)) {
    if (upload_tracker_ != nullptr) upload_tracker_->Erase(item->stable_id());
    ClearLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::UPLOAD_CANCELED), item);
  }
  change->set_allocated_item(merged[0].release());
  return plenko::ds::SUCCESS;
}

Status MergeTaskImpl::MergeIndividually(std::unique_ptr<ItemChange> change, bool in_team_plenko_map,
                                        OperationQueue* queue, NotificationHelper* notifications,
                                        ExecutionContext* context) {
  if (in_team_plenko_map) change->set_team_plenko_id(team_plenko_id_map_[change->team_plenko_id()]);
  if (change->has_item()) {
    const Status prepared = PrepareIndividualItem(change.get(), context);
    if (prepared != plenko::ds::SUCCESS) return prepared;
  }
  StructuredLogger* logger = context_.structured_logger;
  std::unique_ptr<StructuredLogEntry> entry;
  if (logger != nullptr && logger->level() > kCloudChangesDetailLogLevel && change->has_item()) {
    entry = std::make_unique<StructuredLogEntry>();
    entry->set_type(StructuredLogEntry::RUN_MERGE_FLOW);
    entry->set_stable_id(change->stable_id());
    *entry->mutable_item_change() = *change;
  }
  StructuredLogEntry::CloudMerge* summary = cloud_merge_log_entry_.mutable_cloud_merge();
  summary->set_merge_flows_scheduled(summary->merge_flows_scheduled() + 1);
  const Status status = RunMergeFlow(options_, std::move(change), queue, notifications,
                                     local_store_, metrics_delegate_, context);
  if (entry != nullptr) {
    entry->set_status(status);
    logger->LogLevel(kCloudChangesDetailLogLevel + 1, std::move(*entry));
  }
  if (status != plenko::ds::SUCCESS) {
    LogCloudChangeFailure("Merge flow failed with status: ", status);
    if (metrics_delegate_ != nullptr) metrics_delegate_->RecordMergeFlowError(status);
  }
  return status;
}

Status MergeTaskImpl::ProcessLocalItems(ChangeList changes, ExecutionContext* context) {
  std::vector<int64_t> to_delete;
  LocalStore::ItemList items;
  // The changes of the written items, without their items, for title conflicts.
  std::map<int64_t, std::unique_ptr<ItemChange>> kept;
  for (std::unique_ptr<ItemChange>& change : changes) {
    if (change->deleted()) {
      to_delete.push_back(change->stable_id());
      continue;
    }
    // Shared-store roots are written by the step that merges the shared stores.
    if (IsTeamPlenkoRoot(change->item())) continue;
    items.push_back(std::unique_ptr<Item>(change->release_item()));
    const int64_t stable_id = change->stable_id();
    kept[stable_id] = std::move(change);
  }
  LocalStore::ItemList merged;
  Status status =
      CallSync(&LocalStore::MergeLocalProperties, local_store_, context, &merged, std::move(items));
  if (status != plenko::ds::SUCCESS) return status;
  const std::string delete_on_startup =
      GetLocalPropertyKeyName(LocalPropertyKey::DELETE_ITEM_ON_STARTUP);
  for (std::unique_ptr<Item>& item : merged) ClearLocalOnlyProperty(delete_on_startup, item.get());
  LocalStore::PersistOptions options = MergePersistOptions();
  options.report_title_conflicts = report_conflicts_;
  std::vector<LocalStore::ChangedItem> results;
  status = CallSync(&LocalStore::PersistItems, local_store_, context, &results, std::move(merged),
                    options, OMBREL_LOCATION_IN("ProcessLocalItems", kCloudChangesFile));
  if (status != plenko::ds::INTERRUPTED) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, status != plenko::ds::ITEM_WITHOUT_LOCAL_TITLE_ERROR,
                           kPersistLocalTitleCode);
    for (const LocalStore::ChangedItem& result : results) {
      OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                             result.status != plenko::ds::ITEM_WITHOUT_LOCAL_TITLE_ERROR,
                             kPersistLocalTitleCode);
    }
  }
  if (status != plenko::ds::SUCCESS) return status;
  const int32_t persisted = CollectPersistResults(&results, &kept);
  OMBREL_LOG(FINE) << "Persisted count: " << persisted;
  StructuredLogEntry::CloudMerge* summary = cloud_merge_log_entry_.mutable_cloud_merge();
  summary->set_items_persisted(summary->items_persisted() + persisted);
  return DeleteBatchItems(to_delete, context);
}

int32_t MergeTaskImpl::CollectPersistResults(std::vector<LocalStore::ChangedItem>* results,
                                             std::map<int64_t, std::unique_ptr<ItemChange>>* kept) {
  int32_t persisted = 0;
  for (LocalStore::ChangedItem& result : *results) {
    if (!report_conflicts_ || result.conflicting_item == nullptr) {
      ++persisted;
      continue;
    }
    if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, result.requested_item != nullptr,
                                kConflictHasRequestedItemCode)) {
      continue;
    }
    auto it = kept->find(result.requested_item->stable_id());
    if (it == kept->end() || it->second == nullptr) continue;
    std::unique_ptr<ItemChange> change = std::move(it->second);
    change->set_allocated_item(result.requested_item.release());
    conflicting_changes_.emplace_back(std::move(change), std::move(result.conflicting_item));
  }
  return persisted;
}

Status MergeTaskImpl::DeleteBatchItems(const std::vector<int64_t>& stable_ids,
                                       ExecutionContext* context) {
  std::vector<std::unique_ptr<MutateItemRequest>> requests;
  requests.reserve(stable_ids.size());
  for (int64_t stable_id : stable_ids) {
    auto request = std::make_unique<MutateItemRequest>();
    request->set_type(MutateItemRequest::DELETE_ITEM);
    request->set_stable_id(stable_id);
    requests.push_back(std::move(request));
  }
  StructuredLogEntry::CloudMerge* summary = cloud_merge_log_entry_.mutable_cloud_merge();
  summary->set_items_deleted(summary->items_deleted() + static_cast<int32_t>(requests.size()));
  LocalStore::DeleteOptions options;
  options.send_notifications = true;
  return CallSync0(&LocalStore::DeleteItems, local_store_, context, std::move(requests), options);
}

Status MergeTaskImpl::ProcessWorkspaceChanges(ExecutionContext* context) {
  if (workspace_changes_.empty() && !replace_workspaces_) return plenko::ds::SUCCESS;
  absl::flat_hash_set<int64_t> to_delete;
  Status status = plenko::ds::SUCCESS;
  if (replace_workspaces_) {
    std::unique_ptr<plenko::ds::WorkspaceQueryResponse> cached;
    status = CallSync(&LocalStore::ListWorkspaces, local_store_, context, &cached,
                      plenko::ds::WorkspaceQueryRequest());
    if (status != plenko::ds::SUCCESS) {
      LogCloudChangeFailure("Failed to list cached workspaces: ", status);
      return status;
    }
    for (const plenko::ds::Workspace& workspace : cached->workspace()) {
      to_delete.insert(workspace.stable_id());
    }
  }
  std::vector<std::unique_ptr<plenko::ds::Workspace>> to_persist;
  while (!workspace_changes_.empty()) {
    std::unique_ptr<plenko::ds::WorkspaceChange> change = std::move(workspace_changes_.front());
    workspace_changes_.pop_front();
    OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                           change->has_workspace_id() && change->has_workspace_stable_id(),
                           kWorkspaceChangeIdsCode);
    if (change->deleted()) {
      to_delete.insert(change->workspace_stable_id());
      continue;
    }
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, change->has_workspace(),
                           kWorkspaceChangeHasWorkspaceCode);
    to_delete.erase(change->workspace_stable_id());
    to_persist.push_back(std::unique_ptr<plenko::ds::Workspace>(change->release_workspace()));
  }
  if (!to_delete.empty()) {
    status = CallSync0(&LocalStore::DeleteWorkspaces, local_store_, context, std::move(to_delete));
    if (status != plenko::ds::SUCCESS) {
      LogCloudChangeFailure("Failed to clean workspace cache while persisting workspaces: ",
                            status);
      return status;
    }
  }
  if (to_persist.empty()) return plenko::ds::SUCCESS;
  std::vector<Status> statuses;
  std::vector<std::unique_ptr<plenko::ds::Workspace>> stored;
  status = CallSync2(&LocalStore::PersistWorkspaces, local_store_, context, &statuses, &stored,
                     std::move(to_persist), MergePersistOptions(),
                     OMBREL_LOCATION_IN("ProcessCloudChanges", kCloudChangesFile));
  if (status != plenko::ds::SUCCESS)
    LogCloudChangeFailure("Failed to persist workspaces: ", status);
  return status;
}

}  // namespace sync
}  // namespace ombrel

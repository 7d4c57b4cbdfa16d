// The merge task's lifecycle, its two transactions and the largest change id (see merge_task.h).

#include "client/sync/merge_task.h"

#include <algorithm>
#include <utility>

#include "absl/strings/match.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/structured_logger.h"
#include "client/common/sync_engine_client.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/client_notification_target.h"
#include "client/sync/local_store.h"
#include "client/sync/merge_task_impl.h"
#include "client/sync/notification_helper.h"
#include "client/sync/operation_queue.h"

namespace ombrel {
namespace sync {

using plenko::ds::ItemChange;
using plenko::ds::Status;

namespace {

constexpr char kMergeTaskFile[] = "merge_task";
// The kinds of the two transactions' notification helpers.
constexpr int kFirstTransactionKind = 2;
constexpr int kSecondTransactionKind = 1;
// Structured log levels: the merge's summary, and the per-change entries.
constexpr int64_t kMergeSummaryLogLevel = 3;
constexpr int64_t kMergeDetailLogLevel = 4;
constexpr int64_t kChangeIdForceReset = -2;
constexpr int64_t kChangeIdUnspecified = -1;
constexpr int64_t kChangeIdNeverSynced = 0;

constexpr uint32_t kMergeTaskCallbackCode = 0x5E160210;
constexpr uint32_t kChangeIdNotBackwardsCode = 0x5E160212;
constexpr uint32_t kChangeIdNotForceResetCode = 0x5E160213;
constexpr uint32_t kChangeIdNotUnspecifiedCode = 0x5E160214;
constexpr uint32_t kChangeIdNotNeverSyncedCode = 0x5E160215;
constexpr uint32_t kChangeIdPositiveCode = 0x5E160216;

void LogMergeFailure(const char* message, Status status, const char* end = "") {
  OMBREL_LOG(ERROR) << message << "Status::" << plenko::ds::Status_Name(status) << end;
}

bool IsMalformedCloudId(const std::string& id) {
  return id.empty() || absl::StartsWith(id, kLocalIdPrefix);
}

// A change must name its item or its shared store, and every cloud id it carries must be one the
// service could have issued.
bool HasMalformedCloudId(const ItemChange& change) {
  if (!change.has_item_id() && !change.has_team_plenko_id()) return true;
  if (change.has_item_id() && IsMalformedCloudId(change.item_id())) return true;
  if (change.has_team_plenko_id() && IsMalformedCloudId(change.team_plenko_id())) return true;
  if (!change.has_item()) return false;
  const plenko::ds::Item& item = change.item();
  if (IsMalformedCloudId(item.id())) return true;
  for (const std::string& parent : item.parent()) {
    if (IsMalformedCloudId(parent)) return true;
  }
  if (item.has_team_plenko_id() && IsMalformedCloudId(item.team_plenko_id())) return true;
  return item.shortcut_details().has_target_id() &&
         IsMalformedCloudId(item.shortcut_details().target_id());
}

// The checks of a largest change id that goes backwards; none of them stops the merge.
void CheckBackwardsChangeId(int64_t cloud_change_id, int64_t local_change_id,
                            MetricsDelegate* metrics_delegate) {
  OMBREL_LOG(ERROR) << "Cloud change id " << cloud_change_id << " is less than local change id "
                    << local_change_id;
  OMBREL_CHECK_WITH_CODE(metrics_delegate, cloud_change_id >= local_change_id,
                         kChangeIdNotBackwardsCode);
  OMBREL_CHECK_WITH_CODE(metrics_delegate, cloud_change_id != kChangeIdForceReset,
                         kChangeIdNotForceResetCode);
  OMBREL_CHECK_WITH_CODE(metrics_delegate, cloud_change_id != kChangeIdUnspecified,
                         kChangeIdNotUnspecifiedCode);
  OMBREL_CHECK_WITH_CODE(metrics_delegate, cloud_change_id != kChangeIdNeverSynced,
                         kChangeIdNotNeverSyncedCode);
  OMBREL_CHECK_WITH_CODE(metrics_delegate, cloud_change_id > 0, kChangeIdPositiveCode);
}

}  // namespace

MergeTaskImpl::MergeTaskImpl(TypeId type, TypeId push_type, TaskContext context,
                             FetchItemsDelegate* fetch_items_delegate,
                             UploadTracker* upload_tracker, MergeContext input,
                             RevertFlowRunner revert_flow)
    : type_(std::move(type)),
      push_type_(std::move(push_type)),
      context_(std::move(context)),
      options_(context_.options),
      local_store_(context_.local_store),
      metrics_delegate_(context_.metrics_delegate),
      fetch_items_delegate_(fetch_items_delegate),
      upload_tracker_(upload_tracker),
      revert_flow_(std::move(revert_flow)),
      cloud_change_id_(input.largest_my_plenko_change_id),
      cloud_changes_(std::move(input.item_changes)),
      reset_local_store_(input.metadata_reset || input.reset_my_plenko),
      replace_workspaces_(input.workspaces_fetched),
      report_conflicts_(input.cloud_recreate_order),
      processed_operation_ids_(std::move(input.processed_operation_ids)),
      processed_uploads_(std::move(input.processed_uploads)),
      cache_reset_options_(std::move(input.cache_reset_options)),
      fence_queries_(std::move(input.completed_queries)),
      fence_query_reset_counter_(input.query_reset_counter),
      cache_type_(std::move(input.my_plenko_cache_type)),
      input_(std::move(input)),
      transaction_helper_(context_.local_store) {
  for (auto& change : input_.workspace_changes) workspace_changes_.push_back(std::move(change));
  input_.workspace_changes.clear();
  if (metrics_delegate_ != nullptr) {
    metrics_delegate_->NoteLocation(OMBREL_LOCATION_IN("MergeTaskImpl", kMergeTaskFile));
  }
}

bool MergeTaskImpl::CanRunConcurrentlyWith(SyncEngineTask* blocker) {
  return blocker->GetTypeId() == push_type_ && !blocker->HasCopyOperation() &&
         !blocker->CreatesSharedPlenkoRoot();
}

void MergeTaskImpl::Run(Completion completion) {
  // Without a completion nobody could hear the result; calling an empty one would end the process.
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, static_cast<bool>(completion),
                              kMergeTaskCallbackCode)) {
    return;
  }
  callback_ = std::move(completion);
  AddShortcutTargetChanges();
  context_.pool->Run(OMBREL_LOCATION_IN("Run", kMergeTaskFile),
                     [this](ExecutionContext* context) { RunInternal(context); });
}

void MergeTaskImpl::AddShortcutTargetChanges() {
  absl::flat_hash_set<std::string> seen_item_ids;
  ChangeList target_changes;
  for (std::unique_ptr<ItemChange>& change : cloud_changes_) {
    seen_item_ids.insert(change->item().id());
    if (!change->item().shortcut_details().has_target_item()) continue;
    plenko::ds::ShortcutDetails* details = change->mutable_item()->mutable_shortcut_details();
    if (!seen_item_ids.contains(details->target_item().id())) {
      plenko::ds::Item target = details->target_item();
      target_changes.push_back(MakeItemChangeWithItem(&target));
    }
    details->clear_target_item();
  }
  for (std::unique_ptr<ItemChange>& change : target_changes) {
    cloud_changes_.push_front(std::move(change));
  }
}

void MergeTaskImpl::RunInternal(ExecutionContext* context) {
  cloud_merge_log_entry_.set_type(StructuredLogEntry::CLOUD_MERGE);
  if (!cloud_changes_.empty()) {
    cloud_merge_log_entry_.mutable_cloud_merge()->set_cloud_changes(
        static_cast<int32_t>(cloud_changes_.size()));
  }
  ClientNotificationTarget target(context_.client);
  NotificationHelper first(kFirstTransactionKind, &target, false);
  Status status = transaction_helper_.RunInTransaction(
      &first, context, [this](ExecutionContext* c) { return ProcessFirstTransaction(c); });
  if (status == plenko::ds::SUCCESS) {
    NotificationHelper second(kSecondTransactionKind, &target, reset_local_store_);
    status = transaction_helper_.RunInTransaction(
        &second, context,
        [this, &second](ExecutionContext* c) { return ProcessSecondTransaction(&second, c); });
  }
  if (status == plenko::ds::SUCCESS) status = FinishMerge(context);
  cloud_merge_log_entry_.set_status(status);
  if (context_.structured_logger != nullptr) {
    context_.structured_logger->LogLevel(kMergeSummaryLogLevel, cloud_merge_log_entry_);
  }
  context->CallAfterLeaving([this, status] { EndTask(status); });
}

Status MergeTaskImpl::FinishMerge(ExecutionContext* context) {
  SyncEngineClient* client = context_.client;
  const bool announce_shared_resets =
      options_.notify_shared_plenko_cache_resets() && !reset_shared_plenko_stable_ids_.empty();
  if (client != nullptr && (reset_local_store_ || announce_shared_resets)) {
    auto response = std::make_shared<plenko::ds::ListChangesResponse>();
    response->set_status(plenko::ds::SUCCESS);
    if (reset_local_store_) {
      response->set_change_type(plenko::ds::RESET_CONTENTS);
    } else {
      response->set_change_type(plenko::ds::RESET_SHARED_PLENKOS);
      for (int64_t stable_id : reset_shared_plenko_stable_ids_) {
        response->add_reset_shared_plenko_stable_id(stable_id);
      }
    }
    context->CallOutsideContext(
        OMBREL_LOCATION_IN("RunInternal", kMergeTaskFile), [client, response] {
          client->NotifyItemChanges(
              std::make_unique<plenko::ds::ListChangesResponse>(std::move(*response)));
        });
  }
  if (context_.activity_delegate == nullptr) return plenko::ds::SUCCESS;
  return context_.activity_delegate->UpdateChangeIdsUpToDate(context);
}

void MergeTaskImpl::EndTask(Status status) {
  if (status != plenko::ds::SUCCESS) {
    LogMergeFailure("MergeTask failed with status: ", status);
    if (metrics_delegate_ != nullptr) {
      metrics_delegate_->RecordMergeTaskError(status);
      if (!processed_uploads_.empty() || !processed_operation_ids_.empty()) {
        metrics_delegate_->RecordMergeTaskErrorWithCompletedWork(status);
      }
    }
  }
  Completion callback = std::move(callback_);
  Result result(status);
  result.local_title_conflicts = std::move(conflicting_changes_);
  callback(std::move(result));
}

Status MergeTaskImpl::ProcessFirstTransaction(ExecutionContext* context) {
  Status status = plenko::ds::SUCCESS;
  if (!cloud_changes_.empty()) {
    DropMalformedCloudChanges();
    MapRenamedSharedStores();
    LogCloudChanges("ProcessFirstTransaction");
    status = CallSync(&LocalStore::MergeStableIdsIntoCloudChanges, local_store_, context,
                      &cloud_changes_, std::move(cloud_changes_));
    if (status != plenko::ds::SUCCESS) return status;
  }
  if (!workspace_changes_.empty()) {
    status = CallSync(&LocalStore::MergeStableIdsIntoWorkspaceCloudChanges, local_store_, context,
                      &workspace_changes_, std::move(workspace_changes_));
    if (status != plenko::ds::SUCCESS) return status;
  }
  // Without a revert flow, operations that failed for good stay queued until one runs.
  if (!revert_flow_) return plenko::ds::SUCCESS;
  status = revert_flow_(&transaction_helper_, context);
  if (status != plenko::ds::SUCCESS) {
    LogMergeFailure("Revert flow failed with status: ", status);
    if (metrics_delegate_ != nullptr) metrics_delegate_->ReportRevertFlowError(status);
  }
  return status;
}

void MergeTaskImpl::DropMalformedCloudChanges() {
  auto malformed = [](const std::unique_ptr<ItemChange>& change) {
    if (!HasMalformedCloudId(*change)) return false;
    OMBREL_LOG(ERROR) << "Dropping a cloud change with a malformed cloud id (item id \""
                      << change->item_id()
                      << "\"): Status::" << plenko::ds::Status_Name(plenko::ds::MALFORMED_CLOUD_ID);
    return true;
  };
  cloud_changes_.erase(std::remove_if(cloud_changes_.begin(), cloud_changes_.end(), malformed),
                       cloud_changes_.end());
}

void MergeTaskImpl::MapRenamedSharedStores() {
  for (const std::unique_ptr<ItemChange>& change : cloud_changes_) {
    if (change->team_plenko_id().empty() || !change->item_id().empty()) continue;
    const std::string& old_id = change->item().team_plenko_id();
    // An item without a shared store names no old store to rewrite.
    if (!change->has_item() || old_id.empty() || old_id == change->team_plenko_id()) continue;
    team_plenko_id_map_[old_id] = change->team_plenko_id();
  }
}

absl::flat_hash_map<std::string, int64_t> MergeTaskImpl::BuildChangeOrder() const {
  absl::flat_hash_map<std::string, int64_t> order;
  int64_t position = 0;
  for (const std::unique_ptr<ItemChange>& change : cloud_changes_) {
    const std::string& key = change->has_item_id() ? change->item_id() : change->team_plenko_id();
    order[key] = position++;
  }
  return order;
}

void MergeTaskImpl::LogCloudChanges(const char* function) const {
  StructuredLogger* logger = context_.structured_logger;
  if (logger == nullptr || logger->level() <= kMergeSummaryLogLevel) return;
  const Location location = OMBREL_LOCATION_IN(function, kMergeTaskFile);
  for (const std::unique_ptr<ItemChange>& change : cloud_changes_) {
    if (!change->has_item()) continue;
    StructuredLogEntry entry;
    entry.set_type(StructuredLogEntry::CLOUD_CHANGE_MERGE_FLOW);
    entry.set_stable_id(change->stable_id());
    *entry.mutable_item_change() = *change;
    entry.set_location(location.ToString());
    logger->LogLevel(kMergeDetailLogLevel, std::move(entry));
  }
}

Status MergeTaskImpl::ProcessSecondTransaction(NotificationHelper* notifications,
                                               ExecutionContext* context) {
  OperationQueue queue(options_);
  Status status = OperationQueue::LoadSync(local_store_, context_.activity_delegate,
                                           metrics_delegate_, &queue, context);
  if (status != plenko::ds::SUCCESS) return status;
  notifications->set_change_order(BuildChangeOrder());
  LogCloudChanges("ProcessSecondTransaction");
  status = SettleCompletedWork(&queue, notifications, context);
  if (status != plenko::ds::SUCCESS) return status;
  status = StoreCacheState(queue, context);
  if (status != plenko::ds::SUCCESS) return status;
  if (cloud_change_id_ != kChangeIdUnspecified) {
    status = SetLargestChangeId(context);
    if (status != plenko::ds::SUCCESS) {
      LogMergeFailure("Failed to set largest change id: ", status, ".");
      return status;
    }
  }
  status = MergeLocalOnlyPropertiesIntoCloudItems(context);
  if (status != plenko::ds::SUCCESS) return status;
  if (options_.enable_subfolder_sharing()) {
    status = ProcessSubfolders(context);
    if (status != plenko::ds::SUCCESS) {
      LogMergeFailure("Failed to process subfolders in shared plenkos: ", status);
      return status;
    }
  }
  status = ProcessCloudChanges(&queue, notifications, context);
  if (status != plenko::ds::SUCCESS) return status;
  status = OperationQueue::SaveSync(&queue, local_store_, context);
  if (status == plenko::ds::SUCCESS) NotifyFullyUploadedItems();
  return status;
}

Status MergeTaskImpl::SettleCompletedWork(OperationQueue* queue,
                                          NotificationHelper* notifications,
                                          ExecutionContext* context) {
  Status status = MergeLocalIdsForOptimisticCreates(*queue, context);
  if (status != plenko::ds::SUCCESS) {
    LogMergeFailure("Failed to merge local ids into cloud changes for optimistic creates: ",
                    status, ".");
    return status;
  }
  EraseProcessedOperations(queue, notifications);
  if (!cloud_changes_.empty()) {
    status = UpdateLocalModifiedDates(*queue, context);
    if (status != plenko::ds::SUCCESS) {
      LogMergeFailure("Failed to invalidate local modified dates: ", status, ".");
      return status;
    }
  }
  EraseProcessedUploads(queue, notifications);
  if (!cloud_changes_.empty()) {
    status = UpdateFullyUploadedItems(context);
    if (status != plenko::ds::SUCCESS) {
      LogMergeFailure("Failed to update fully uploaded items: ", status);
      return status;
    }
    status = ProcessDeletedItems(*queue, context);
    if (status != plenko::ds::SUCCESS) {
      LogMergeFailure("Failed to process deleted items: ", status);
      return status;
    }
  }
  status = UpdateLocalItemsWithPossiblyStaleContent(*queue, context);
  if (status != plenko::ds::SUCCESS) {
    LogMergeFailure("Failed to update local items with possibly stale content: ", status);
  }
  return status;
}

Status MergeTaskImpl::SetLargestChangeId(ExecutionContext* context) {
  StructuredLogEntry::CloudMerge::ChangeId* entry =
      cloud_merge_log_entry_.mutable_cloud_merge()->add_largest_change_id();
  entry->set_change_id(cloud_change_id_);
  int64_t local_change_id = kChangeIdUnspecified;
  Status status =
      CallSync(&LocalStore::GetLargestChangeId, local_store_, context, &local_change_id);
  if (status != plenko::ds::SUCCESS) return status;
  entry->set_previous_local_change_id(local_change_id);
  previous_local_change_id_ = local_change_id;
  if (cloud_change_id_ < local_change_id) {
    CheckBackwardsChangeId(cloud_change_id_, local_change_id, metrics_delegate_);
  }
  // A change id that is not positive names no position in the change feed: storing it would make
  // the next fetch start over, or from nowhere. The stored id stays.
  if (cloud_change_id_ <= kChangeIdNeverSynced) {
    OMBREL_LOG(ERROR) << "Not storing the non-positive largest change id " << cloud_change_id_;
    return plenko::ds::SUCCESS;
  }
  OMBREL_LOG(FINE) << "Setting largest change id for My Plenko " << cloud_change_id_;
  status = CallSync0(&LocalStore::SetLargestChangeId, local_store_, context, cloud_change_id_);
  if (status != plenko::ds::SUCCESS) return status;
  ActivityDelegate* activity_delegate = context_.activity_delegate;
  const int64_t change_id = cloud_change_id_;
  if (activity_delegate != nullptr) {
    transaction_helper_.AddOnCommit(
        [activity_delegate, change_id] { activity_delegate->SetLargestLocalChangeId(change_id); });
  }
  return plenko::ds::SUCCESS;
}

std::unique_ptr<SyncEngineTask> CreateMergeTaskImpl(
    SyncEngineTask::TypeId type, SyncEngineTask::TypeId push_type, TaskContext context,
    FetchItemsDelegate* fetch_items_delegate, UploadTracker* upload_tracker, MergeContext input,
    RevertFlowRunner revert_flow) {
  return std::make_unique<MergeTaskImpl>(std::move(type), std::move(push_type), std::move(context),
                                         fetch_items_delegate, upload_tracker, std::move(input),
                                         std::move(revert_flow));
}

}  // namespace sync
}  // namespace ombrel

// One cloud change applied against the queued local operations of its item (see merge_flow.h).

#include "client/sync/merge_flow.h"

#include <utility>
#include <vector>

#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/mutation_util.h"
#include "client/sync/notification_helper.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_util.h"
#include "client/sync/optimistic_create_merge.h"

namespace ombrel {
namespace sync {

using plenko::ds::Item;
using plenko::ds::ItemChange;
using plenko::ds::Status;

namespace {

constexpr uint32_t kMergeFlowStableIdCode = 0x5E160201;
constexpr uint32_t kMergeFlowContentDeleteCode = 0x5E160202;
constexpr uint32_t kMergeFlowHasItemCode = 0x5E160203;
constexpr uint32_t kMergeFlowCloudStableIdCode = 0x5E160204;
constexpr uint32_t kMergeFlowValidRequestCode = 0x5E160205;
// The parent-merge code of a rebase onto a cloud item.
constexpr int32_t kMergeFlowOrigin = 3;

LocalStore::PersistOptions MergeFlowPersistOptions() {
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  options.file_name_uniqueness = true;
  return options;
}

void LogMergeFlowFailure(const char* message, Status status) {
  OMBREL_LOG(ERROR) << message << "Status::" << plenko::ds::Status_Name(status);
}

// The cloud's deletion wins over queued metadata work; a queued upload is kept (the merge task
// filters such deletions out before they get here).
void EraseQueuedMetadataOperations(int64_t stable_id, OperationQueue* queue,
                                   MetricsDelegate* metrics_delegate) {
  for (OperationQueueIterator it : queue->GetOperationsForStableId(stable_id)) {
    if (GetOperationType(*it) != CONTENT_UPDATE) {
      queue->Erase(it);
      continue;
    }
    OMBREL_LOG(ERROR) << "Cloud delete passed to MergeFlow while a content upload for the item "
                         "exists in the operation queue. These cloud deletes should have been "
                         "filtered out by MergeTask.";
    OMBREL_CHECK_WITH_CODE(metrics_delegate, false, kMergeFlowContentDeleteCode);
  }
}

Status DeleteMergedItem(int64_t stable_id, LocalStore* local_store, ExecutionContext* context) {
  auto request = std::make_unique<MutateItemRequest>();
  request->set_type(MutateItemRequest::DELETE_ITEM);
  request->set_stable_id(stable_id);
  LocalStore::DeleteOptions options;
  options.send_notifications = true;
  return DeleteLocalItemSync(local_store, std::move(request), options, context);
}

// A moved item takes the shared store of its single parent; a parent that is not stored changes
// nothing.
Status AdoptParentSharedStore(LocalStore* local_store, Item* item, ExecutionContext* context) {
  if (item->parent_stable_id_size() != 1) return plenko::ds::SUCCESS;
  std::unique_ptr<Item> parent;
  const Status status = CallSync(&LocalStore::GetItemByStableId, local_store, context, &parent,
                                 item->parent_stable_id(0));
  if (status == plenko::ds::UNAVAILABLE_RESOURCE) return plenko::ds::SUCCESS;
  if (status != plenko::ds::SUCCESS) return status;
  if (parent->has_team_plenko_stable_id()) {
    item->set_team_plenko_stable_id(parent->team_plenko_stable_id());
  } else {
    item->clear_team_plenko_stable_id();
  }
  if (parent->has_team_plenko_id()) {
    item->set_team_plenko_id(parent->team_plenko_id());
  } else {
    item->clear_team_plenko_id();
  }
  return plenko::ds::SUCCESS;
}

// The queued update applied again to `base`: the delta's initial item is the base, its final item
// the base with the update re-applied.
Status RebaseUpdate(const Operation& queued, const Item& base, const MergeItemOptions& options,
                    LocalStore* local_store, MetricsDelegate* metrics_delegate, Operation* delta,
                    ExecutionContext* context) {
  Operation filled = queued;
  Status status = FillItemIdsFromStableIds(local_store, &filled, context);
  if (status != plenko::ds::SUCCESS) return status;
  MutateItemRequest request;
  status = FillMutateRequestFromOperation(filled, metrics_delegate, &request);
  if (status == plenko::ds::OPERATION_VALIDATION_ERROR) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate, status != plenko::ds::OPERATION_VALIDATION_ERROR,
                           kMergeFlowValidRequestCode);
  }
  if (status != plenko::ds::SUCCESS) return status;
  *delta->mutable_initial_item() = base;
  Item* final_item = delta->mutable_final_item();
  *final_item = base;
  delta->set_stable_id(final_item->stable_id());
  const ParentMergeOptions parent_options{options.trim_parents, options.origin};
  if (!ApplyMutateRequestToItem(request, parent_options, metrics_delegate, final_item)) {
    return plenko::ds::SYNC_OPERATION_ERROR;
  }
  return AdoptParentSharedStore(local_store, final_item, context);
}

// The delta that makes one queued metadata operation start from the cloud's state.
Status BuildRebaseDelta(const Operation& queued, const Item& cloud_item,
                        const OperationQueue& queue, const MergeItemOptions& options,
                        LocalStore* local_store, MetricsDelegate* metrics_delegate,
                        Operation* delta, ExecutionContext* context) {
  delta->set_stable_id(cloud_item.stable_id());
  Item base;
  GetItemStateBeforeOperation(queued, cloud_item, queue, &base);
  switch (GetOperationType(queued)) {
    case METADATA_CREATE_OR_COPY:
      *delta->mutable_final_item() = cloud_item;
      return plenko::ds::SUCCESS;
    case METADATA_DELETE:
      *delta->mutable_initial_item() = base;
      return plenko::ds::SUCCESS;
    case METADATA_UPDATE:
      return RebaseUpdate(queued, base, options, local_store, metrics_delegate, delta, context);
    case CONTENT_UPDATE:
      break;
  }
  return plenko::ds::SUCCESS;
}

// The item that the rebased operation `last` leaves, with the cloud's local-only properties and
// ownership, and its cloud ids filled from its stable ids.
Status FinishMergedItem(const Operation& last, const Item& cloud_item, LocalStore* local_store,
                        Item* out, ExecutionContext* context) {
  *out = last.final_item();
  *out->mutable_property() = cloud_item.property();
  if (out->has_team_plenko_stable_id()) {
    out->set_owned_by_me(false);
  } else if (cloud_item.has_team_plenko_stable_id()) {
    out->set_owned_by_me(true);
  }
  Operation wrapper;
  *wrapper.mutable_final_item() = *out;
  const Status status = FillItemIdsFromStableIds(local_store, &wrapper, context);
  *out = wrapper.final_item();
  return status;
}

// Stores the merged item. A record of it goes to `notifications` unless it is a tombstone; an item
// the store reports deleted is no failure.
Status PersistMergedItem(Item* item, const std::string& notification_id, LocalStore* local_store,
                         NotificationHelper* notifications, ExecutionContext* context) {
  std::unique_ptr<Item> stored;
  const Status status =
      CallSync(&LocalStore::PersistItem, local_store, context, &stored, *item,
               MergeFlowPersistOptions(), OMBREL_LOCATION_IN("RunMergeFlow", "merge_flow"));
  if (status == plenko::ds::SUCCESS && !item->is_tombstone()) {
    notifications->AddChange(MakeItemChangeWithId(item, notification_id));
  }
  return status;
}

// MergeCloudItem, whose failure is logged.
Status RebaseCloudItem(const Item& cloud_item, const MergeItemOptions& options,
                       OperationQueue* queue, LocalStore* local_store, Item* merged,
                       MetricsDelegate* metrics_delegate, ExecutionContext* context) {
  const Status status =
      MergeCloudItem(cloud_item, options, queue, local_store, merged, metrics_delegate, context);
  if (status != plenko::ds::SUCCESS) {
    LogMergeFlowFailure("Failed to merge cloud item into operation queue: ", status);
  }
  return status;
}

// An optimistic create or a renamed shared store: the children follow the item to its new id.
Status MergeRenamedItem(ItemChange* change, const MergeItemOptions& merge_options,
                        const std::string& notification_id, OperationQueue* queue,
                        NotificationHelper* notifications, LocalStore* local_store,
                        MetricsDelegate* metrics_delegate, ExecutionContext* context) {
  std::vector<std::unique_ptr<ItemChange>> child_changes;
  Status status = UpdateChildren(change->stable_id(), notification_id, change->item().id(),
                                 &child_changes, local_store, context);
  if (status != plenko::ds::SUCCESS) {
    LogMergeFlowFailure("Failed to merge optimistic create: ", status);
    return status;
  }
  Item merged;
  status = RebaseCloudItem(change->item(), merge_options, queue, local_store, &merged,
                           metrics_delegate, context);
  if (status != plenko::ds::SUCCESS) return status;
  if (merged.has_stable_id()) {
    status = PersistMergedItem(&merged, notification_id, local_store, notifications, context);
    if (status == plenko::ds::DELETED_RESOURCE) return plenko::ds::SUCCESS;
    if (status != plenko::ds::SUCCESS) {
      LogMergeFlowFailure("Failed to update local item for an optimistic create: ", status);
      return status;
    }
  }
  notifications->AddChanges(std::move(child_changes));
  return plenko::ds::SUCCESS;
}

}  // namespace

bool IsItemIdMismatch(const ItemChange& change) {
  if (!change.has_item()) return false;
  if (!change.team_plenko_id().empty() && change.item_id().empty()) {
    return change.team_plenko_id() != change.item().team_plenko_id();
  }
  return change.item_id() != change.item().id();
}

Status DeleteLocalItemSync(LocalStore* local_store, std::unique_ptr<MutateItemRequest> request,
                           LocalStore::DeleteOptions options, ExecutionContext* context) {
  if (request->has_stable_id()) {
    std::unique_ptr<Item> stored;
    const Status read = CallSync(&LocalStore::GetItemByStableId, local_store, context, &stored,
                                 request->stable_id());
    if (read == plenko::ds::INTERRUPTED) return read;
  }
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  std::vector<std::unique_ptr<MutateItemRequest>> requests;
  requests.push_back(std::move(request));
  return CallSync0(&LocalStore::DeleteItems, local_store, context, std::move(requests), options);
}

Status MergeCloudItem(Item cloud_item, const MergeItemOptions& options, OperationQueue* queue,
                      LocalStore* local_store, Item* out, MetricsDelegate* metrics_delegate,
                      ExecutionContext* context) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate, cloud_item.has_stable_id(), kMergeFlowCloudStableIdCode);
  const Operation* last = nullptr;
  for (OperationQueueIterator it : queue->GetOperationsForStableId(cloud_item.stable_id())) {
    if (GetOperationType(*it) == CONTENT_UPDATE) continue;
    Operation delta;
    Status status = BuildRebaseDelta(*it, cloud_item, *queue, options, local_store,
                                     metrics_delegate, &delta, context);
    if (status == plenko::ds::SUCCESS) {
      StripItemIdsFromOperation(&delta);
      status = queue->ApplyDelta(it, &delta);
    }
    if (status != plenko::ds::SUCCESS) {
      LogMergeFlowFailure("Failed to update non-content update operation: ", status);
      return status;
    }
    last = &*it;
    if (GetOperationType(*last) == METADATA_DELETE) return plenko::ds::SUCCESS;
  }
  if (last == nullptr) {
    *out = std::move(cloud_item);
    return plenko::ds::SUCCESS;
  }
  return FinishMergedItem(*last, cloud_item, local_store, out, context);
}

Status RunMergeFlow(const options::InitializeOptions& options, std::unique_ptr<ItemChange> change,
                    OperationQueue* queue, NotificationHelper* notifications,
                    LocalStore* local_store, MetricsDelegate* metrics_delegate,
                    ExecutionContext* context) {
  if (metrics_delegate != nullptr) {
    metrics_delegate->NoteLocation(OMBREL_LOCATION_IN("RunMergeFlow", "merge_flow"));
  }
  if (change->stable_id() < 1) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate, false, kMergeFlowStableIdCode);
    return plenko::ds::INVALID_STABLE_ID;
  }
  std::unique_ptr<Item> local_item;
  Status status = CallSync(&LocalStore::GetItemByStableId, local_store, context, &local_item,
                           change->stable_id());
  if (status == plenko::ds::INTERRUPTED) return status;
  const std::string notification_id = status == plenko::ds::SUCCESS && !local_item->id().empty()
                                          ? local_item->id()
                                          : change->item_id();
  if (status == plenko::ds::SUCCESS && change->deleted()) {
    EraseQueuedMetadataOperations(change->stable_id(), queue, metrics_delegate);
    return DeleteMergedItem(change->stable_id(), local_store, context);
  }
  if (status != plenko::ds::SUCCESS && status != plenko::ds::UNAVAILABLE_RESOURCE) {
    LogMergeFlowFailure("Failed to load local item for applying cloud changes: ", status);
    return status;
  }
  if (change->deleted()) return plenko::ds::SUCCESS;
  OMBREL_CHECK_WITH_CODE(metrics_delegate, change->has_item(), kMergeFlowHasItemCode);

  const MergeItemOptions merge_options{options.trim_parents_during_cloud_merge(), kMergeFlowOrigin};
  if (IsItemIdMismatch(*change)) {
    return MergeRenamedItem(change.get(), merge_options, notification_id, queue, notifications,
                            local_store, metrics_delegate, context);
  }
  Item merged;
  status = RebaseCloudItem(change->item(), merge_options, queue, local_store, &merged,
                           metrics_delegate, context);
  if (status != plenko::ds::SUCCESS) return status;
  if (!merged.has_stable_id()) return plenko::ds::SUCCESS;
  status = PersistMergedItem(&merged, notification_id, local_store, notifications, context);
  return status == plenko::ds::DELETED_RESOURCE ? plenko::ds::SUCCESS : status;
}

}  // namespace sync
}  // namespace ombrel

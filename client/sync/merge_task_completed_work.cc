// The merge task's steps that settle what the local side still holds about work that has reached
// the cloud: operations and uploads a push completed leave the queue, items whose content the
// cloud has whole lose their dirty markers, local modification dates the cloud overtook are
// dropped, and a cloud deletion of an item still in use here is turned into a local trash.

#include <algorithm>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/content_context_cache.h"
#include "client/sync/local_store.h"
#include "client/sync/merge_flow.h"
#include "client/sync/merge_task_impl.h"
#include "client/sync/notification_helper.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_util.h"

namespace ombrel {
namespace sync {

using plenko::ds::Item;
using plenko::ds::ItemChange;
using plenko::ds::Status;

namespace {

constexpr char kCompletedWorkFile[] = "merge_task";

constexpr uint32_t kProcessedOperationQueuedCode = 0x5E160230;
constexpr uint32_t kProcessedOperationKindCode = 0x5E160231;
constexpr uint32_t kProcessedOperationCompletedCode = 0x5E160232;
constexpr uint32_t kProcessedUploadQueuedCode = 0x5E160233;
constexpr uint32_t kProcessedUploadKindCode = 0x5E160234;
constexpr uint32_t kProcessedUploadCompletedCode = 0x5E160235;
constexpr uint32_t kFullyUploadedDirtyCode = 0x5E160236;
constexpr uint32_t kDeletedItemsCountCode = 0x5E160237;
constexpr uint32_t kDeletedItemStableIdCode = 0x5E160238;

// Another content upload of the item than `operation_id` is still queued.
bool HasOtherQueuedUpload(const OperationQueue& queue, int64_t stable_id, int64_t operation_id) {
  for (OperationQueueIterator it : queue.GetOperationsForStableId(stable_id)) {
    if (it->id() != operation_id && GetOperationType(*it) == CONTENT_UPDATE) return true;
  }
  return false;
}

// Passes the items' own statuses through a callback that also carries an overall status, so that
// the read can be waited for like every other store call.
class ItemsByStableIdReader {
 public:
  explicit ItemsByStableIdReader(LocalStore* local_store) : local_store_(local_store) {}
  void Read(absl::flat_hash_set<int64_t> stable_ids,
            std::function<void(Status, std::vector<Status>, LocalStore::ItemList)> callback) {
    local_store_->GetItemsByStableId(
        std::move(stable_ids),
        [callback = std::move(callback)](std::vector<Status> statuses, LocalStore::ItemList items) {
          callback(plenko::ds::SUCCESS, std::move(statuses), std::move(items));
        });
  }

 private:
  LocalStore* const local_store_;
};

}  // namespace

bool IsSharedStoreRootChange(const ItemChange& change) {
  return !change.team_plenko_id().empty() && change.item_id().empty();
}

bool HasQueuedOperationOfType(const OperationQueue& queue, int64_t stable_id, int type) {
  for (OperationQueueIterator it : queue.GetOperationsForStableId(stable_id)) {
    if (GetOperationType(*it) == type) return true;
  }
  return false;
}

LocalStore::PersistOptions MergePersistOptions() {
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  options.file_name_uniqueness = true;
  options.send_notifications = true;
  return options;
}

Status MergeTaskImpl::ReadItemsByStableId(absl::flat_hash_set<int64_t> stable_ids,
                                          std::vector<Status>* statuses,
                                          LocalStore::ItemList* items, ExecutionContext* context) {
  ItemsByStableIdReader reader(local_store_);
  const Status status = CallSync2(&ItemsByStableIdReader::Read, &reader, context, statuses, items,
                                  std::move(stable_ids));
  if (status != plenko::ds::SUCCESS) return status;
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, statuses->size() == items->size(),
                              kDeletedItemsCountCode)) {
    return plenko::ds::MERGE_TASK_ERROR;
  }
  return plenko::ds::SUCCESS;
}

Status MergeTaskImpl::PersistFixedItems(LocalStore::ItemList items, const char* function,
                                        ExecutionContext* context) {
  if (items.empty()) return plenko::ds::SUCCESS;
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  options.file_name_uniqueness = true;
  options.send_notifications = true;
  std::vector<Status> statuses;
  const Status status = local_store_->PersistItemsSync(
      std::move(items), options, OMBREL_LOCATION_IN(function, kCompletedWorkFile), context,
      &statuses);
  if (status != plenko::ds::SUCCESS) return status;
  for (Status item_status : statuses) {
    if (item_status != plenko::ds::SUCCESS) return item_status;
  }
  return plenko::ds::SUCCESS;
}

Status MergeTaskImpl::MergeLocalIdsForOptimisticCreates(const OperationQueue& queue,
                                                        ExecutionContext* context) {
  absl::flat_hash_set<int64_t> seen;
  for (std::unique_ptr<ItemChange>& change : cloud_changes_) {
    const int64_t stable_id = change->stable_id();
    if (!change->has_item() ||
        !HasQueuedOperationOfType(queue, stable_id, METADATA_CREATE_OR_COPY) ||
        !seen.insert(stable_id).second || absl::StartsWith(change->item_id(), kLocalIdPrefix)) {
      continue;
    }
    // The stored item's own id: the store's id map already answers the cloud id once a push has
    // recorded it, while the item still carries its local id.
    std::unique_ptr<Item> stored;
    const Status status =
        CallSync(&LocalStore::GetItemByStableId, local_store_, context, &stored, stable_id);
    if (status == plenko::ds::UNAVAILABLE_RESOURCE ||
        (status == plenko::ds::SUCCESS && stored->id().empty())) {
      return plenko::ds::MERGE_TASK_ERROR;
    }
    if (status != plenko::ds::SUCCESS) return status;
    if (absl::StartsWith(stored->id(), kLocalIdPrefix)) change->set_item_id(stored->id());
  }
  return plenko::ds::SUCCESS;
}

void MergeTaskImpl::EraseProcessedOperations(OperationQueue* queue,
                                             NotificationHelper* notifications) {
  StructuredLogEntry::CloudMerge* summary = cloud_merge_log_entry_.mutable_cloud_merge();
  for (int64_t operation_id : processed_operation_ids_) {
    summary->add_processed_operation_id(operation_id);
    OperationQueueIterator it = queue->Find(operation_id);
    if (it == queue->end()) {
      OMBREL_LOG(ERROR)
          << "Failed to find operation in operation queue for processed operation id.";
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kProcessedOperationQueuedCode);
      continue;
    }
    notifications->AddLocalOperationStableId(it->stable_id());
    if (GetOperationType(*it) == CONTENT_UPDATE) {
      OMBREL_LOG(ERROR) << "Processed operation id corresponds to a content update operation.";
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kProcessedOperationKindCode);
    }
    if (it->state() != Operation::COMPLETED) {
      OMBREL_LOG(ERROR) << "Processed operation id corresponds to an operation that is not in the "
                           "COMPLETED state.";
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kProcessedOperationCompletedCode);
    }
    queue->Erase(it);
  }
}

Status MergeTaskImpl::UpdateLocalModifiedDates(const OperationQueue& queue,
                                               ExecutionContext* context) {
  absl::flat_hash_set<int64_t> stable_ids;
  absl::flat_hash_map<int64_t, absl::Time> folder_modified;
  for (const std::unique_ptr<ItemChange>& change : cloud_changes_) {
    if (change->deleted() || IsSharedStoreRootChange(*change) || IsItemIdMismatch(*change) ||
        queue.HasOperationsForStableId(change->stable_id())) {
      continue;
    }
    stable_ids.insert(change->stable_id());
    if (change->item().mime_type() == kFolderMimeType) {
      folder_modified[change->stable_id()] =
          absl::FromUnixMillis(change->item().modified_date_millis());
    }
  }
  if (stable_ids.empty()) return plenko::ds::SUCCESS;
  std::vector<Status> statuses;
  LocalStore::ItemList items;
  Status status = ReadItemsByStableId(std::move(stable_ids), &statuses, &items, context);
  if (status != plenko::ds::SUCCESS) return status;
  const std::string modified_date = GetLocalPropertyKeyName(LocalPropertyKey::MODIFIED_DATE);
  LocalStore::ItemList to_write;
  for (size_t i = 0; i < items.size(); ++i) {
    if (statuses[i] != plenko::ds::SUCCESS) continue;
    Item* item = items[i].get();
    const bool had_date = HasLocalOnlyProperty(modified_date, *item);
    if (had_date) ClearLocalOnlyProperty(modified_date, item);
    auto cloud_time = folder_modified.find(item->stable_id());
    const bool overtaken = item->mime_type() == kFolderMimeType &&
                           HasLocalContentModifiedDate(*item) &&
                           cloud_time != folder_modified.end() &&
                           GetLocalContentModifiedDate(*item) < cloud_time->second;
    if (overtaken) ClearLocalContentModifiedDate(item);
    if (had_date || overtaken) to_write.push_back(std::move(items[i]));
  }
  return PersistFixedItems(std::move(to_write), "UpdateLocalModifiedDates", context);
}

void MergeTaskImpl::EraseProcessedUploads(OperationQueue* queue,
                                          NotificationHelper* notifications) {
  StructuredLogEntry::CloudMerge* summary = cloud_merge_log_entry_.mutable_cloud_merge();
  for (const auto& [operation_id, uploaded] : processed_uploads_) {
    summary->add_processed_upload_id(operation_id);
    OperationQueueIterator it = queue->Find(operation_id);
    if (it == queue->end()) {
      OMBREL_LOG(ERROR) << "Failed to find operation in operation queue for processed upload id.";
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kProcessedUploadQueuedCode);
      continue;
    }
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, GetOperationType(*it) == OpType::CONTENT_UPDATE,
                           kProcessedUploadKindCode);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, it->state() == Operation::COMPLETED,
                           kProcessedUploadCompletedCode);
    const int64_t stable_id = it->stable_id();
    notifications->AddLocalOperationStableId(stable_id);
    if (!HasOtherQueuedUpload(*queue, stable_id, operation_id)) {
      fully_uploaded_items_[stable_id] = uploaded;
    }
    EraseOperation(it, queue, context_.content_cache, &transaction_helper_);
  }
}

Status MergeTaskImpl::UpdateFullyUploadedItems(ExecutionContext* context) {
  LocalStore::ItemList to_write;
  for (const auto& [stable_id, uploaded] : fully_uploaded_items_) {
    std::unique_ptr<Item> item;
    Status status =
        CallSync(&LocalStore::GetItemByStableId, local_store_, context, &item, stable_id);
    if (status == plenko::ds::UNAVAILABLE_RESOURCE) continue;
    if (status != plenko::ds::SUCCESS) return status;
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, HasLocalContentSize(*item) || HasSwapStableId(*item),
                           kFullyUploadedDirtyCode);
    ClearLocalContentSize(item.get());
    LocalContentEntry entry;
    status = LoadContentEntry(*item, &entry);
    if (status != plenko::ds::SUCCESS) return status;
    if (entry.has_id()) {
      entry.set_item_id(uploaded.id());
      entry.set_revision_id(uploaded.head_revision_id());
      entry.set_revision_size(uploaded.file_size());
      StoreContentEntry(entry, item.get());
    }
    ClearSwapStableId(item.get());
    to_write.push_back(std::move(item));
  }
  return PersistFixedItems(std::move(to_write), "UpdateFullyUploadedItems", context);
}

Status MergeTaskImpl::ProcessDeletedItems(const OperationQueue& queue, ExecutionContext* context) {
  absl::flat_hash_set<int64_t> stable_ids;
  absl::flat_hash_map<int64_t, std::string> listed_store;
  for (const std::unique_ptr<ItemChange>& change : cloud_changes_) {
    if (!change->deleted() || IsSharedStoreRootChange(*change)) continue;
    stable_ids.insert(change->stable_id());
    listed_store[change->stable_id()] = change->team_plenko_id();
  }
  if (stable_ids.empty()) return plenko::ds::SUCCESS;
  std::vector<Status> statuses;
  LocalStore::ItemList items;
  Status status = ReadItemsByStableId(std::move(stable_ids), &statuses, &items, context);
  if (status != plenko::ds::SUCCESS) return status;
  ContentCache* cache = context_.content_cache;
  ContentContextCache* open_contexts = context_.content_contexts;
  absl::flat_hash_set<int64_t> spared;
  LocalStore::ItemList to_write;
  for (size_t i = 0; i < items.size(); ++i) {
    if (statuses[i] != plenko::ds::SUCCESS) continue;
    Item* item = items[i].get();
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, item->has_stable_id(), kDeletedItemStableIdCode);
    const int64_t stable_id = item->stable_id();
    LoadThumbnailCacheIds(*item, &thumbnail_ids_to_delete_);
    UnlockContentCacheEntries(*item);
    bool changed = false;
    if (HasInactiveContentEntries(*item)) {
      StoreInactiveContentEntryList(LocalContentEntryList(), item);
      changed = true;
    }
    const bool in_use = (cache != nullptr && cache->HasDirtyCount(GetContentCacheId(*item))) ||
                        (open_contexts != nullptr && open_contexts->Find(stable_id) != nullptr) ||
                        HasQueuedOperationOfType(queue, stable_id, CONTENT_UPDATE);
    const bool moved = item->team_plenko_id() != listed_store[stable_id];
    if (in_use || moved) spared.insert(stable_id);
    if (in_use && !moved) {
      item->set_trashed(true);
      SetBoolLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::DELETE_ITEM_ON_STARTUP),
                               true, item);
      changed = true;
    }
    if (changed) to_write.push_back(std::move(items[i]));
  }
  auto is_spared = [&spared](const std::unique_ptr<ItemChange>& change) {
    return change->deleted() && spared.contains(change->stable_id());
  };
  cloud_changes_.erase(std::remove_if(cloud_changes_.begin(), cloud_changes_.end(), is_spared),
                       cloud_changes_.end());
  return PersistFixedItems(std::move(to_write), "ProcessDeletedItems", context);
}

void MergeTaskImpl::NotifyFullyUploadedItems() {
  ContentCache* cache = context_.content_cache;
  if (cache == nullptr) return;
  ContentFullyUploadedSubscriber* subscriber = cache->GetContentFullyUploadedSubscriber();
  if (subscriber == nullptr) return;
  for (const auto& [stable_id, item] : fully_uploaded_items_) {
    subscriber->OnContentFullyUploaded(stable_id, item);
  }
}

}  // namespace sync
}  // namespace ombrel

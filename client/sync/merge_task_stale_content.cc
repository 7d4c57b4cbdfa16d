// The merge task's step for cached content that a listed new version of a file has replaced: the
// content and thumbnails are deleted once the merge commits, the stored item is marked with the
// stale revision so that a later read fetches the new one, and pinned items are downloaded again
// so that they stay available offline.
//
// Deletions, unlocks and downloads all wait for the commit: a merge that rolls back must find the
// content it still describes.

#include <functional>
#include <utility>
#include <vector>

#include "client/base/execution_context.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/item_download_manager.h"
#include "client/sync/local_store.h"
#include "client/sync/merge_flow.h"
#include "client/sync/merge_task_impl.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_util.h"

namespace ombrel {
namespace sync {

using plenko::ds::Item;
using plenko::ds::ItemChange;
using plenko::ds::Status;

namespace {

constexpr uint32_t kStaleRevisionNotEmptyCode = 0x5E160240;

bool HasStaleComparisonFields(const Item& item) {
  return item.has_head_revision_id() && item.has_version() && item.has_file_size();
}

// A listed change whose item may hold replaced content: not an optimistic create or shared-store
// change, not a deletion.
bool MayCarryNewContent(const ItemChange& change) {
  return !IsItemIdMismatch(change) && !IsSharedStoreRootChange(change) && !change.deleted();
}

}  // namespace

void MergeTaskImpl::UnlockContentCacheEntries(const Item& item) {
  std::vector<int64_t> ids;
  const int64_t current = GetContentCacheId(item);
  if (current > 0) ids.push_back(current);
  for (const LocalContentEntry& entry : LoadLocalContentEntryList(item)) ids.push_back(entry.id());
  ContentCache* cache = context_.content_cache;
  for (int64_t id : ids) {
    content_ids_to_delete_.insert(id);
    evicted_content_owners_.emplace(id, item.stable_id());
    if (cache != nullptr && cache->IsEntryLocked(id)) {
      transaction_helper_.AddOnCommit([cache, id] { cache->UnlockEntry(id); });
    }
  }
}

bool MergeTaskImpl::IsContentStale(const Item& cloud, Item* local, bool* fetch) const {
  const bool local_may_download = local->capabilities().can_download();
  const bool cloud_may_download = cloud.capabilities().can_download();
  *fetch = false;
  if (local_may_download && !cloud_may_download) {
    // Content that may no longer be downloaded is not kept offline either.
    ClearLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::PINNED), local);
    return true;
  }
  const bool same_content = cloud.head_revision_id() == local->head_revision_id() &&
                            cloud.file_size() == local->file_size() &&
                            (local->trashed() || !cloud.trashed());
  if (cloud.version() <= local->version() || same_content) {
    *fetch = cloud_may_download && !local_may_download;
    return false;
  }
  return true;
}

Status MergeTaskImpl::UpdateLocalItemsWithPossiblyStaleContent(const OperationQueue& queue,
                                                               ExecutionContext* context) {
  absl::flat_hash_map<int64_t, size_t> candidates;
  for (size_t i = 0; i < cloud_changes_.size(); ++i) {
    const ItemChange& change = *cloud_changes_[i];
    const int64_t stable_id = change.stable_id();
    if (!MayCarryNewContent(change) || fully_uploaded_items_.contains(stable_id) ||
        HasQueuedOperationOfType(queue, stable_id, CONTENT_UPDATE)) {
      continue;
    }
    candidates[stable_id] = i;
  }
  std::vector<Item> stale_items;
  absl::flat_hash_set<int64_t> changed;
  if (!candidates.empty()) {
    absl::flat_hash_set<int64_t> stable_ids;
    for (const auto& [stable_id, position] : candidates) stable_ids.insert(stable_id);
    std::vector<Status> statuses;
    LocalStore::ItemList items;
    const Status status = ReadItemsByStableId(std::move(stable_ids), &statuses, &items, context);
    if (status != plenko::ds::SUCCESS) return status;
    for (size_t i = 0; i < items.size(); ++i) {
      if (statuses[i] == plenko::ds::UNAVAILABLE_RESOURCE) continue;
      if (statuses[i] != plenko::ds::SUCCESS) return statuses[i];
      Item* local = items[i].get();
      const Item& cloud = cloud_changes_[candidates[local->stable_id()]]->item();
      if (!HasStaleComparisonFields(*local) || !HasStaleComparisonFields(cloud)) continue;
      const bool was_pinned = IsPinned(*local);
      bool fetch = false;
      if (!IsContentStale(cloud, local, &fetch)) {
        if (fetch) stale_items.push_back(*local);
        continue;
      }
      if (was_pinned != IsPinned(*local)) changed.insert(local->stable_id());
      LoadThumbnailCacheIds(*local, &thumbnail_ids_to_delete_);
      stale_items.push_back(*local);
      UnlockContentCacheEntries(*local);
    }
  }
  ScheduleStaleContentDeletion();
  ScheduleDownloadOfStalePinnedItems(stale_items);
  return DropStaleItemsContentMetadata(std::move(stale_items), changed, context);
}

void MergeTaskImpl::ScheduleStaleContentDeletion(bool for_cache_reset) {
  ContentCache* cache = context_.content_cache;
  if (cache != nullptr && !content_ids_to_delete_.empty()) {
    absl::flat_hash_map<int64_t, std::function<void()>> callbacks;
    ActivityDelegate* activity_delegate = context_.activity_delegate;
    for (const auto& [id, owner] : evicted_content_owners_) {
      callbacks[id] = [activity_delegate, stable_id = owner, id = id, for_cache_reset] {
        if (activity_delegate != nullptr) activity_delegate->NotifyContentEvicted(stable_id);
        if (for_cache_reset) {
          OMBREL_LOG(INFO) << "Evicted entry with id " << id << " due to content cache reset.";
        }
      };
    }
    transaction_helper_.AddOnCommit(
        [cache, ids = content_ids_to_delete_, callbacks = std::move(callbacks)]() mutable {
          cache->ScheduleDeleteWithCallbacks(ids, std::move(callbacks));
        });
  }
  ContentCache* thumbnails = context_.thumbnail_cache;
  if (thumbnails != nullptr && !thumbnail_ids_to_delete_.empty()) {
    transaction_helper_.AddOnCommit([thumbnails, ids = thumbnail_ids_to_delete_] {
      thumbnails->ScheduleDeleteWithCallbacks(ids, {});
    });
  }
  // Scheduled once: a later step of the same merge gathers and schedules only its own entries.
  content_ids_to_delete_.clear();
  evicted_content_owners_.clear();
  thumbnail_ids_to_delete_.clear();
}

Status MergeTaskImpl::DeleteAndDownloadItems(const OperationQueue& queue,
                                             ExecutionContext* context) {
  std::vector<Item> stale_items;
  absl::flat_hash_set<int64_t> stale_stable_ids;
  for (const Item& item : cache_reset_options_.items_to_evict()) {
    // Content waiting for its upload is the only copy of the user's work.
    if (HasQueuedOperationOfType(queue, item.stable_id(), CONTENT_UPDATE)) continue;
    if (!IsPinned(item) || IsDoNotUpload(item)) continue;
    LoadThumbnailCacheIds(item, &thumbnail_ids_to_delete_);
    stale_items.push_back(item);
    stale_stable_ids.insert(item.stable_id());
    UnlockContentCacheEntries(item);
  }
  ScheduleStaleContentDeletion(/*for_cache_reset=*/true);
  ScheduleDownloadOfStalePinnedItems(stale_items);
  if (stale_stable_ids.empty()) return plenko::ds::SUCCESS;
  std::vector<Status> statuses;
  LocalStore::ItemList stored;
  const Status status =
      ReadItemsByStableId(std::move(stale_stable_ids), &statuses, &stored, context);
  if (status != plenko::ds::SUCCESS) return status;
  std::vector<Item> to_drop;
  for (size_t i = 0; i < stored.size(); ++i) {
    if (statuses[i] == plenko::ds::UNAVAILABLE_RESOURCE) continue;
    if (statuses[i] != plenko::ds::SUCCESS) return statuses[i];
    to_drop.push_back(std::move(*stored[i]));
  }
  return DropStaleItemsContentMetadata(std::move(to_drop), {}, context);
}

void MergeTaskImpl::ScheduleDownloadOfStalePinnedItems(const std::vector<Item>& items) {
  ItemDownloadManager* downloads = context_.item_download_manager;
  if (downloads == nullptr) return;
  std::vector<Item> pinned;
  for (const Item& item : items) {
    if (IsPinned(item)) pinned.push_back(item);
  }
  if (pinned.empty()) return;
  transaction_helper_.AddOnCommit([downloads, pinned = std::move(pinned)] {
    for (const Item& item : pinned) downloads->ScheduleDownload(item);
  });
}

Status MergeTaskImpl::DropStaleItemsContentMetadata(std::vector<Item> items,
                                                    const absl::flat_hash_set<int64_t>& changed,
                                                    ExecutionContext* context) {
  const std::string stale_revision = GetLocalPropertyKeyName(LocalPropertyKey::STALE_REVISION_ID);
  const std::string modified_date = GetLocalPropertyKeyName(LocalPropertyKey::MODIFIED_DATE);
  LocalStore::ItemList to_write;
  for (Item& item : items) {
    bool item_changed = changed.contains(item.stable_id());
    if (HasInactiveContentEntries(item)) {
      ClearInactiveContentEntries(&item);
      item_changed = true;
    }
    LocalContentEntry entry;
    if (LoadContentEntry(item, &entry) == plenko::ds::SUCCESS && entry.has_revision_id()) {
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, !entry.revision_id().empty(),
                             kStaleRevisionNotEmptyCode);
      SetStringLocalOnlyProperty(stale_revision, entry.revision_id(), &item);
      item_changed = true;
    }
    if (HasLocalContentModifiedDate(item)) {
      ClearLocalContentSize(&item);
      ClearLocalOnlyProperty(modified_date, &item);
      ClearLocalContentModifiedDate(&item);
      item_changed = true;
    }
    if (item_changed) to_write.push_back(std::make_unique<Item>(std::move(item)));
  }
  return PersistFixedItems(std::move(to_write), "DropStaleItemsContentMetadata", context);
}

}  // namespace sync
}  // namespace ombrel

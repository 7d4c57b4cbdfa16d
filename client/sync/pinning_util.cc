#include "client/sync/pinning_util.h"

#include <string>
#include <utility>
#include <vector>

#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/proto/content.pb.h"

namespace ombrel {
namespace sync {

using plenko::ds::Item;
using plenko::ds::Status;

namespace {

const char* PinVerb(bool pinned) { return pinned ? "pin" : "unpin"; }

std::string PinnedKey() { return GetLocalPropertyKeyName(LocalPropertyKey::PINNED); }

void LogPinFailure(bool pinned, const Item& item, Status status) {
  OMBREL_LOG(ERROR) << "Failed to " << PinVerb(pinned) << " item " << item.id()
                    << ", error: Status::" << plenko::ds::Status_Name(status);
}

// The item a pin of `item` acts on: for a shortcut to a file, the target read into `target`
// (false when it cannot be read, which skips the pin); otherwise the item itself.
bool ChooseTarget(bool pinned, LocalDataSource* data_source, Item* item, Item* target,
                  Item** chosen) {
  *chosen = item;
  if (item->mime_type() != kShortcutMimeType) return true;
  const plenko::ds::ShortcutDetails& details = item->shortcut_details();
  if (details.target_lookup_status() != plenko::ds::ShortcutDetails::OK) return true;
  if (details.target_mime_type() == kFolderMimeType || details.target_stable_id() <= 0) {
    return true;
  }
  const Status status = data_source->GetItemByStableId(details.target_stable_id(), target);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to get shortcut target item " << details.target_id() << " for "
                      << PinVerb(pinned) << ", error: Status::" << plenko::ds::Status_Name(status);
    return false;
  }
  *chosen = target;
  return true;
}

}  // namespace

Status SetPinnedProperty(bool pinned, bool* changed, Item* item,
                         const LocalStore::PersistOptions& options, LocalDataSource* data_source) {
  *changed = false;
  if (pinned && (item->trashed() || item->mime_type() == kShortcutMimeType ||
                 (IsHostedDocument(*item) && !options.pin_editor_files))) {
    return plenko::ds::SUCCESS;
  }
  SetBoolLocalOnlyProperty(PinnedKey(), pinned, item);
  if (item->mime_type() != kFolderMimeType) {
    SetInt64LocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::OFFLINE_STATUS),
                              int64_t{1}, item);
  }
  LocalDataSource::PersistItemOptions write;
  write.properties_changed = true;
  write.workspaces_changed = true;
  const Status status = data_source->PersistItem(item, write);
  if (status != plenko::ds::SUCCESS) return status;
  *changed = true;
  return plenko::ds::SUCCESS;
}

Status IsPinnedThroughAnyParent(const Item& item, LocalDataSource* data_source,
                                PinStateCache* cache, bool* pinned) {
  *pinned = false;
  for (int64_t parent : item.parent_stable_id()) {
    auto cached = cache->find(parent);
    if (cached != cache->end()) {
      if (cached->second) {
        *pinned = true;
        return plenko::ds::SUCCESS;
      }
      continue;
    }
    plenko::ds::LocalOnlyProperty property;
    const Status status = data_source->GetLocalProperty(parent, PinnedKey(), &property);
    if (status != plenko::ds::SUCCESS && status != plenko::ds::UNAVAILABLE_RESOURCE) {
      return status;
    }
    const bool parent_pinned =
        status == plenko::ds::SUCCESS && property.has_bool_value() && property.bool_value();
    (*cache)[parent] = parent_pinned;
    if (parent_pinned) {
      *pinned = true;
      return plenko::ds::SUCCESS;
    }
  }
  return plenko::ds::SUCCESS;
}

Status SetPinned(bool pinned, const LocalStore::PersistOptions& options,
                 LocalDataSource* data_source, Item* item,
                 const DescendantVisitor& visit_descendants,
                 PinnedChangedCallback on_pinned_changed, MetricsDelegate* metrics) {
  Item target_storage;
  Item* target = nullptr;
  if (!ChooseTarget(pinned, data_source, item, &target_storage, &target)) {
    return plenko::ds::SUCCESS;
  }
  bool changed = false;
  Status status = SetPinnedProperty(pinned, &changed, target, options, data_source);
  if (status != plenko::ds::SUCCESS) {
    LogPinFailure(pinned, *target, status);
    return status;
  }
  if (!changed) return plenko::ds::SUCCESS;
  if (on_pinned_changed) on_pinned_changed(*target, pinned);
  if (target->mime_type() != kFolderMimeType) {
    if (metrics != nullptr) metrics->RecordItemPinned(pinned);
    return plenko::ds::SUCCESS;
  }

  PinStateCache cache;
  int64_t count = 1;
  int64_t hosted_document_count = 0;
  auto step = [&](Item* descendant) -> Status {
    bool new_state = pinned;
    if (!pinned) {
      const Status parent_status =
          IsPinnedThroughAnyParent(*descendant, data_source, &cache, &new_state);
      if (parent_status != plenko::ds::SUCCESS) {
        LogPinFailure(false, *descendant, parent_status);
        return parent_status;
      }
    }
    bool descendant_changed = false;
    const Status write_status =
        SetPinnedProperty(new_state, &descendant_changed, descendant, options, data_source);
    if (write_status != plenko::ds::SUCCESS) {
      LogPinFailure(new_state, *descendant, write_status);
      return write_status;
    }
    if (!descendant_changed) return plenko::ds::SUCCESS;
    // The state written, not the one asked for: a descendant that another pinned parent keeps
    // pinned must neither count as an unpinned parent below nor be reported as unpinned.
    if (descendant->mime_type() == kFolderMimeType) cache[descendant->stable_id()] = new_state;
    if (IsHostedDocument(*descendant)) ++hosted_document_count;
    ++count;
    if (on_pinned_changed) on_pinned_changed(*descendant, new_state);
    return plenko::ds::SUCCESS;
  };
  status = visit_descendants(*target, step);
  if (metrics != nullptr) {
    metrics->RecordFolderPinnedItemCount(pinned, count);
    metrics->RecordFolderPinnedHostedDocumentCount(pinned, hosted_document_count);
  }
  return status;
}

Status PinIfAnyParentPinned(const LocalStore::PersistOptions& options,
                            LocalDataSource* data_source, Item* item,
                            const DescendantVisitor& visit_descendants,
                            PinnedChangedCallback on_pinned_changed, MetricsDelegate* metrics) {
  if (IsPinned(*item)) return plenko::ds::SUCCESS;
  PinStateCache cache;
  bool parent_pinned = false;
  const Status status = IsPinnedThroughAnyParent(*item, data_source, &cache, &parent_pinned);
  if (status != plenko::ds::SUCCESS) return status;
  if (!parent_pinned) return plenko::ds::SUCCESS;
  return SetPinned(true, options, data_source, item, visit_descendants,
                   std::move(on_pinned_changed), metrics);
}

Status PinContentCacheEntries(const Item& item, ContentCache* cache, bool /*flag*/) {
  if (!IsPinned(item)) return plenko::ds::SUCCESS;
  if (item.has_head_revision_id()) {
    for (const LocalContentEntry& entry : LoadLocalContentEntryList(item)) {
      if (entry.revision_id() == item.head_revision_id()) return cache->LockEntry(entry.id());
    }
  }
  const int64_t entry_id = GetContentCacheId(item);
  if (entry_id > 0) return cache->LockEntry(entry_id);
  return plenko::ds::SUCCESS;
}

void UnpinContentCacheEntries(const Item& item, ContentCache* cache, bool /*flag*/) {
  if (IsPinned(item)) return;
  if (!IsDoNotUpload(item)) {
    const int64_t entry_id = GetContentCacheId(item);
    if (entry_id > 0) cache->UnlockEntry(entry_id);
  }
  for (const LocalContentEntry& entry : LoadLocalContentEntryList(item)) {
    cache->UnlockEntry(entry.id());
  }
}

}  // namespace sync
}  // namespace ombrel

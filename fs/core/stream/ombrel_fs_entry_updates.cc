// The entry-cache updater of the file system: items of the sync library become entry-cache records,
// and the library's change notifications keep those records current.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "absl/algorithm/container.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/structured_logger.h"
#include "client/proto/structured_log.pb.h"
#include "fs/cloud/murmur_hash3.h"
#include "fs/core/stream/entry_metadata.h"
#include "fs/core/stream/ombrel_fs_delegate.h"
#include "fs/core/stream/ombrel_fs_impl.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Item;
using plenko::ds::ItemChange;

constexpr char kXattrKeyPrefix[] = "plenkofs.";
constexpr int kXattrFilterBits = 48;
// Entry-cache updates are detail: logged only by loggers above the operations' level.
constexpr int64_t kEntryCacheLogLevel = 4;

bool IsMachineRootItem(const Item& item) {
  return absl::c_linear_search(item.folder_features(), kMachineRoot);
}

bool IsItemTrashedLocally(const Item& item) {
  const plenko::ds::LocalOnlyProperty* property = FindLocalOnlyProperty("trashed-locally", item);
  return property != nullptr && property->bool_value();
}

// Hidden records are not listed: items trashed elsewhere, items shared with the user but placed
// nowhere, and shared stores the user hid.
bool IsHidden(const Item& item) {
  if (item.trashed() && !IsItemTrashedLocally(item)) return true;
  if (item.shared() && item.parent_stable_id_size() == 0) return true;
  if (IsTeamPlenkoRoot(item)) return item.team_plenko_root_data().hidden();
  return false;
}

// Six bits of the 48-bit filter of attribute names, from the first word of the name's hash.
uint64_t XattrNameFilterBits(const std::string& name) {
  const uint64_t hash = MurmurHash3X64Of128(name, 0).first;
  const uint32_t low = static_cast<uint32_t>(hash);
  const uint32_t high = static_cast<uint32_t>(hash >> 32);
  uint64_t bits = 0;
  for (uint32_t i = 1; i <= 6; ++i) {
    const int32_t x = static_cast<int32_t>(low + i * high);
    const int64_t position = x >= 0 ? x : -static_cast<int64_t>(x) - 1;
    bits |= uint64_t{1} << (position % kXattrFilterBits);
  }
  return bits;
}

bool ParentsOrTitleDiffer(const Item& old_item, const Item& item) {
  return !absl::c_equal(old_item.parent_stable_id(), item.parent_stable_id()) ||
         GetLocalTitle(old_item) != GetLocalTitle(item);
}

}  // namespace

bool OmbrelFSImpl::SoftAssert(bool ok, const char* expression) {
  if (ok) return true;
  OMBREL_LOG(ERROR) << "Assertion failed: " << expression;
  if (options_.feature_config().account().crash_on_ombrel_assert()) std::abort();
  return false;
}

const Entry* OmbrelFSImpl::UpdateEntryForItem(const Item& item, bool force) {
  return UpdateEntryCaches(OMBREL_FROM_HERE, item, force);
}

const Entry* OmbrelFSImpl::UpdateEntryCaches(const Location& caller, const Item& item,
                                             bool force) {
  return UpdateEntryCaches(caller.ToString(), item, force);
}

const Entry* OmbrelFSImpl::UpdateEntryCaches(const std::string& caller, const Item& item,
                                             bool force) {
  SoftAssert(!GetLocalTitle(item).empty(), "!GetLocalTitle(item).empty()");
  SoftAssert(item.has_stable_id(), "item.has_stable_id()");
  const int64_t version = GetVersionCounter(item);
  const Entry* old = entry_cache_.FindByStableId(item.stable_id());
  // The store raises the version counter each time it persists the item: an equal counter means
  // the record was built from the same stored state. Shared-store roots are always rebuilt.
  if (old != nullptr && !IsTeamPlenkoRoot(item)) {
    if (version < old->version) return old;
    if (!force && version == old->version) return old;
  }
  EntryMetadata metadata = MakeEntryMetadata(item, ombrel_.get(), kComputedSize,
                                             absl::InfinitePast());
  const bool hidden = IsHidden(item);
  metadata.id = ChooseEntryId(item, hidden, &old);
  std::vector<EntryId> parents = PlaceUnderParents(item, old);
  if (!item.has_team_plenko_id()) RecordNotOwnedTree(item, metadata);
  auto entry = std::make_unique<Entry>(item.stable_id(), GetLocalTitle(item),
                                       item.team_plenko_stable_id(), std::move(parents), version,
                                       std::move(metadata), item.shared());
  CacheExtendedAttributes(item, entry.get());
  entry->trashed_locally = item.trashed() && IsItemTrashedLocally(item);
  entry->hidden = hidden;
  if (shortcut_manager_ != nullptr) shortcut_manager_->UpdateEntryForItem(item, entry.get());
  const Entry* stored = entry.get();
  entry_cache_.Put(std::move(entry));
  SoftAssert(entry_cache_.FindByStableId(item.stable_id()) == stored,
             "entry_cache_.FindByStableId( StableId(item.stable_id())) == entry_ptr");
  LogEntryCacheUpdate(caller, item, *stored);
  return stored;
}

// An item that comes back into view gets a new entry id, so that the kernel forgets what it cached
// under the old one, unless a handle still holds the old id. Sets `*old` to null when the old
// record is dropped.
EntryId OmbrelFSImpl::ChooseEntryId(const Item& item, bool hidden, const Entry** old) {
  if (*old != nullptr && (*old)->hidden && !hidden) {
    const EntryId old_id = (*old)->metadata.id;
    if (open_entry_table_.HasOpenHandles(old_id)) return old_id;
    entry_cache_.RemoveEntryForStableId(item.stable_id());
    *old = nullptr;
    return EntryId(id_counter_++);
  }
  if (*old != nullptr) return (*old)->metadata.id;
  EntryId placeholder;
  if (entry_cache_.GetPlaceHolderEntryId(item.stable_id(), &placeholder)) return placeholder;
  return EntryId(id_counter_++);
}

std::vector<EntryId> OmbrelFSImpl::PlaceUnderParents(const Item& item, const Entry* old) {
  if (IsTeamPlenkoRoot(item)) {
    return old != nullptr ? entry_cache_.GetParentEntryIds(item)
                          : std::vector<EntryId>{entry_id::kSharedPlenkos};
  }
  if (IsMachineRootItem(item)) {
    return old != nullptr ? entry_cache_.GetParentEntryIds(item)
                          : std::vector<EntryId>{entry_id::kComputers};
  }
  // Parents not seen yet get their ids now; their own records take the ids over later.
  for (StableId parent : item.parent_stable_id()) {
    EntryId reserved;
    if (entry_cache_.FindByStableId(parent) != nullptr ||
        entry_cache_.GetPlaceHolderEntryId(parent, &reserved)) {
      continue;
    }
    entry_cache_.InsertPlaceholderEntryIdForStableId(parent, EntryId(id_counter_++));
  }
  std::vector<EntryId> parents = entry_cache_.GetParentEntryIds(item);
  SoftAssert(static_cast<int>(parents.size()) == item.parent_stable_id_size(),
             "parents.size() == item.parent_stable_id_size()");
  return parents;
}

// A folder inside a tree the user does not own remembers the tree's topmost folder; removal asks.
void OmbrelFSImpl::RecordNotOwnedTree(const Item& item, const EntryMetadata& metadata) {
  for (StableId parent : item.parent_stable_id()) {
    auto it = not_owned_tree_roots_.find(parent);
    if (it == not_owned_tree_roots_.end()) continue;
    if (metadata.type == EntryType::kFolder) not_owned_tree_roots_[item.stable_id()] = it->second;
    return;
  }
  if (item.owned_by_me()) {
    not_owned_tree_roots_.erase(item.stable_id());
  } else {
    not_owned_tree_roots_[item.stable_id()] = item.stable_id();
  }
}

// The item's attributes replace whatever the entry held before, also when it has none now.
void OmbrelFSImpl::CacheExtendedAttributes(const Item& item, Entry* entry) {
  absl::flat_hash_map<std::string, std::string> attributes;
  for (const plenko::ds::LocalOnlyProperty& property : item.property()) {
    if (!property.key().starts_with(kXattrKeyPrefix)) continue;
    attributes[property.key().substr(sizeof(kXattrKeyPrefix) - 1)] = property.binary_value();
  }
  for (const auto& [name, value] : attributes) entry->xattr_name_filter |= XattrNameFilterBits(name);
  xattr_cache_.Put(entry->metadata.id, std::move(attributes));
}

void OmbrelFSImpl::LogEntryCacheUpdate(const std::string& caller, const Item& item,
                                       const Entry& entry) {
  if (structured_logger_ == nullptr || structured_logger_->level() < kEntryCacheLogLevel) return;
  StructuredLogEntry log;
  log.set_type(StructuredLogEntry::UPDATE_ENTRY_CACHE);
  log.set_entry_id(entry.metadata.id.value());
  log.set_stable_id(entry.stable_id);
  log.set_size(entry.metadata.size);
  *log.mutable_item() = item;
  log.set_location(caller);
  structured_logger_->LogLevel(kEntryCacheLogLevel, std::move(log));
}

void OmbrelFSImpl::OnChangeNotificationReceived(const plenko::ds::ListChangesResponse& response) {
  if (response.status() != plenko::ds::SUCCESS) return;
  const bool reset = response.change_type() == plenko::ds::RESET_CONTENTS;
  if (query_manager_ != nullptr &&
      (reset || response.change_type() == plenko::ds::RESET_SHARED_PLENKOS)) {
    query_manager_->ClearRefreshedFolders();
    if (reset) {
      query_manager_->MaybeQueryRootItem(root_stable_id_, [](plenko::ds::Status status) {
        if (status == plenko::ds::SUCCESS) return;
        OMBREL_LOG(ERROR) << "Can't get root item on cache reset: Status::"
                          << plenko::ds::Status_Name(status);
      });
    }
  }
  for (const ItemChange& change : response.item_change()) {
    PassChangeToComponents(change, response.client_initiated());
    if (change.deleted()) continue;
    if (!SoftAssert(change.has_item(), "change.has_item()")) continue;
    RefreshChangedItem(change);
  }
  if (delegate_ != nullptr) delegate_->OnChangeNotification(response);
}

void OmbrelFSImpl::PassChangeToComponents(const ItemChange& change, bool client_initiated) {
  if (query_manager_ != nullptr) query_manager_->NotifyItemChange(change);
  if (virtual_folders_ != nullptr) virtual_folders_->OnItemChange(change);
  if (folder_thumbnails_ != nullptr) folder_thumbnails_->OnItemChanged(change);
  if (!client_initiated) {
    if (trash_folder_ != nullptr) trash_folder_->OnItemChange(change);
    if (change_replayer_ != nullptr) change_replayer_->OnItemChange(change);
  }
  if (change.deleted() || (change.has_item() && change.item().trashed())) {
    const StableId id = change.has_item() ? change.item().stable_id() : change.stable_id();
    const Entry* gone = entry_cache_.FindByStableId(id);
    if (gone != nullptr && xattr_progress_ != nullptr) xattr_progress_->OnEntryGone(*gone);
  }
  if (shortcut_manager_ != nullptr) shortcut_manager_->OnItemChange(change);
  if (relayo_manager_ != nullptr) relayo_manager_->NotifyItemChange(change);
}

// Only items in the part of the tree the cache holds are refreshed: their parent is cached, or
// they are roots of their own.
bool OmbrelFSImpl::IsItemInCachedTree(const ItemChange& change) {
  const Item& item = change.item();
  for (StableId parent : item.parent_stable_id()) {
    if (entry_cache_.FindByStableId(parent) != nullptr) return true;
  }
  if (IsTeamPlenkoRoot(item) || IsMachineRootItem(item) ||
      (change.has_old_item() && IsMachineRootItem(change.old_item()))) {
    return true;
  }
  return item.parent_stable_id_size() == 0 && item.stable_id() != root_stable_id_;
}

void OmbrelFSImpl::RefreshChangedItem(const ItemChange& change) {
  if (IsItemInCachedTree(change)) {
    SoftAssert(!GetLocalTitle(change.item()).empty(), "!GetLocalTitle(change.item()).empty()");
    const Entry* entry =
        change.has_location()
            ? UpdateEntryCaches(change.location(), change.item(), false)
            : UpdateEntryCaches(OMBREL_FROM_HERE, change.item(), false);
    if (change.has_old_item() && ParentsOrTitleDiffer(change.old_item(), change.item()) &&
        xattr_progress_ != nullptr) {
      const std::vector<StableId> old_parents(change.old_item().parent_stable_id().begin(),
                                              change.old_item().parent_stable_id().end());
      xattr_progress_->OnEntryMoved(*entry, old_parents);
    }
  }
  OMBREL_LOG(FINE) << "On Change Notification received : " << change.ShortDebugString();
  if (change.has_swapped_stable_id_one() &&
      SoftAssert(change.has_swapped_stable_id_two(), "change.has_swapped_stable_id_two()")) {
    entry_cache_.SwapEntryIdsForStableIds(change.swapped_stable_id_one(),
                                          change.swapped_stable_id_two());
  }
  if (change.local_property_change_size() > 0 &&
      SoftAssert(change.has_stable_id(), "change.has_stable_id()") &&
      entry_cache_.FindByStableId(change.stable_id()) != nullptr && change_replayer_ != nullptr) {
    change_replayer_->OnItemChange(change);
  }
}

}  // namespace ombrel::fs

// Entry records and the entry cache.

#include "fs/core/stream/entry_cache.h"

#include <algorithm>
#include <utility>

#include "client/base/logging.h"
#include "client/common/item_util.h"

namespace ombrel::fs {

Entry::Entry(StableId stable_id, std::string name, StableId shared_plenko_stable_id,
             std::vector<EntryId> parents, int64_t version, EntryMetadata metadata, bool shared)
    : metadata(std::move(metadata)),
      stable_id(stable_id),
      shared_plenko_stable_id(shared_plenko_stable_id),
      name(std::move(name)),
      parents(std::move(parents)),
      version(version),
      shared(shared) {}

std::unique_ptr<Entry> CloneEntryRecord(const Entry& entry) { return entry.Clone(); }

void CopyEntryRecordBody(Entry* entry, const EntryMetadata& metadata) {
  const EntryId id = entry->metadata.id;
  entry->metadata = metadata;
  entry->metadata.id = id;
}

}  // namespace ombrel::fs

namespace ombrel::fs {
namespace {

constexpr int kLongestAncestorChain = 500;

bool IsMachineRoot(const plenko::ds::Item& item) {
  for (const std::string& feature : item.folder_features()) {
    if (feature == kMachineRoot) return true;
  }
  return false;
}

bool Contains(const std::vector<EntryId>& ids, EntryId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

void EntryCache::Put(std::unique_ptr<Entry> entry) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  const EntryId id = entry->metadata.id;
  const StableId stable_id = entry->stable_id;
  std::vector<EntryId> former_sets;
  if (auto old = entries_.find(id); old != entries_.end()) {
    former_sets = ChildSetsHolding(old->second.get());
    Unindex(*old->second, stable_id);
  }
  if (stable_id > 0) {
    stable_id_by_entry_id_[id] = stable_id;
    placeholders_.erase(stable_id);
    entry_id_by_stable_id_[stable_id] = id;
  } else {
    stable_id_by_entry_id_.erase(id);
  }
  if (entry->metadata.type == kFolder) {
    if (auto set = child_folders_.find(id); set != child_folders_.end()) {
      entry->metadata.link_count =
          static_cast<uint32_t>(set->second.size() + 1 + entry->parents.size());
    }
  }
  if (entry->shortcut_target_stable_id > 0) {
    shortcuts_by_target_[entry->shortcut_target_stable_id].insert(stable_id);
  }
  const bool folder = entry->metadata.type == kFolder;
  const std::vector<EntryId> parents = entry->parents;
  const std::vector<EntryId> sets = ChildSetsHolding(entry.get());
  entries_[id] = std::move(entry);

  // A folder that moved away or stopped being a visible folder no longer counts where it was.
  std::vector<EntryId> left;
  for (EntryId former : former_sets) {
    if (!Contains(sets, former)) left.push_back(former);
  }
  LeaveChildSets(id, left);
  if (!folder) return;
  JoinChildSets(id, sets);
  // A hidden folder leaves its parents' sets; their link counts follow.
  if (sets.empty()) LeaveChildSets(id, parents);
}

const Entry* EntryCache::FindByStableId(StableId id) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  auto it = entry_id_by_stable_id_.find(id);
  if (it == entry_id_by_stable_id_.end()) return nullptr;
  return FindByEntryId(it->second);
}

const Entry* EntryCache::FindByEntryId(EntryId id) const {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second.get();
}

void EntryCache::RemoveEntryForStableId(StableId stable_id) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  auto index = entry_id_by_stable_id_.find(stable_id);
  if (index == entry_id_by_stable_id_.end()) return;
  const EntryId id = index->second;
  auto record = entries_.find(id);
  if (record == entries_.end()) return;
  LeaveChildSets(id, record->second->parents);
  ForgetShortcut(*record->second);
  entries_.erase(record);
  stable_id_by_entry_id_.erase(id);
  entry_id_by_stable_id_.erase(index);
  OMBREL_LOG(FINE) << "Remove entry " << id << " for " << stable_id;
}

void EntryCache::SwapEntryIdsForStableIds(StableId a, StableId b) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  OMBREL_LOG(FINE) << "Swapping entry ids for stable ids: " << a << ", " << b;
  const Entry* entry_a = FindByStableId(a);
  const Entry* entry_b = FindByStableId(b);
  if (entry_a == nullptr || entry_b == nullptr) {
    OMBREL_LOG(ERROR) << "Could not swap entry IDs due to missing entry";
    return;
  }
  std::unique_ptr<Entry> copy_a = entry_a->Clone();
  std::unique_ptr<Entry> copy_b = entry_b->Clone();
  std::swap(copy_a->metadata.id, copy_b->metadata.id);
  const EntryId id_a = copy_b->metadata.id;
  const EntryId id_b = copy_a->metadata.id;
  Put(std::move(copy_a));
  Put(std::move(copy_b));
  // A swapped folder brought the link count of its former id; count the folders under its new one.
  for (EntryId id : {id_a, id_b}) {
    if (entries_[id]->metadata.type == kFolder) UpdateFolderLinkCount(id);
  }
}

void EntryCache::InsertPlaceholderEntryIdForStableId(StableId id, EntryId entry) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  placeholders_[id] = entry;
}

bool EntryCache::GetPlaceHolderEntryId(StableId id, EntryId* entry) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  *entry = EntryId();
  auto it = placeholders_.find(id);
  if (it == placeholders_.end()) return false;
  *entry = it->second;
  return true;
}

void EntryCache::UpdateFolderLinkCount(EntryId folder) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  auto it = entries_.find(folder);
  if (it == entries_.end()) return;
  Entry& entry = *it->second;
  entry.metadata.link_count =
      static_cast<uint32_t>(entry.parents.size() + child_folders_[folder].size() + 1);
}

std::vector<EntryId> EntryCache::GetParentEntryIds(const plenko::ds::Item& item) {
  if (IsTeamPlenkoRoot(item) || IsMachineRoot(item)) {
    const Entry* entry = FindByStableId(item.stable_id());
    return entry == nullptr ? std::vector<EntryId>() : entry->parents;
  }
  std::vector<EntryId> parents;
  for (StableId parent : item.parent_stable_id()) {
    EntryId placeholder;
    if (const Entry* entry = FindByStableId(parent)) {
      parents.push_back(entry->metadata.id);
    } else if (GetPlaceHolderEntryId(parent, &placeholder)) {
      parents.push_back(placeholder);
    }
  }
  return parents;
}

absl::flat_hash_set<StableId> EntryCache::GetShortcutsForTarget(StableId target) const {
  auto it = shortcuts_by_target_.find(target);
  return it == shortcuts_by_target_.end() ? absl::flat_hash_set<StableId>() : it->second;
}

std::vector<EntryId> EntryCache::ChildSetsHolding(const Entry* entry) {
  if (entry->metadata.type != kFolder || entry->hidden) return {};
  return entry->parents;
}

void EntryCache::LeaveChildSets(EntryId id, const std::vector<EntryId>& folders) {
  for (EntryId folder : folders) {
    if (child_folders_[folder].erase(id) > 0) UpdateFolderLinkCount(folder);
  }
}

void EntryCache::JoinChildSets(EntryId id, const std::vector<EntryId>& folders) {
  for (EntryId folder : folders) {
    child_folders_[folder].insert(id);
    UpdateFolderLinkCount(folder);
  }
}

void EntryCache::ForgetShortcut(const Entry& entry) {
  auto it = shortcuts_by_target_.find(entry.shortcut_target_stable_id);
  if (it == shortcuts_by_target_.end()) return;
  it->second.erase(entry.stable_id);
  if (it->second.empty()) shortcuts_by_target_.erase(it);
}

void EntryCache::Unindex(const Entry& old_entry, StableId new_stable_id) {
  const StableId old_stable_id = old_entry.stable_id;
  if (old_stable_id <= 0) return;
  if (old_stable_id != new_stable_id) {
    auto it = entry_id_by_stable_id_.find(old_stable_id);
    // The old item has moved to another entry id already (a swap in progress): it keeps its
    // indexes there.
    if (it == entry_id_by_stable_id_.end() || it->second != old_entry.metadata.id) return;
    entry_id_by_stable_id_.erase(it);
  }
  ForgetShortcut(old_entry);
}

bool IsEntryDescendantOf(EntryId entry, EntryId ancestor, const EntryCache& cache, int depth) {
  if (depth > kLongestAncestorChain) {
    OMBREL_LOG(ERROR) << "Cycle detected invlolving Entry " << entry;
    return false;
  }
  if (entry == ancestor) return true;
  const Entry* record = cache.FindByEntryId(entry);
  if (record == nullptr) return false;
  for (EntryId parent : record->parents) {
    if (IsEntryDescendantOf(parent, ancestor, cache, depth + 1)) return true;
  }
  return false;
}

}  // namespace ombrel::fs

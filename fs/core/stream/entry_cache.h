// The file system's in-memory picture of the mounted tree: records (Entry) of the items the kernel
// has seen, indexed by entry id and by stable id, with the ids reserved for items known only as
// parents so far, the folders each folder holds (for link counts) and the shortcuts of each
// target. The cache knows nothing of the sync library: it stores, indexes and removes records and
// keeps the indexes consistent with what it holds.
//
// Threading: used only on the thread that constructed it (the file system's message loop); a call
// from elsewhere is reported by the thread checker and then carried out. Nothing is locked.

#ifndef FS_CORE_STREAM_ENTRY_CACHE_H_
#define FS_CORE_STREAM_ENTRY_CACHE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "client/base/thread_checker.h"
#include "dataservice/proto/item.pb.h"
#include "fs/core/stream/entry_id.h"
#include "fs/core/stream/entry_metadata.h"

namespace ombrel::fs {

// One cached entry: the attributes served for it and what ties it to its item.
struct Entry {
  Entry() = default;
  Entry(StableId stable_id, std::string name, StableId shared_plenko_stable_id,
        std::vector<EntryId> parents, int64_t version, EntryMetadata metadata, bool shared);

  // Every field; records are otherwise handed around by pointer.
  std::unique_ptr<Entry> Clone() const { return std::make_unique<Entry>(*this); }

  // The record is the root of the shared store it lies in.
  bool IsSharedPlenkoRoot() const {
    return shared_plenko_stable_id > 0 && shared_plenko_stable_id == stable_id;
  }

  // Attributes served to the kernel; `metadata.id` is the record's entry id.
  EntryMetadata metadata;
  // The item's stable id; 0 for synthetic records, which are reachable by entry id only.
  StableId stable_id = 0;
  // The shared store the item lies in; 0 outside shared stores.
  StableId shared_plenko_stable_id = 0;
  // For a shortcut, its target's stable id; 0 otherwise.
  StableId shortcut_target_stable_id = 0;
  // The item's local title.
  std::string name;
  // Entry ids of the parent folders, in the order of the item's `parent_stable_id`.
  std::vector<EntryId> parents;
  // The item's "version-counter" property when the record was built.
  int64_t version = 1;
  // Not listed under its parents, and a hidden folder is not counted in their link counts.
  bool hidden = false;
  // The item is trashed here and not yet at the service.
  bool trashed_locally = false;
  bool shared = false;
  // Bloom filter (48 bits) of the names of the item's extended attributes; 0 when none.
  uint64_t xattr_name_filter = 0;
};

// A deep copy of `entry`.
std::unique_ptr<Entry> CloneEntryRecord(const Entry& entry);

// Overwrites every field of `entry->metadata` with those of `metadata`, except the entry id.
void CopyEntryRecordBody(Entry* entry, const EntryMetadata& metadata);

// Invariants kept by every operation:
// - A record with a stable id above 0 is found by its entry id and by its stable id, and no other
//   stable id leads to it.
// - A stable id never has a record and a placeholder at the same time.
// - The child-folder set of a folder holds exactly the visible folder records that list it among
//   their parents, and a folder record's link count is its parents + that set + 1 whenever the
//   cache last touched it.
// - The shortcut set of a target holds exactly the stable ids of the cached records that point to
//   it.
// Record pointers handed out stay valid until the record is replaced or removed.
class EntryCache {
 public:
  EntryCache() = default;
  EntryCache(const EntryCache&) = delete;
  EntryCache& operator=(const EntryCache&) = delete;

  // Stores `entry` under `entry->metadata.id`, destroying the record held there before. When the
  // item already has a record under another entry id, its stable id moves to the new record and
  // the old one stays reachable by entry id only: callers remove the old record first.
  void Put(std::unique_ptr<Entry> entry);
  const Entry* FindByStableId(StableId id);
  const Entry* FindByEntryId(EntryId id) const;
  // Removes the record of `id`; an unknown stable id changes nothing.
  void RemoveEntryForStableId(StableId id);
  // Exchanges the entry ids of the records of `a` and `b`; logged and ignored when either is
  // missing.
  void SwapEntryIdsForStableIds(StableId a, StableId b);
  // Reserves `entry` for an item known as a parent before its own record; overwrites an earlier
  // reservation.
  void InsertPlaceholderEntryIdForStableId(StableId id, EntryId entry);
  // Sets `*entry` to the reservation of `id` (0 when none) and answers whether there is one.
  bool GetPlaceHolderEntryId(StableId id, EntryId* entry);
  // Recomputes a folder record's link count; a folder without a record is left alone.
  void UpdateFolderLinkCount(EntryId folder);
  // The entry ids of `item`'s parents in its order, cached or reserved; parents with neither are
  // left out. A shared-store root or a machine root keeps the parents of its cached record, which
  // must exist.
  std::vector<EntryId> GetParentEntryIds(const plenko::ds::Item& item);
  // The stable ids of the cached shortcuts to `target`.
  absl::flat_hash_set<StableId> GetShortcutsForTarget(StableId target) const;

 private:
  // The folders whose child-folder sets hold `entry`: its parents when it is a visible folder.
  static std::vector<EntryId> ChildSetsHolding(const Entry* entry);
  void LeaveChildSets(EntryId id, const std::vector<EntryId>& folders);
  void JoinChildSets(EntryId id, const std::vector<EntryId>& folders);
  void ForgetShortcut(const Entry& entry);
  // The record to be replaced at `id`: its stable id, child-set memberships and shortcut entry
  // no longer hold once another record takes its place.
  void Unindex(const Entry& old_entry, StableId new_stable_id);

  absl::flat_hash_map<EntryId, std::unique_ptr<Entry>> entries_;
  absl::flat_hash_map<EntryId, StableId> stable_id_by_entry_id_;
  absl::flat_hash_map<StableId, EntryId> entry_id_by_stable_id_;
  absl::flat_hash_map<EntryId, absl::flat_hash_set<EntryId>> child_folders_;
  absl::flat_hash_map<StableId, EntryId> placeholders_;
  absl::flat_hash_map<StableId, absl::flat_hash_set<StableId>> shortcuts_by_target_;
  ThreadChecker thread_checker_;
};

// Whether `ancestor` is `entry` or one of its ancestors through the cached parents. Callers pass
// depth 0; a chain deeper than 500 levels counts as a cycle: logged, and false.
bool IsEntryDescendantOf(EntryId entry, EntryId ancestor, const EntryCache& cache, int depth);

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_ENTRY_CACHE_H_

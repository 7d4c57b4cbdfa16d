// The file system's in-memory picture of the mounted tree: records (Entry) of the items the kernel
// has seen, indexed by entry id and by stable id.

#ifndef FS_CORE_STREAM_ENTRY_CACHE_H_
#define FS_CORE_STREAM_ENTRY_CACHE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_ENTRY_CACHE_H_

// Metadata of synthetic folders and the listing adapter.

#include "fs/core/stream/entry_metadata.h"

namespace ombrel::fs {
namespace {

// One time for every synthetic folder of the process, so their times never move while mounted.
absl::Time VirtualFolderTime() {
  static const absl::Time time = absl::Now();
  return time;
}

bool IsWritableVirtualFolder(EntryId id) {
  return id == entry_id::kFSRoot || id == entry_id::kSharedPlenkos ||
         id == entry_id::kComputers || id == entry_id::kMyPlenko;
}

}  // namespace

EntryMetadata MakeVirtualFolderEntryMetadata(EntryId id) {
  EntryMetadata metadata;
  metadata.id = id;
  metadata.type = kFolder;
  metadata.link_count = 2;
  metadata.attr_mask = kAttrRead | kAttrExecute;
  metadata.writable = false;
  metadata.atime = metadata.mtime = metadata.ctime = metadata.crtime = VirtualFolderTime();
  if (IsWritableVirtualFolder(id)) {
    metadata.writable = true;
    metadata.attr_mask |= kAttrWrite;
  }
  return metadata;
}

DirEntriesCallback WrapItemDirEntryCallback(ItemDirEntriesCallback callback) {
  return [callback = std::move(callback)](plenko::ds::Status status,
                                          std::vector<DirEntry> entries) {
    ItemDirEntries pairs;
    pairs.reserve(entries.size());
    for (DirEntry& entry : entries) pairs.emplace_back(std::move(entry), nullptr);
    callback(status, std::move(pairs));
  };
}

}  // namespace ombrel::fs

// The synthetic folders of the volume (shared stores, machine roots, files by id, ...), which keep
// records of their own in the entry cache.
//
// Threading: the file system's message loop.

#ifndef FS_CORE_STREAM_VIRTUAL_FOLDERS_H_
#define FS_CORE_STREAM_VIRTUAL_FOLDERS_H_

#include <string>

#include "dataservice/proto/change.pb.h"
#include "fs/core/stream/client_id.h"
#include "fs/core/stream/entry_metadata.h"
#include <functional>

#include "dataservice/proto/change.pb.h"
#include "fs/core/stream/ombrel_fs.h"

namespace ombrel::fs {

class VirtualFolders {
 public:
  virtual ~VirtualFolders() = default;

  // A change of an item that one of the folders may show.
  virtual void OnItemChange(const plenko::ds::ItemChange& change) = 0;
  // Lists a synthetic folder; true when `folder` is one and `callback` was or will be answered.
  virtual bool MaybeLookupAll(const ClientId& client, EntryId folder,
                              ItemDirEntriesCallback callback) = 0;
  // Lets each local folder mirror append its entry to the listing of the volume root.
  virtual void AddLocalFolderMirrorEntries(ItemDirEntries* listing) = 0;
  // Adjusts the finished listing of any folder (removes entries the user should not see).
  virtual void AdjustListing(EntryId folder, ItemDirEntries* listing) = 0;
  // Whether the shortcut-targets folder knows `id` as a shortcut target.
  virtual bool IsShortcutTarget(StableId id) = 0;
  // Whether `entry` is one of the fixed top-level folders, and its display name (empty for any
  // other entry).
  virtual bool IsTopLevelVirtualFolder(EntryId entry) = 0;
  virtual std::string GetFolderName(EntryId entry) = 0;
  // The path of `id` through the folder that reaches items by id; false, leaving both out values
  // alone, when that folder does not exist.
  virtual bool GetRelativePath(StableId id, plenko::ds::Status* status, std::string* path) = 0;
  // A metadata update of `entry` that this component answers itself (through `callback`); false
  // when it leaves the update to the file system.
  // It takes the updates of entries that a local folder mirror owns.
  virtual bool MaybeUpdateMetadata(const ClientId& client, EntryId entry,
                                   const EntryMetadata& metadata,
                                   const OmbrelFS::MetadataFlagSet& flags,
                                   const std::function<void(plenko::ds::Status)>& callback) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_VIRTUAL_FOLDERS_H_

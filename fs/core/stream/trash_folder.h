// The volume's trash folder (entries 13 and 14), which shows items trashed on this machine.
//
// Threading: the file system's message loop.

#ifndef FS_CORE_STREAM_TRASH_FOLDER_H_
#define FS_CORE_STREAM_TRASH_FOLDER_H_

#include <string>

#include "dataservice/proto/change.pb.h"
#include "fs/core/stream/entry_metadata.h"

namespace ombrel::fs {

class TrashFolder {
 public:
  virtual ~TrashFolder() = default;

  // A change of an item made elsewhere.
  virtual void OnItemChange(const plenko::ds::ItemChange& change) = 0;
  // Lists the trash folder's own folders; true when `folder` is one of them and `callback` was or
  // will be answered.
  virtual bool MaybeLookupAll(EntryId folder, DirEntriesCallback callback) = 0;
  // Appends the trash folder's own entry to the listing of the volume root.
  virtual void AddRootEntry(ItemDirEntries* listing) = 0;
  // The volume-relative path of an item trashed here: the trash folder's own path joined with the
  // item's local title.
  virtual std::string GetPathForItem(const plenko::ds::Item& item) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_TRASH_FOLDER_H_

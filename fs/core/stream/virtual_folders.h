// The synthetic folders of the volume (shared stores, machine roots, files by id, ...), which keep
// records of their own in the entry cache.
//
// Threading: the file system's message loop.

#ifndef FS_CORE_STREAM_VIRTUAL_FOLDERS_H_
#define FS_CORE_STREAM_VIRTUAL_FOLDERS_H_

#include <functional>

#include "dataservice/proto/change.pb.h"
#include "fs/core/stream/ombrel_fs.h"

namespace ombrel::fs {

class VirtualFolders {
 public:
  virtual ~VirtualFolders() = default;

  // A change of an item that one of the folders may show.
  virtual void OnItemChange(const plenko::ds::ItemChange& change) = 0;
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

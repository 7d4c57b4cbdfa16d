// The synthetic folders of the volume (shared stores, machine roots, files by id, ...), which keep
// records of their own in the entry cache.
//
// Threading: the file system's message loop.

#ifndef FS_CORE_STREAM_VIRTUAL_FOLDERS_H_
#define FS_CORE_STREAM_VIRTUAL_FOLDERS_H_

#include "dataservice/proto/change.pb.h"

namespace ombrel::fs {

class VirtualFolders {
 public:
  virtual ~VirtualFolders() = default;

  // A change of an item that one of the folders may show.
  virtual void OnItemChange(const plenko::ds::ItemChange& change) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_VIRTUAL_FOLDERS_H_

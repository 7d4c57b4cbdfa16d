// The browser-extension integration's view of the file system: editor files it keeps pinned.
//
// Threading: the file system's message loop.

#ifndef FS_CORE_STREAM_RELAYO_MANAGER_H_
#define FS_CORE_STREAM_RELAYO_MANAGER_H_

#include "dataservice/proto/change.pb.h"

namespace ombrel::fs {

class RelayoManager {
 public:
  virtual ~RelayoManager() = default;

  // A change of an item, which may reset the pin state of editor files.
  virtual void NotifyItemChange(const plenko::ds::ItemChange& change) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_RELAYO_MANAGER_H_

// Upload and download progress of items, shown as extended attributes of their entries.
//
// Threading: the file system's message loop.

#ifndef FS_CORE_STREAM_XATTR_PROGRESS_H_
#define FS_CORE_STREAM_XATTR_PROGRESS_H_

#include <vector>

#include "fs/core/stream/entry_cache.h"
#include "fs/core/stream/entry_id.h"

namespace ombrel::fs {

class XattrProgress {
 public:
  virtual ~XattrProgress() = default;

  // The entry's item was deleted or trashed.
  virtual void OnEntryGone(const Entry& entry) = 0;
  // The entry's item moved (it had `old_parents`) or changed its name.
  virtual void OnEntryMoved(const Entry& entry, const std::vector<StableId>& old_parents) = 0;
  // Whether the latest transfer recorded for the item is a download.
  virtual bool IsItemDownloading(StableId id) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_XATTR_PROGRESS_H_

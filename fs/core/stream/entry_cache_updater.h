// Turns items into entry-cache records: what the components that find items (the folder query
// manager, the synthetic folders) call so that the kernel sees the items they found.
//
// Threading: the file system's message loop.

#ifndef FS_CORE_STREAM_ENTRY_CACHE_UPDATER_H_
#define FS_CORE_STREAM_ENTRY_CACHE_UPDATER_H_

#include "dataservice/proto/item.pb.h"
#include "fs/core/stream/entry_cache.h"

namespace ombrel::fs {

class EntryCacheUpdater {
 public:
  virtual ~EntryCacheUpdater() = default;

  // Builds or refreshes the record of `item` and answers it (valid until the record changes).
  // Without `force` an item stored in the same state as the record (equal version counter) keeps
  // the record; an older state always does.
  virtual const Entry* UpdateEntryForItem(const plenko::ds::Item& item, bool force) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_ENTRY_CACHE_UPDATER_H_

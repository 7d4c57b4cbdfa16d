// The folder query manager: makes sure the children of folders are in the local store before the
// file system answers from it, and refreshes folders that changed.
//
// Threading: the file system's message loop.

#ifndef FS_CORE_STREAM_QUERY_MANAGER_H_
#define FS_CORE_STREAM_QUERY_MANAGER_H_

#include <functional>

#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/status.pb.h"
#include "fs/core/stream/entry_id.h"

namespace ombrel::fs {

class QueryManager {
 public:
  virtual ~QueryManager() = default;

  // Forgets which folders were refreshed, so that each is queried again when next needed.
  virtual void ClearRefreshedFolders() = 0;
  // Queries the account's root item; `callback` hears the outcome once.
  virtual void MaybeQueryRootItem(StableId root,
                                  std::function<void(plenko::ds::Status)> callback) = 0;
  // Reacts to one change of an item.
  virtual void NotifyItemChange(const plenko::ds::ItemChange& change) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_QUERY_MANAGER_H_

// The folder query manager: makes sure the children of folders are in the local store before the
// file system answers from it, and refreshes folders that changed.
//
// Threading: the file system's message loop.

#ifndef FS_CORE_STREAM_QUERY_MANAGER_H_
#define FS_CORE_STREAM_QUERY_MANAGER_H_

#include <cstdint>
#include <functional>

#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"
#include "fs/core/stream/client_id.h"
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

  // Order of the queued folder queries: a higher number runs first.
  using Priority = int32_t;
  static constexpr Priority kPrefetchPriority = 3;
  static constexpr Priority kPinnedPrefetchPriority = 4;
  static constexpr Priority kUserPriority = 5;

  // Makes sure the children of `folder` are in the local store; `callback` hears the outcome once,
  // at once when they already are.
  virtual void MaybeQueryFolder(const ClientId& client, Priority priority, StableId folder,
                                std::function<void(plenko::ds::Status)> callback) = 0;
  // The same for a folder item at hand, without reading the local store.
  virtual void MaybeQueryFolderItem(const ClientId& client, Priority priority,
                                    const plenko::ds::Item& folder,
                                    std::function<void(plenko::ds::Status)> callback) = 0;
  // Schedules a refresh of the folder's children.
  virtual void RefreshFolderItemSoon(const ClientId& client, const plenko::ds::Item& folder) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_QUERY_MANAGER_H_

// Depth-first walks over the items of the local data source, by stable id. VisitDescendants is
// the general walk (the local store lists descendants with it and walks up over pinned ancestors
// with a children function that yields parents); VisitDescendantsForPinning hands every item that
// pinning a folder reaches to a visitor.
//
// A walk keeps a visited set: an id met again is passed over, and only a return to the starting
// id is reported, as CYCLE_DETECTED.
//
// Threading: synchronous, on the caller's thread; the data-source calls are the synchronous ones,
// so the walks run on the data source's worker.

#ifndef CLIENT_SYNC_LOCAL_STORE_WALKS_H_
#define CLIENT_SYNC_LOCAL_STORE_WALKS_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "client/common/local_data_source.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {
namespace sync {

using ChildrenFunction = std::function<plenko::ds::Status(int64_t, std::vector<int64_t>*)>;
using VisitFunction = std::function<plenko::ds::Status(int64_t)>;
// Lists already fetched by id; read before asking the children function, filled with every
// list fetched.
using ChildrenCache = absl::flat_hash_map<int64_t, std::vector<int64_t>>;

// Walks below `root`: each expanded id's children are visited in list order and then pushed, the
// last pushed expanded first; every id is expanded once. The root itself is never visited. The
// first status other than SUCCESS of either function ends the walk and is returned.
plenko::ds::Status VisitDescendants(int64_t root, const ChildrenFunction& children,
                                    const VisitFunction& visit, ChildrenCache* cache);

// Hands `visitor` every item below `root` that a pin reaches, read from `data_source`: each
// descendant that is not a shortcut, and for a shortcut its target file (shortcuts to folders,
// unresolved shortcuts and unreadable targets are passed over). A descendant that cannot be read
// ends the walk with the store's status. The visitor may change the item it gets.
plenko::ds::Status VisitDescendantsForPinning(
    LocalDataSource* data_source, const plenko::ds::Item& root,
    const std::function<plenko::ds::Status(plenko::ds::Item*)>& visitor);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_LOCAL_STORE_WALKS_H_

// The check whether the content cache holds the whole content of an item's current revision, as
// the engine answers it to the file system and the post-start-up work uses it.
//
// Threading: runs inside an execution context of the sync engine's pool (it waits for the content
// cache there); the registry and the cache are used on that pool's thread.

#ifndef CLIENT_SYNC_CONTENT_FULLY_CACHED_H_
#define CLIENT_SYNC_CONTENT_FULLY_CACHED_H_

#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ContentCache;
class ExecutionContext;

namespace sync {

class ContentContextCache;

// Sets `*fully_cached` true for an item without downloadable content and for an item whose open
// content context holds local changes; otherwise to whether the cache's bytes of the item's
// current revision, from offset 0 without a hole, reach that revision's size. The entry and size
// come from the open context when there is one, else from the item's recorded content entries of
// its head revision with a size above 0 (none: false). A cache that does not know the entry counts
// as holding nothing; any other failure of the cache is returned, with `*fully_cached` false.
plenko::ds::Status IsContentFullyCached(const plenko::ds::Item& item,
                                        const ContentContextCache& content_contexts,
                                        ContentCache* content_cache, bool* fully_cached,
                                        ExecutionContext* context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_CONTENT_FULLY_CACHED_H_

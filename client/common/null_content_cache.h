// A content cache that stores nothing, for a sync-library instance whose embedding application
// supplies no content or thumbnail cache of its own. Storing and reading content is refused,
// bookkeeping does nothing, and queries answer as for an empty cache whose entries are all
// evictable and never dirty.
//
// Threading: no state, no executors and no locks; every operation may be called on any thread, and
// every callback runs on the calling thread before the operation returns.

#ifndef CLIENT_COMMON_NULL_CONTENT_CACHE_H_
#define CLIENT_COMMON_NULL_CONTENT_CACHE_H_

#include <memory>

#include "client/common/content_cache.h"

namespace ombrel {

std::shared_ptr<ContentCache> CreateNullContentCache();

}  // namespace ombrel

#endif  // CLIENT_COMMON_NULL_CONTENT_CACHE_H_

// Content waiting to be uploaded must stay in the content cache until its upload has gone: each
// queued content upload holds one dirty count on its cache entry, which keeps the entry from being
// evicted. Dirty counts live in memory only, so every start of the sync engine rebuilds them from
// the operation queue as the database holds it, before eviction is switched on.
//
// The rebuild must not trust what the previous run believed it had committed: a commit whose last
// sync failed is reported failed (its rollback callbacks give the counts back) and may still be
// found complete by the database at the next open. Taking the counts from the loaded queue covers
// those uploads too.
//
// Threading: on the sync engine's thread, inside the init task's transaction.

#ifndef CLIENT_SYNC_UPLOAD_DIRTY_COUNTS_H_
#define CLIENT_SYNC_UPLOAD_DIRTY_COUNTS_H_

#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ContentCache;
class MetricsDelegate;

namespace sync {

class OperationQueue;
class TransactionCallbacks;

// Takes one dirty count on the cache entry of every content upload of `queue`, in queue order,
// and registers on `transaction` the give-back of each count for a rollback, so that a start-up
// run that is rolled back and tried again leaves exactly one count per upload. An upload without
// an entry id fails a check and is skipped. The first failure of the cache is returned (the counts
// taken before it are given back if the transaction rolls back).
plenko::ds::Status RestoreUploadDirtyCounts(const OperationQueue& queue, ContentCache* cache,
                                            TransactionCallbacks* transaction,
                                            MetricsDelegate* metrics_delegate);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_UPLOAD_DIRTY_COUNTS_H_

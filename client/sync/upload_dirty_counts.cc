#include "client/sync/upload_dirty_counts.h"

#include "client/common/content_cache.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/operation_queue.h"
#include "client/sync/sync_engine_check_codes.h"
#include "client/sync/transaction_callbacks.h"

namespace ombrel {
namespace sync {

plenko::ds::Status RestoreUploadDirtyCounts(const OperationQueue& queue, ContentCache* cache,
                                            TransactionCallbacks* transaction,
                                            MetricsDelegate* metrics_delegate) {
  for (const Operation& operation : queue) {
    if (!operation.has_content_upload() || !operation.content_upload().has_content_entry()) {
      continue;
    }
    // An id of 0 would end the process in the cache.
    if (!OMBREL_CHECK_WITH_CODE(metrics_delegate,
                                operation.content_upload().content_entry().id() > 0,
                                kCheckQueuedUploadHasEntryId)) {
      continue;
    }
    const int64_t entry_id = operation.content_upload().content_entry().id();
    const plenko::ds::Status status = cache->IncrementDirtyCount(entry_id);
    if (status != plenko::ds::SUCCESS) return status;
    transaction->AddOnRollback([cache, entry_id] { cache->DecrementDirtyCount(entry_id); });
  }
  return plenko::ds::SUCCESS;
}

}  // namespace sync
}  // namespace ombrel

// Applying one cloud change to the local store when it cannot be written blindly: the item still
// carries a local id that the service has now replaced, its shared store changed its id, or local
// operations for it wait in the operation queue. Queued local work wins over the cloud's state:
// the cloud item becomes the new base of the queued operations, the local changes are applied
// again on top of it, and the store keeps the result until the operations have been pushed. A
// cloud deletion wins over queued metadata work.
//
// Threading: runs in the merge task's execution context on the sync engine's thread, inside the
// merge's local-store transaction; every store call waits in that context. A failure leaves the
// in-memory queue changed: the caller rolls the transaction back and drops the queue with it.

#ifndef CLIENT_SYNC_MERGE_FLOW_H_
#define CLIENT_SYNC_MERGE_FLOW_H_

#include <cstdint>
#include <memory>

#include "client/proto/mutation.pb.h"
#include "client/proto/options.pb.h"
#include "client/sync/local_store.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContext;
class MetricsDelegate;

namespace sync {

class NotificationHelper;
class OperationQueue;

// How a queued update is applied again to a new cloud base.
struct MergeItemOptions {
  // A merge that would raise the item's number of parents drops the oldest ones.
  bool trim_parents = false;
  // The flow's code for the parent-merge metrics.
  int32_t origin = 0;
};

// The change carries an item whose id disagrees with the change: for a shared-store change named
// by its store alone (a `team_plenko_id` and an empty `item_id`), the item's `team_plenko_id`
// differs; otherwise the item's `id` differs from `item_id`. False without an item.
bool IsItemIdMismatch(const plenko::ds::ItemChange& change);

// Applies one cloud change whose `stable_id` is set (below 1: failed check, INVALID_STABLE_ID).
// Deletions erase the item's queued metadata operations and delete the stored item (an item that
// is not stored needs nothing). Other changes are rebased on the queued operations (MergeCloudItem)
// and stored; an optimistic create or a renamed shared store also moves the item's children to the
// new id. Change records of what was stored go to `notifications`; tombstones and items the store
// reports deleted are stored silently.
plenko::ds::Status RunMergeFlow(const options::InitializeOptions& options,
                                std::unique_ptr<plenko::ds::ItemChange> change,
                                OperationQueue* queue, NotificationHelper* notifications,
                                LocalStore* local_store, MetricsDelegate* metrics_delegate,
                                ExecutionContext* context);

// Rebases the item's queued metadata operations on `cloud_item` (which must carry a stable id)
// and answers in `out` the item to store: the cloud item when nothing but content uploads is
// queued, else the last queued operation's result with the cloud item's local-only properties and
// its cloud ids filled. A queued delete leaves `out` without a stable id: nothing is to be stored.
plenko::ds::Status MergeCloudItem(plenko::ds::Item cloud_item, const MergeItemOptions& options,
                                  OperationQueue* queue, LocalStore* local_store,
                                  plenko::ds::Item* out, MetricsDelegate* metrics_delegate,
                                  ExecutionContext* context);

// Deletes one item through the local store in `context`. A request naming a stable id reads the
// stored item first, so that an interrupted context is noticed before anything is deleted;
// INTERRUPTED then, else the delete's status.
plenko::ds::Status DeleteLocalItemSync(LocalStore* local_store,
                                       std::unique_ptr<MutateItemRequest> request,
                                       LocalStore::DeleteOptions options,
                                       ExecutionContext* context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_MERGE_FLOW_H_

// The "do-not-upload" bit of an update: an item that carries it lives on this machine only (no
// operation is queued for it and its cached content is kept out of eviction), and every item
// below a do-not-upload folder carries it too. An update sets or clears the bit on the item and its
// whole subtree, queueing the subtree's creates and content uploads again when it is cleared, and
// refuses to hide an item the cloud already holds.
//
// Threading: inside the commit flow's execution context on the sync thread, with the commit's
// transaction open; content-cache protection is taken now and given back through the transaction
// helper's callbacks. Every pointer is borrowed.

#ifndef CLIENT_SYNC_DO_NOT_UPLOAD_H_
#define CLIENT_SYNC_DO_NOT_UPLOAD_H_

#include "client/proto/mutation.pb.h"
#include "client/proto/operation.pb.h"
#include "client/proto/options.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ContentCache;
class ExecutionContext;
class MetricsDelegate;
class UploadTracker;
struct Platform;

namespace sync {

class LocalStore;
class OperationQueue;
class TransactionHelper;

// The services an update's do-not-upload handling works with. `upload_tracker` and
// `metrics_delegate` may be null.
struct DoNotUploadServices {
  const options::InitializeOptions* options = nullptr;
  Platform* platform = nullptr;
  LocalStore* local_store = nullptr;
  ContentCache* content_cache = nullptr;
  TransactionHelper* transaction_helper = nullptr;
  OperationQueue* operation_queue = nullptr;
  MetricsDelegate* metrics_delegate = nullptr;
  UploadTracker* upload_tracker = nullptr;
};

// Decides and applies the bit for the final item of an update (`operation->final_item()`, whose
// bit before the update was `was_do_not_upload`): a clear request, or with automatic computing an
// uploadable name outside do-not-upload folders, clears it (unless the item's upload is being
// cancelled); a set request, or with automatic computing a new place or name that calls for it,
// sets it. An item already uploaded that would have to be hidden by its new place is refused with
// CANT_MOVE_CLOUD_ITEM_INTO_DO_NOT_UPLOAD_FOLDER. Clearing it on an item the cloud holds makes the
// update send every field again (`request` gets the title back).
plenko::ds::Status UpdateDoNotUploadBit(const DoNotUploadServices& services,
                                        bool was_do_not_upload, MutateItemRequest* request,
                                        Operation* operation, ExecutionContext* context);

// Sets the bit on `item` and on every item below it: their queued operations are erased and their
// content entries protected from eviction (given back if the commit rolls back). The subtree is
// stored here; `item` is left to the caller to store.
plenko::ds::Status MaybeSetDoNotUploadBit(const DoNotUploadServices& services,
                                          plenko::ds::Item* item, ExecutionContext* context);

// Clears the bit on the final item of `operation` and on every live item below it, queueing a
// create for each local one and a content upload for each cached file; their content becomes
// evictable once the commit has gone through. The subtree is stored here; the final item is left
// to the caller to store.
plenko::ds::Status MaybeUnsetDoNotUploadBit(const DoNotUploadServices& services,
                                            MutateItemRequest* request, Operation* operation,
                                            ExecutionContext* context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_DO_NOT_UPLOAD_H_

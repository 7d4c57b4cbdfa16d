// Rules about queued operations, without state of their own: the kind of an operation, the
// consistency check every queued operation must pass, the filling of a mutate request for the
// service from a queued operation, and the decision whether a new local change is appended to the
// operation queue, folded into an operation that is still waiting, or cancels the item's queued
// work.
//
// Queued operations name items by stable ids only: `StripItemIdsFromOperation` takes the cloud ids
// out before an operation is queued, and `FillItemIdsFromStableIds` puts them back before it is
// sent.
//
// Threading: every function runs on the sync engine's thread that holds the queue and the local
// store, inside the caller's local-store transaction where one is named; nothing here locks.

#ifndef CLIENT_SYNC_OPERATION_UTIL_H_
#define CLIENT_SYNC_OPERATION_UTIL_H_

#include <cstdint>
#include <string>

#include "absl/container/flat_hash_set.h"
#include "absl/time/time.h"
#include "client/proto/mutation.pb.h"
#include "client/proto/operation.pb.h"
#include "client/sync/operation_queue.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ContentCache;
class ExecutionContext;
class MetricsDelegate;

namespace sync {

class LocalStore;
class TransactionCallbacks;

// The kind of a queued operation.
enum OpType : int {
  METADATA_CREATE_OR_COPY = 0,  // a final item and no initial item (a copy carries a source)
  METADATA_DELETE = 1,          // no final item
  METADATA_UPDATE = 2,          // both items
  CONTENT_UPDATE = 3,           // a content upload with a content entry; tested first
};

OpType GetOperationType(const Operation& operation);

// A metadata update whose two items have different sets of parent stable ids.
bool IsMoveOperation(const Operation& operation);

// Whether the operation is complete enough to be sent: items present with ids and stable ids that
// agree with the operation's, a MIME type on a create, one shortcut target. The first failing rule
// is logged at ERROR and reported as a failed check.
bool ValidateOperation(const Operation& operation, MetricsDelegate* metrics_delegate);

// Fills `request` for the service from `operation`, whose item ids must have been filled in. An
// invalid operation (ValidateOperation), and a copy that names no source, leave `request`
// untouched and give OPERATION_VALIDATION_ERROR. Only the item fields that the change modifies are
// sent.
plenko::ds::Status FillMutateRequestFromOperation(const Operation& operation,
                                                  MetricsDelegate* metrics_delegate,
                                                  MutateItemRequest* request);

// The invariant of every queued operation: an id, no repeated link, predecessors older and
// successors newer than itself, and, for an update, the same etag and version on both items. A
// failure is logged at ERROR with the operation (secrets redacted).
bool CheckOperationConsistency(const Operation& operation);

// Whether a metadata update changes the item's set of workspaces (a mere reordering does not).
bool OperationChangesDSSOnlyFields(const Operation& operation);

// Puts the cloud ids of every stable id the operation names back into it (item ids, parents,
// shared-store ids, workspaces, the copy source), asking the local store in `context`. When a
// stable id has no item id, every missing one is logged, the operation is left unchanged and
// ITEM_ID_LOOKUP_ERROR is returned; a failed lookup returns its status.
plenko::ds::Status FillItemIdsFromStableIds(LocalStore* local_store, Operation* operation,
                                            ExecutionContext* context);

// `added` receives the elements of `b` missing from `a`, `removed` those of `a` missing from `b`.
void SymmetricDifferenceOfStrings(const absl::flat_hash_set<std::string>& a,
                                  const absl::flat_hash_set<std::string>& b,
                                  absl::flat_hash_set<std::string>* added,
                                  absl::flat_hash_set<std::string>* removed);
void SymmetricDifferenceOfStableIds(const absl::flat_hash_set<int64_t>& a,
                                    const absl::flat_hash_set<int64_t>& b,
                                    absl::flat_hash_set<int64_t>* added,
                                    absl::flat_hash_set<int64_t>* removed);

// How a new local change may be folded into queued work.
struct MergeOperationOptions {
  // A queued create younger than this is cancelled, with everything queued for its item, by an
  // update that trashes the item. Zero or less turns the collapse off.
  absl::Duration create_trash_collapse_threshold = absl::ZeroDuration();
  // Lets an update merge into a queued folder operation although a later queued operation puts an
  // item into that folder.
  bool allow_merge_with_child_successors = false;
};

// Appends `operation` (already in queue form: stripped of item ids, without links) to `queue` or
// merges it into a waiting operation of its item:
// - creates and deletes are appended;
// - a content upload merges into the item's QUEUED upload of the same cache entry, or is appended
//   and takes a dirty count on the entry (given back when the transaction rolls back);
// - an update is appended, then either cancels the item's young queued create together with all
//   its queued work (when it trashes the item; `*deleted_item_from_operation_queue` becomes true)
//   or merges into the item's most recent QUEUED create or update, which is erased when it no
//   longer changes anything.
// Sets the operation's `last_local_modification_time`; an appended operation receives its id. None
// of the pointers is owned; `deleted_item_from_operation_queue` may be null (no collapse then).
plenko::ds::Status AppendOrMergeOperation(MergeOperationOptions options, Operation* operation,
                                          OperationQueue* queue, ContentCache* content_cache,
                                          TransactionCallbacks* transaction,
                                          MetricsDelegate* metrics_delegate,
                                          bool* deleted_item_from_operation_queue);

// Whether the operation appended last (an update that trashes its item) cancels its item's young
// queued create.
bool ShouldCollapseCreateAndTrashIntoNoOp(const MergeOperationOptions& options,
                                          const OperationQueue& queue,
                                          MetricsDelegate* metrics_delegate);

// Erases one queued operation; a content upload's dirty count is given back once the transaction
// commits.
void EraseOperation(OperationQueueIterator it, OperationQueue* queue, ContentCache* content_cache,
                    TransactionCallbacks* transaction);

// Whether the operation is about a folder and one of its successors puts an item into it.
bool HasChildSuccessor(const Operation& operation, const OperationQueue& queue,
                       MetricsDelegate* metrics_delegate);

// Removes cloud identifiers and local-only data from both items and the operation, leaving stable
// ids only.
void StripItemIdsFromOperation(Operation* operation);

// The item's state just before `operation` applies: the final item of the latest earlier queued
// operation of the item that is not a content upload, or `stored_item` when there is none or it
// is a delete.
void GetItemStateBeforeOperation(const Operation& operation, const plenko::ds::Item& stored_item,
                                 const OperationQueue& queue, plenko::ds::Item* item);

// Whether a QUEUED content upload of the item names this content-cache entry.
bool HasQueuedContentUpload(int64_t stable_id, int64_t content_cache_id,
                            const OperationQueue& queue);

// Inserts the stable id of every queued operation. The local store and context are not used.
plenko::ds::Status CollectQueuedStableIds(const OperationQueue& queue, LocalStore* local_store,
                                          absl::flat_hash_set<int64_t>* stable_ids,
                                          ExecutionContext* context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_OPERATION_UTIL_H_

// Applies one local mutation of an item to the sync-side local store and records the operation
// that will carry it to the service, both inside the caller's open local-store transaction: when
// `RunCommitFlow` answers SUCCESS the item's new state is stored and its operation is in the
// queue object; any other answer tells the caller to roll the transaction back, which undoes
// every write of the flow.
//
// Threading: runs inside an execution context on the sync thread, with the caller's transaction
// open in `transaction_helper` and the operation queue loaded. Every pointer is borrowed.

#ifndef CLIENT_SYNC_COMMIT_FLOW_H_
#define CLIENT_SYNC_COMMIT_FLOW_H_

#include <cstdint>
#include <memory>

#include "absl/container/flat_hash_set.h"
#include "client/proto/mutation.pb.h"
#include "client/proto/operation.pb.h"
#include "client/proto/options.pb.h"
#include "client/sync/sync_engine_task_factory.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ContentCache;
class ExecutionContext;
class MetricsDelegate;
class UploadTracker;
struct Platform;

namespace sync {

class ActivityDelegate;
class CommitFlowDelegate;
class ContentContextCache;
class LocalStore;
class NotificationHelper;
class OperationQueue;
class TransactionHelper;

// Failed-check codes of the commit flow (0x5E10Axxx). Never reuse or renumber.
enum CommitFlowCheckCode : uint32_t {
  kCheckCommitHasTransaction = 0x5E10A001,
  kCheckCommitHasRequest = 0x5E10A002,
  kCheckMergedStableIdCount = 0x5E10A003,
  kCheckCreateHasNoId = 0x5E10A004,
  kCheckCopyItemBuilt = 0x5E10A005,
  kCheckDeleteRequestType = 0x5E10A006,
  kCheckLocalChangeHasFinalItem = 0x5E10A007,
  kCheckNotDeletedFromQueueOnFailure = 0x5E10A008,
  kCheckCollapsedItemPresent = 0x5E10A009,
  kCheckHandledHasChanges = 0x5E10A00A,
  kCheckOperationHasStableId = 0x5E10A00B,
  kCheckQueuedStableIdMatches = 0x5E10A00C,
  kCheckCreateCounterAboveOne = 0x5E10A00D,
  kCheckCreateParentHasSharedStableId = 0x5E10A00E,
  kCheckNewSharedStoreOutsideSharedStore = 0x5E10A00F,
  kCheckCreateItemBuilt = 0x5E10A010,
  kCheckShortcutTargetHasMimeType = 0x5E10A011,
  kCheckMarkedChildWasUploadable = 0x5E10A014,
  kCheckMarkedChildIsDoNotUpload = 0x5E10A015,
  kCheckErasedOperationQueued = 0x5E10A016,
  kCheckReleasedChildWasDoNotUpload = 0x5E10A017,
  kCheckReleasedChildIsLocal = 0x5E10A018,
  kCheckReleasedChildIsUploadable = 0x5E10A019,
  kCheckReleasedContentHasDirtyCount = 0x5E10A01A,
};

// Runs the flow for `request`. `notification_helper`, `upload_tracker` and `delegate` may be
// null. On SUCCESS `response` holds the committed item; otherwise its content is undefined.
plenko::ds::Status RunCommitFlow(const options::InitializeOptions& options,
                                 std::unique_ptr<MutateItemRequest> request,
                                 TransactionHelper* transaction_helper,
                                 MetricsDelegate* metrics_delegate,
                                 ActivityDelegate* activity_delegate,
                                 NotificationHelper* notification_helper,
                                 CommitOptions commit_options, UploadTracker* upload_tracker,
                                 LocalStore* local_store, Platform* platform,
                                 ContentCache* content_cache,
                                 ContentContextCache* content_context_cache,
                                 CommitFlowDelegate* delegate, OperationQueue* operation_queue,
                                 plenko::ds::MutateItemResponse* response,
                                 ExecutionContext* context);

// Sets the local modification date of each folder to now. A folder that no longer exists is
// skipped; any other failure stops the walk and is returned.
plenko::ds::Status UpdateModificationTime(const absl::flat_hash_set<int64_t>& stable_ids,
                                          LocalStore* local_store, ExecutionContext* context);

// Fills the stable ids of the item's parents, shortcut target and workspaces from their item ids
// (ids the store does not know yet get new stable ids).
plenko::ds::Status MergeStableIdsIntoItem(plenko::ds::Item* item, LocalStore* local_store,
                                          ExecutionContext* context);

// Checks `new_operation` against the queued operations of its item (nothing may follow a delete,
// nothing may be created twice), then appends or merges its queue form. On SUCCESS
// `*deleted_item_from_operation_queue` tells whether the merge cancelled every operation of the
// item.
plenko::ds::Status InsertLocalOperation(MergeOperationOptions options,
                                        const Operation& new_operation,
                                        OperationQueue* operation_queue,
                                        ContentCache* content_cache,
                                        TransactionHelper* transaction_helper,
                                        MetricsDelegate* metrics_delegate,
                                        bool* deleted_item_from_operation_queue);

// An item whose queued operations all cancelled out: tells `delegate` (may be null), then stores
// the item trashed, never to be uploaded and to be deleted at the next start-up.
plenko::ds::Status ProcessItemDeletedFromOperationQueue(plenko::ds::Item item,
                                                        CommitFlowDelegate* delegate,
                                                        LocalStore* local_store,
                                                        ExecutionContext* context);

// When the item carries a local content modification date, hands it to the item's open content
// context once the transaction has committed.
void MaybeSetLastWriteTimeOnContentContext(const plenko::ds::Item& item,
                                           TransactionHelper* transaction_helper,
                                           ContentContextCache* content_context_cache);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_COMMIT_FLOW_H_

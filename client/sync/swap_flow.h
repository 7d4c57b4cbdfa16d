// Completes a save dance: an application wrote new content into a new file and gave it the name
// and folder of an original file that it had trashed or renamed away. The swap exchanges the two
// items' local state so that the original keeps its identity (stable id, cloud id, sharing,
// history) and takes the new file's place and content, while the new item takes the original's
// old name, place and content. When the original is a shortcut, the content side of the swap is
// done with the shortcut's target.
//
// Threading: runs in the commit flow's execution context on the sync engine's executor, inside the
// commit's open local-store transaction and with its operation queue loaded. Every change is made
// there, so a failure answered by any step lets the commit roll the whole transaction back. Every
// pointer is borrowed.

#ifndef CLIENT_SYNC_SWAP_FLOW_H_
#define CLIENT_SYNC_SWAP_FLOW_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/sync/operation_util.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ContentCache;
class ExecutionContext;
class MetricsDelegate;

namespace sync {

class ContentContextCache;
class LocalStore;
class OperationQueue;
class TransactionHelper;

// Failed-check codes of the swap flow. Never reuse or renumber.
enum SwapFlowCheckCode : uint32_t {
  kCheckSwapLoadedItemValid = 3866753843u,
  kCheckSwapLoadedItemNotFolder = 3735484489u,
  kCheckSwapShortcutHasTarget = 979801118u,
  kCheckSwapNewItemHasCacheId = 1772069817u,
  kCheckSwapOriginalContentHasCacheId = 380333398u,
  kCheckSwapPersistedItemValid = 3699313172u,
  kCheckSwapOriginalChangeStableId = 722925680u,
  kCheckSwapOneItemDeleted = 4099007532u,
  kCheckSwapNoQueuedUploadOfEntry = 2310152211u,
};

// Swaps the item `new_stable_id` (B) with the original `original_stable_id` (A), giving A the
// dance card's `title`. On SUCCESS both items (and A's shortcut target, when A is a shortcut) are
// stored, `changes` holds A's change and then B's (B's carries both swapped stable ids), their
// content uploads and metadata updates are queued, and `*deleted_item_stable_id` names the item
// whose queued operations cancelled out (unchanged when none did). `thumbnail_cache` and
// `content_context_cache` may be null.
plenko::ds::Status RunSwapFlow(int64_t new_stable_id, int64_t original_stable_id,
                               const std::string& title, TransactionHelper* transaction_helper,
                               MetricsDelegate* metrics_delegate, LocalStore* local_store,
                               MergeOperationOptions merge_options, ContentCache* content_cache,
                               ContentCache* thumbnail_cache,
                               ContentContextCache* content_context_cache, OperationQueue* queue,
                               std::vector<std::unique_ptr<plenko::ds::ItemChange>>* changes,
                               int64_t* deleted_item_stable_id, ExecutionContext* context);

// Gives the item a content-cache id when it has none (from the local counter) and, for an item
// known to the service whose entry names no revision, makes the entry name the item's head
// revision and size.
plenko::ds::Status EnsureContentEntry(plenko::ds::Item* item, LocalStore* local_store,
                                      ExecutionContext* context);

// Replaces the item's QUEUED content uploads by one upload of its current content entry.
// SWAP_FLOW_ERROR when the entry cannot be read.
plenko::ds::Status MaybeAddContentUpload(MergeOperationOptions merge_options,
                                         const plenko::ds::Item& item, ContentCache* content_cache,
                                         OperationQueue* queue,
                                         TransactionHelper* transaction_helper,
                                         MetricsDelegate* metrics_delegate);

// Queues the metadata change of `item` from its state before the swap, which `other` carries now,
// to its state after it. `*deleted` tells whether the queue cancelled the item's operations.
void QueueMetadataUpdate(MergeOperationOptions merge_options, const plenko::ds::Item& item,
                         const plenko::ds::Item& other, OperationQueue* queue,
                         ContentCache* content_cache, TransactionHelper* transaction_helper,
                         MetricsDelegate* metrics_delegate, bool* deleted);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_SWAP_FLOW_H_

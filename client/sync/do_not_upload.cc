// The do-not-upload handling of an update (see do_not_upload.h).

#include "client/sync/do_not_upload.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/match.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"
#include "client/common/upload_tracker.h"
#include "client/sync/commit_flow.h"
#include "client/sync/local_store.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_util.h"
#include "client/sync/transaction_helper.h"
#include "dataservice/util/redacted_text.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::Item;
using plenko::ds::Status;

constexpr char kDoNotUploadKey[] = "do-not-upload";
constexpr char kDoNotUploadFile[] = "commit_flow";

bool IsUnsyncedItemId(const std::string& id) { return absl::StartsWith(id, kLocalIdPrefix); }

bool IsCancelledUpload(const DoNotUploadServices& services, int64_t stable_id) {
  return services.upload_tracker != nullptr && services.upload_tracker->Contains(stable_id);
}

bool ShouldUpload(const DoNotUploadServices& services, const Item& item) {
  return services.platform->delegate->ShouldUploadItemWithTitle(item.title(), item.mime_type());
}

// The request's explicit word on the bit: its "do-not-upload" value when it sets one, false when
// it removes the property, nothing otherwise.
enum class RequestedBit { kNone, kSet, kClear };
RequestedBit GetRequestedBit(const MutateItemRequest& request) {
  for (const plenko::ds::LocalOnlyProperty& property : request.property_to_set()) {
    if (property.key() == kDoNotUploadKey) {
      return property.bool_value() ? RequestedBit::kSet : RequestedBit::kClear;
    }
  }
  for (const std::string& key : request.property_to_remove()) {
    if (key == kDoNotUploadKey) return RequestedBit::kClear;
  }
  return RequestedBit::kNone;
}

// Whether a parent of `item` (each loaded by item id; unknown ones skipped) is do-not-upload.
Status AnyParentIsDoNotUpload(const DoNotUploadServices& services, const Item& item,
                              ExecutionContext* context, bool* any) {
  *any = false;
  for (const std::string& parent_id : item.parent()) {
    std::unique_ptr<Item> parent;
    const Status status =
        CallSync(&LocalStore::GetItem, services.local_store, context, &parent, parent_id);
    if (status == plenko::ds::UNAVAILABLE_RESOURCE) continue;
    if (status != plenko::ds::SUCCESS) return status;
    if (IsDoNotUpload(*parent)) {
      *any = true;
      return plenko::ds::SUCCESS;
    }
  }
  return plenko::ds::SUCCESS;
}

bool HasQueuedCreate(const OperationQueue& queue, int64_t stable_id) {
  for (OperationQueueIterator it : queue.GetOperationsForStableId(stable_id)) {
    if (it->state() == Operation::QUEUED && GetOperationType(*it) == METADATA_CREATE_OR_COPY) {
      return true;
    }
  }
  return false;
}

// Whether an item that is not do-not-upload must become so with automatic computing: only one
// the cloud has never seen may be hidden; one it holds cannot follow a do-not-upload parent.
Status ShouldSetDoNotUpload(const DoNotUploadServices& services, const MutateItemRequest& request,
                            const Item& item, ExecutionContext* context, bool* set) {
  *set = false;
  bool parent_hidden = false;
  const Status status = AnyParentIsDoNotUpload(services, item, context, &parent_hidden);
  if (status != plenko::ds::SUCCESS) return status;
  if (ShouldUpload(services, item) && !parent_hidden) return plenko::ds::SUCCESS;
  if (HasQueuedCreate(*services.operation_queue, item.stable_id())) {
    *set = true;
    return plenko::ds::SUCCESS;
  }
  if (!parent_hidden) return plenko::ds::SUCCESS;
  OMBREL_LOG(ERROR) << "Can't move cloud item to do-not-upload folder, request: "
                    << plenko::ds::RedactedDebugString(request);
  return plenko::ds::CANT_MOVE_CLOUD_ITEM_INTO_DO_NOT_UPLOAD_FOLDER;
}

// Writes one item of a subtree whose bit changed; its local title stays as stored.
Status PersistSubtreeItem(const DoNotUploadServices& services, const Item& item,
                          const char* function, ExecutionContext* context) {
  LocalStore::PersistOptions options;
  options.file_name_uniqueness = true;
  options.result_of_local_operation = true;
  options.send_notifications = true;
  std::unique_ptr<Item> stored;
  return CallSync(&LocalStore::PersistItem, services.local_store, context, &stored, item, options,
                  Location{function, kDoNotUploadFile, 0});
}

// The stored items below `root`, each once, handed to `visit` in walk order.
Status ForEachDescendant(const DoNotUploadServices& services, const Item& root,
                         ExecutionContext* context,
                         const std::function<Status(Item*)>& visit) {
  std::vector<int64_t> descendants;
  Status status =
      CallSync(&LocalStore::GetDescendants, services.local_store, context, &descendants, root);
  if (status != plenko::ds::SUCCESS) return status;
  absl::flat_hash_set<int64_t> seen;
  for (int64_t stable_id : descendants) {
    if (!seen.insert(stable_id).second) continue;
    std::unique_ptr<Item> child;
    status = CallSync(&LocalStore::GetItemByStableId, services.local_store, context, &child,
                      stable_id);
    if (status != plenko::ds::SUCCESS) return status;
    status = visit(child.get());
    if (status != plenko::ds::SUCCESS) return status;
  }
  return plenko::ds::SUCCESS;
}

// Marks one item: its content is kept from eviction and its queued work is dropped.
Status MarkItemDoNotUpload(const DoNotUploadServices& services, Item* item) {
  SetBoolLocalOnlyProperty(kDoNotUploadKey, true, item);
  const int64_t content_id = GetContentCacheId(*item);
  if (content_id > 0) {
    ContentCache* cache = services.content_cache;
    const bool was_locked = cache->IsEntryLocked(content_id);
    const Status locked = cache->LockEntry(content_id);
    if (locked != plenko::ds::SUCCESS) return locked;
    if (!was_locked) {
      services.transaction_helper->AddOnRollback([cache, content_id] {
        cache->UnlockEntry(content_id);
      });
    }
  }
  const bool cancelling = IsCancelledUpload(services, item->stable_id());
  for (OperationQueueIterator it :
       services.operation_queue->GetOperationsForStableId(item->stable_id())) {
    if (!cancelling) {
      OMBREL_CHECK_WITH_CODE(services.metrics_delegate, it->state() == Operation::QUEUED,
                             kCheckErasedOperationQueued);
    }
    EraseOperation(it, services.operation_queue, services.content_cache,
                   services.transaction_helper);
  }
  return plenko::ds::SUCCESS;
}

// Queues one item for upload again: a create when the cloud does not hold it, and a content
// upload of its cached bytes.
Status QueueItemForUpload(const DoNotUploadServices& services, Item* item,
                          ExecutionContext* context) {
  Operation operation;
  operation.set_user_requested(true);
  operation.set_stable_id(item->stable_id());
  *operation.mutable_final_item() = *item;
  std::string cloud_id;
  Status status = CallSync(&LocalStore::GetMappedCloudId, services.local_store, context,
                           &cloud_id, item->stable_id());
  if (status == plenko::ds::SUCCESS) {
    operation.set_prefetched_id(cloud_id);
  } else if (status != plenko::ds::UNAVAILABLE_RESOURCE) {
    return status;
  }
  if (!item->has_id() || IsUnsyncedItemId(item->id())) {
    bool deleted = false;
    status = InsertLocalOperation(MergeOperationOptions(), operation, services.operation_queue,
                                  services.content_cache, services.transaction_helper,
                                  services.metrics_delegate, &deleted);
    if (status != plenko::ds::SUCCESS) return status;
  }
  ClearLocalOnlyProperty(kDoNotUploadKey, item);
  if (item->mime_type() == kFolderMimeType) return plenko::ds::SUCCESS;
  const int64_t content_id = GetContentCacheId(*item);
  if (content_id < 1) return plenko::ds::SUCCESS;
  ContentCache* cache = services.content_cache;
  bool has_entry = false;
  status = CallSync(&ContentCache::HasEntry, cache, context, &has_entry, content_id);
  if (status != plenko::ds::SUCCESS || !has_entry) return status;
  operation.clear_final_item();
  operation.mutable_content_upload()->set_title(GetLocalTitle(*item));
  operation.mutable_content_upload()->mutable_content_entry()->set_id(content_id);
  status = AppendOrMergeOperation(MergeOperationOptions(), &operation, services.operation_queue,
                                  cache, services.transaction_helper, services.metrics_delegate,
                                  nullptr);
  if (status != plenko::ds::SUCCESS) return status;
  // The queued upload holds the content now (its dirty count), so the lock can go.
  if (cache->SupportsDirtyCounts()) {
    OMBREL_CHECK_WITH_CODE(services.metrics_delegate, cache->HasDirtyCount(content_id),
                           kCheckReleasedContentHasDirtyCount);
  }
  services.transaction_helper->AddOnCommit([cache, content_id] { cache->UnlockEntry(content_id); });
  return plenko::ds::SUCCESS;
}

}  // namespace

Status UpdateDoNotUploadBit(const DoNotUploadServices& services, bool was_do_not_upload,
                            MutateItemRequest* request, Operation* operation,
                            ExecutionContext* context) {
  const Item& item = operation->final_item();
  const bool automatic = services.options->compute_do_not_upload_automatically();
  if (was_do_not_upload) {
    // The cancel of an upload keeps the item local until the cancel is over.
    if (IsCancelledUpload(services, item.stable_id())) return plenko::ds::SUCCESS;
    bool clear = false;
    if (automatic) {
      bool parent_hidden = false;
      const Status status = AnyParentIsDoNotUpload(services, item, context, &parent_hidden);
      if (status != plenko::ds::SUCCESS) return status;
      clear = ShouldUpload(services, item) && !parent_hidden;
    } else {
      clear = GetRequestedBit(*request) == RequestedBit::kClear;
    }
    if (!clear) return plenko::ds::SUCCESS;
    return MaybeUnsetDoNotUploadBit(services, request, operation, context);
  }
  bool set = GetRequestedBit(*request) == RequestedBit::kSet;
  if (!set && automatic) {
    const Status status = ShouldSetDoNotUpload(services, *request, item, context, &set);
    if (status != plenko::ds::SUCCESS) return status;
  }
  if (!set) return plenko::ds::SUCCESS;
  return MaybeSetDoNotUploadBit(services, operation->mutable_final_item(), context);
}

Status MaybeSetDoNotUploadBit(const DoNotUploadServices& services, Item* item,
                              ExecutionContext* context) {
  const Status status = MarkItemDoNotUpload(services, item);
  if (status != plenko::ds::SUCCESS) return status;
  return ForEachDescendant(services, *item, context, [&](Item* child) {
    OMBREL_CHECK_WITH_CODE(services.metrics_delegate, !IsDoNotUpload(*child),
                           kCheckMarkedChildWasUploadable);
    const Status marked = MarkItemDoNotUpload(services, child);
    if (marked != plenko::ds::SUCCESS) return marked;
    OMBREL_CHECK_WITH_CODE(services.metrics_delegate, IsDoNotUpload(*child),
                           kCheckMarkedChildIsDoNotUpload);
    return PersistSubtreeItem(services, *child, "MaybeSetDoNotUploadBit", context);
  });
}

Status MaybeUnsetDoNotUploadBit(const DoNotUploadServices& services, MutateItemRequest* request,
                                Operation* operation, ExecutionContext* context) {
  Item* item = operation->mutable_final_item();
  Status status = QueueItemForUpload(services, item, context);
  if (status != plenko::ds::SUCCESS) return status;
  status = ForEachDescendant(services, *item, context, [&](Item* child) {
    OMBREL_CHECK_WITH_CODE(services.metrics_delegate, IsDoNotUpload(*child),
                           kCheckReleasedChildWasDoNotUpload);
    OMBREL_CHECK_WITH_CODE(services.metrics_delegate, IsUnsyncedItemId(child->id()),
                           kCheckReleasedChildIsLocal);
    // Items the user removed stay local: their creates would only be cancelled again.
    if (child->is_tombstone() || child->trashed()) return plenko::ds::SUCCESS;
    const Status queued = QueueItemForUpload(services, child, context);
    if (queued != plenko::ds::SUCCESS) return queued;
    OMBREL_CHECK_WITH_CODE(services.metrics_delegate, !IsDoNotUpload(*child),
                           kCheckReleasedChildIsUploadable);
    return PersistSubtreeItem(services, *child, "MaybeUnsetDoNotUploadBit", context);
  });
  if (status != plenko::ds::SUCCESS) return status;
  if (!item->id().empty() && !IsUnsyncedItemId(item->id())) {
    // The cloud kept its copy while the item was local: send every field again.
    operation->set_update_all_metadata(true);
    request->set_title(item->title());
  }
  return plenko::ds::SUCCESS;
}

}  // namespace sync
}  // namespace ombrel

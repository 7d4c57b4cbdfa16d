// The swap flow (see swap_flow.h): load both items, exchange their identity-free state field by
// field, persist them and queue the cloud work that the exchange implies.

#include "client/sync/swap_flow.h"

#include <optional>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/proto/content.pb.h"
#include "client/proto/operation.pb.h"
#include "client/sync/content_context_cache.h"
#include "client/sync/local_store.h"
#include "client/sync/operation_queue.h"
#include "client/sync/transaction_helper.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::Item;
using plenko::ds::ItemChange;
using plenko::ds::Status;

// Fields that follow the item's place and name: exchanged between the new item and the original.
constexpr const char* kSwapPlaceFields[] = {
    "parent",      "parent_stable_id", "title",          "primary_sync_parent",
    "description", "trashed",          "explicitly_trashed", "team_plenko_id",
    "team_plenko_stable_id"};
// Fields that follow the content: exchanged between the new item and the original's content item.
constexpr const char* kSwapContentFields[] = {"mime_type", "md5_checksum", "modified_date_millis"};

// Exchanges the named fields of two items, presence included.
template <size_t N>
void SwapItemFields(const char* const (&names)[N], Item* a, Item* b) {
  const google::protobuf::Descriptor* descriptor = Item::descriptor();
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  for (const char* name : names) fields.push_back(descriptor->FindFieldByName(name));
  Item::GetReflection()->SwapFields(a, b, fields);
}

// Exchanges one local-only property: afterwards each item carries what the other carried, absence
// included.
void SwapLocalProperty(const std::string& key, Item* a, Item* b) {
  std::optional<plenko::ds::LocalOnlyProperty> from_a, from_b;
  if (const auto* property = FindLocalOnlyProperty(key, *a)) from_a = *property;
  if (const auto* property = FindLocalOnlyProperty(key, *b)) from_b = *property;
  ClearLocalOnlyProperty(key, a);
  ClearLocalOnlyProperty(key, b);
  if (from_b) *a->add_property() = *from_b;
  if (from_a) *b->add_property() = *from_a;
}

Status LoadSwapItem(int64_t stable_id, LocalStore* local_store, MetricsDelegate* metrics_delegate,
                    ExecutionContext* context, std::unique_ptr<Item>* item) {
  Status status = CallSync(&LocalStore::GetItemByStableId, local_store, context, item, stable_id);
  if (status != plenko::ds::SUCCESS) return status;
  OMBREL_CHECK_WITH_CODE(metrics_delegate, ValidateItem(**item, metrics_delegate),
                         kCheckSwapLoadedItemValid);
  OMBREL_CHECK_WITH_CODE(metrics_delegate, (*item)->mime_type() != kFolderMimeType,
                         kCheckSwapLoadedItemNotFolder);
  return plenko::ds::SUCCESS;
}

// The target of the shortcut `original`, which takes the content side of the swap.
Status LoadShortcutTarget(const Item& original, const Item& new_item, LocalStore* local_store,
                          MetricsDelegate* metrics_delegate, ExecutionContext* context,
                          std::unique_ptr<Item>* target) {
  if (new_item.mime_type() == kShortcutMimeType) return plenko::ds::UNSUPPORTED;
  if (!original.shortcut_details().has_target_stable_id()) {
    OMBREL_LOG(ERROR) << "Shortcut item is missing target stable ID";
    OMBREL_CHECK_WITH_CODE(metrics_delegate, false, kCheckSwapShortcutHasTarget);
    return plenko::ds::UNAVAILABLE_RESOURCE;
  }
  Status status = CallSync(&LocalStore::GetItemByStableId, local_store, context, target,
                           original.shortcut_details().target_stable_id());
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Could not get shortcut target item from local store with error: "
                      << "Status::" << plenko::ds::Status_Name(status);
    return status;
  }
  if (!CanModifyContent(**target)) {
    OMBREL_LOG(ERROR) << "Shortcut target item is not writable.";
    return plenko::ds::PERMISSION_DENIED;
  }
  return plenko::ds::SUCCESS;
}

// Exchanges the state of B (new item), A (original) and C (A's content item, A itself or A's
// shortcut target); `title` is what A is to be called.
void ExchangeSwapState(const std::string& title, ContentCache* thumbnail_cache, Item* b, Item* a,
                       Item* c) {
  b->set_title(title);
  SwapItemFields(kSwapPlaceFields, b, a);
  SwapItemFields(kSwapContentFields, b, c);
  SetSwapStableId(b->stable_id(), c);
  SetSwapStableId(c->stable_id(), b);
  SwapLocalContentSize(b, c);
  SwapContentEntries(b, c);
  SwapLocalContentModifiedDate(b, c);
  // Both items' thumbnails show the content they no longer hold.
  absl::flat_hash_set<int64_t> thumbnail_ids;
  LoadThumbnailCacheIds(*b, &thumbnail_ids);
  LoadThumbnailCacheIds(*c, &thumbnail_ids);
  if (thumbnail_cache != nullptr) thumbnail_cache->ScheduleDeleteWithCallbacks(thumbnail_ids, {});
  SwapLocalProperty("local-title", b, a);
  SwapLocalProperty("modified-date", b, c);
  SwapLocalProperty("dirty-handle", b, c);
}

Status PersistSwappedItem(Item* item, bool validate, LocalStore* local_store,
                          MetricsDelegate* metrics_delegate, ExecutionContext* context) {
  if (validate) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate, ValidateItem(*item, metrics_delegate),
                           kCheckSwapPersistedItemValid);
  }
  LocalStore::PersistOptions options;
  options.file_name_uniqueness = true;
  options.skip_local_title_check = true;
  std::unique_ptr<Item> stored;
  Status status = CallSync(&LocalStore::PersistItem, local_store, context, &stored, *item,
                           options, Location{"PersistItems", "swap_flow", 0});
  if (status == plenko::ds::SUCCESS && stored != nullptr) *item = *stored;
  return status;
}

std::unique_ptr<ItemChange> MakeSwapChange(const Item& item) {
  auto change = std::make_unique<ItemChange>();
  change->set_item_id(item.id());
  change->set_stable_id(item.stable_id());
  *change->mutable_item() = item;
  return change;
}

// An item that will be deleted at start-up or is kept local gets no cloud work.
bool IsEligibleForSwapUpload(const Item& item) {
  return !HasLocalOnlyProperty("delete-item-on-startup", item) && !IsDoNotUpload(item);
}

struct SwapItems {
  Item* new_item;
  Item* original;
  Item* content_item;
};

Status UpdateSwapOperationQueue(const SwapItems& items, MergeOperationOptions merge_options,
                                ContentCache* content_cache,
                                ContentContextCache* content_context_cache, OperationQueue* queue,
                                TransactionHelper* transaction_helper,
                                MetricsDelegate* metrics_delegate,
                                int64_t* deleted_item_stable_id) {
  const bool new_eligible = IsEligibleForSwapUpload(*items.new_item);
  const bool content_eligible = IsEligibleForSwapUpload(*items.content_item);
  for (const auto& [eligible, item] : {std::pair{new_eligible, items.new_item},
                                       std::pair{content_eligible, items.content_item}}) {
    if (!eligible) continue;
    Status status = MaybeAddContentUpload(merge_options, *item, content_cache, queue,
                                          transaction_helper, metrics_delegate);
    if (status != plenko::ds::SUCCESS) return status;
  }
  bool deleted_set = false;
  if (new_eligible) {
    bool deleted = false;
    QueueMetadataUpdate(merge_options, *items.new_item, *items.original, queue, content_cache,
                        transaction_helper, metrics_delegate, &deleted);
    if (deleted) {
      *deleted_item_stable_id = items.new_item->stable_id();
      deleted_set = true;
    }
  }
  if (IsEligibleForSwapUpload(*items.original)) {
    bool deleted = false;
    QueueMetadataUpdate(merge_options, *items.original, *items.new_item, queue, content_cache,
                        transaction_helper, metrics_delegate, &deleted);
    if (deleted) {
      OMBREL_CHECK_WITH_CODE(metrics_delegate, !deleted_set, kCheckSwapOneItemDeleted);
      *deleted_item_stable_id = items.original->stable_id();
    }
  }
  if (content_context_cache != nullptr) {
    content_context_cache->SwapStableIds(items.new_item->stable_id(),
                                         items.content_item->stable_id());
  }
  return plenko::ds::SUCCESS;
}

}  // namespace

Status EnsureContentEntry(Item* item, LocalStore* local_store, ExecutionContext* context) {
  if (!HasContentCacheId(*item)) {
    int64_t id = 0;
    Status status = CallSync(&LocalStore::IncrementLocalCounterByDelta, local_store, context, &id,
                             int64_t{1});
    if (status != plenko::ds::SUCCESS) return status;
    status = SetContentCacheId(id, item);
    if (status != plenko::ds::SUCCESS) return status;
  }
  if (HasContentRevisionId(*item) || !item->has_id()) return plenko::ds::SUCCESS;
  Status status = SetContentRevision(item->id(), item->head_revision_id(), item);
  if (status != plenko::ds::SUCCESS) return status;
  return SetContentRevisionSize(item->file_size(), item);
}

Status MaybeAddContentUpload(MergeOperationOptions merge_options, const Item& item,
                             ContentCache* content_cache, OperationQueue* queue,
                             TransactionHelper* transaction_helper,
                             MetricsDelegate* metrics_delegate) {
  LocalContentEntry entry;
  if (LoadContentEntry(item, &entry) != plenko::ds::SUCCESS) return plenko::ds::SWAP_FLOW_ERROR;
  if (HasQueuedContentUpload(item.stable_id(), entry.id(), *queue)) {
    OMBREL_LOG(ERROR)
        << "Post-swap item already has a queued content upload for the active content entry.";
    OMBREL_CHECK_WITH_CODE(metrics_delegate, false, kCheckSwapNoQueuedUploadOfEntry);
  }
  for (OperationQueueIterator it : queue->GetOperationsForStableId(item.stable_id())) {
    if (it->state() == Operation::QUEUED && GetOperationType(*it) == CONTENT_UPDATE) {
      EraseOperation(it, queue, content_cache, transaction_helper);
    }
  }
  Operation operation;
  operation.set_stable_id(item.stable_id());
  operation.set_user_requested(true);
  operation.mutable_content_upload()->set_title(GetLocalTitle(item));
  *operation.mutable_content_upload()->mutable_content_entry() = entry;
  return AppendOrMergeOperation(merge_options, &operation, queue, content_cache,
                                transaction_helper, metrics_delegate, nullptr);
}

void QueueMetadataUpdate(MergeOperationOptions merge_options, const Item& item, const Item& other,
                         OperationQueue* queue, ContentCache* content_cache,
                         TransactionHelper* transaction_helper, MetricsDelegate* metrics_delegate,
                         bool* deleted) {
  Operation operation;
  operation.set_stable_id(item.stable_id());
  operation.set_user_requested(true);
  *operation.mutable_final_item() = item;
  Item* initial = operation.mutable_initial_item();
  *initial = other;
  initial->set_stable_id(item.stable_id());
  if (item.has_etag()) {
    initial->set_etag(item.etag());
  } else {
    initial->clear_etag();
  }
  if (item.has_version()) {
    initial->set_version(item.version());
  } else {
    initial->clear_version();
  }
  StripItemIdsFromOperation(&operation);
  // The swap stands whatever the queue makes of the update; only a collapse is reported.
  AppendOrMergeOperation(merge_options, &operation, queue, content_cache, transaction_helper,
                         metrics_delegate, deleted);
}

Status RunSwapFlow(int64_t new_stable_id, int64_t original_stable_id, const std::string& title,
                   TransactionHelper* transaction_helper, MetricsDelegate* metrics_delegate,
                   LocalStore* local_store, MergeOperationOptions merge_options,
                   ContentCache* content_cache, ContentCache* thumbnail_cache,
                   ContentContextCache* content_context_cache, OperationQueue* queue,
                   std::vector<std::unique_ptr<ItemChange>>* changes,
                   int64_t* deleted_item_stable_id, ExecutionContext* context) {
  std::unique_ptr<Item> new_item, original, target;
  Status status = LoadSwapItem(new_stable_id, local_store, metrics_delegate, context, &new_item);
  if (status != plenko::ds::SUCCESS) return status;
  status = LoadSwapItem(original_stable_id, local_store, metrics_delegate, context, &original);
  if (status != plenko::ds::SUCCESS) return status;
  if (original->mime_type() == kShortcutMimeType) {
    status = LoadShortcutTarget(*original, *new_item, local_store, metrics_delegate, context,
                                &target);
    if (status != plenko::ds::SUCCESS) return status;
  }
  Item* content_item = target != nullptr ? target.get() : original.get();
  OMBREL_LOG(FINE) << "SwapFlow pre-swap new item: " << new_item->ShortDebugString();
  OMBREL_LOG(FINE) << "SwapFlow pre-swap original item: " << original->ShortDebugString();
  OMBREL_LOG(FINE) << "SwapFlow pre-swap original content item: "
                   << content_item->ShortDebugString();
  for (Item* item : {new_item.get(), content_item}) {
    status = EnsureContentEntry(item, local_store, context);
    if (status != plenko::ds::SUCCESS) return status;
  }

  ExchangeSwapState(title, thumbnail_cache, new_item.get(), original.get(), content_item);
  OMBREL_CHECK_WITH_CODE(metrics_delegate, HasContentCacheId(*new_item),
                         kCheckSwapNewItemHasCacheId);
  OMBREL_CHECK_WITH_CODE(metrics_delegate, HasContentCacheId(*content_item),
                         kCheckSwapOriginalContentHasCacheId);

  for (Item* item : {original.get(), new_item.get()}) {
    status = PersistSwappedItem(item, true, local_store, metrics_delegate, context);
    if (status != plenko::ds::SUCCESS) return status;
  }
  if (target != nullptr) {
    status = PersistSwappedItem(target.get(), false, local_store, metrics_delegate, context);
    if (status != plenko::ds::SUCCESS) return status;
  }

  changes->push_back(MakeSwapChange(*original));
  OMBREL_CHECK_WITH_CODE(metrics_delegate,
                         changes->back()->stable_id() == original->stable_id() &&
                             original->stable_id() == original_stable_id,
                         kCheckSwapOriginalChangeStableId);
  changes->push_back(MakeSwapChange(*new_item));
  changes->back()->set_swapped_stable_id_one(new_item->stable_id());
  changes->back()->set_swapped_stable_id_two(original->stable_id());
  OMBREL_LOG(FINE) << "SwapFlow post-swap original item: " << original->ShortDebugString();
  OMBREL_LOG(FINE) << "SwapFlow post-swap new item: " << new_item->ShortDebugString();

  return UpdateSwapOperationQueue({new_item.get(), original.get(), content_item}, merge_options,
                                  content_cache, content_context_cache, queue, transaction_helper,
                                  metrics_delegate, deleted_item_stable_id);
}

}  // namespace sync
}  // namespace ombrel

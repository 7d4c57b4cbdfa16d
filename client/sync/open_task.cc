#include "client/sync/open_task.h"

#include <optional>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/sync_engine_client.h"
#include "client/sync/client_notification_target.h"
#include "client/sync/content_context_cache.h"
#include "client/sync/local_store.h"
#include "client/sync/notification_helper.h"
#include "client/sync/transaction_helper.h"
#include "dataservice/util/redacted_text.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::Item;
using plenko::ds::Status;

// Codes of the open task's failed checks; never reuse or renumber one.
enum OpenTaskCheckCode : uint32_t {
  kCheckOpenModeIsRead = 0x5E160101,
  kCheckSwapEntryHasId = 0x5E160102,
  kCheckSwapEntryHasRevision = 0x5E160103,
  kCheckInactiveEntryHasItemId = 0x5E160104,
  kCheckPrefetchEntryHasRevision = 0x5E160105,
  kCheckSwapReadEntryHasId = 0x5E160106,
  kCheckPromotedEntryHasId = 0x5E160107,
  kCheckPromotedEntryListed = 0x5E160108,
  kCheckPromotedEntryHasRevision = 0x5E160109,
  kCheckPersistItemHasEditable = 0x5E16010A,
  kCheckPersistEntryHasRevision = 0x5E16010B,
  kCheckPersistEntryHasItemId = 0x5E16010C,
  kCheckPersistEntrySize = 0x5E16010D,
  kCheckContextEntryHasId = 0x5E16010E,
};

constexpr size_t kMaxExtensionLength = 9;

// The first inactive entry of the item's head revision.
std::optional<LocalContentEntry> FindInactiveContentEntryMatchingHeadRevision(const Item& item) {
  for (LocalContentEntry& entry : LoadLocalContentEntryList(item)) {
    if (entry.revision_id() == item.head_revision_id()) return std::move(entry);
  }
  return std::nullopt;
}

bool InSharedStore(const Item& item) {
  const bool in_store = item.team_plenko_stable_id() > 0 || !item.team_plenko_id().empty();
  return in_store && !IsTeamPlenkoRoot(item);
}

// A size query on the cache in which an unknown entry counts as empty.
template <typename Method>
Status QueryEntryBytes(Method method, ContentCache* cache, int64_t id, int64_t* bytes,
                       ExecutionContext* context) {
  const Status status = CallSync(method, cache, context, bytes, id);
  if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
    *bytes = 0;
    return plenko::ds::SUCCESS;
  }
  return status;
}

class OpenTaskImpl : public SyncEngineTask {
 public:
  OpenTaskImpl(TypeId type, OpenMode mode, int64_t stable_id, const LocalContentEntry& entry,
               TaskContext* context)
      : type_(std::move(type)),
        open_mode_(mode),
        stable_id_(stable_id),
        content_entry_for_swap_(entry),
        context_(context) {}

  void Run(Completion completion) override;
  const TypeId& GetTypeId() const override { return type_; }

 private:
  // The outcome of the body: the status and, on SUCCESS, the new context.
  struct Outcome {
    Status status = plenko::ds::SUCCESS;
    std::shared_ptr<ContentContextImpl> context;
  };

  void RunBody(ExecutionContext* execution_context, Completion completion);
  void Complete(Outcome outcome, const Completion& completion);

  Status RunInternal(ExecutionContext* ec, std::shared_ptr<ContentContextImpl>* out);
  Status OpenForSwap(ExecutionContext* ec, const Item& item,
                     std::shared_ptr<ContentContextImpl>* out);
  Status OpenForPrefetch(ExecutionContext* ec, Item* item,
                         std::shared_ptr<ContentContextImpl>* out);
  Status OpenForRead(ExecutionContext* ec, Item* item, std::shared_ptr<ContentContextImpl>* out);
  // Makes the inactive entry of the head revision the item's current one; `*promoted` tells
  // whether there was one.
  Status MaybePromoteInactiveContentEntry(Item* item, LocalContentEntry* entry, bool* promoted);
  // After an unclean stop, corrects the recorded local size from the cache's size of the entry.
  Status RepairDirtyHandle(ExecutionContext* ec, const LocalContentEntry& entry, Item* item,
                           bool* changed);
  // Gives `entry` a new content-cache id, then persists the item and creates the context.
  Status AssignNewEntryId(ExecutionContext* ec, LocalContentEntry* entry, Item* item,
                          std::shared_ptr<ContentContextImpl>* out);
  Status PersistAndCreate(ExecutionContext* ec, const LocalContentEntry& entry, const Item& item,
                          std::shared_ptr<ContentContextImpl>* out);
  Status PersistUpdatedItem(ExecutionContext* ec, const LocalContentEntry& entry,
                            const Item& item);
  Status CreateContentContext(ExecutionContext* ec, const LocalContentEntry& entry,
                              const Item& item, std::shared_ptr<ContentContextImpl>* out);
  Status PinIfPinned(const Item& item, int64_t entry_id);

  MetricsDelegate* metrics() const { return context_->metrics_delegate; }
  ContentCache* cache() const { return context_->content_cache; }

  const TypeId type_;
  const OpenMode open_mode_;
  const int64_t stable_id_;
  const LocalContentEntry content_entry_for_swap_;
  TaskContext* const context_;
  // The transaction of the running body; its rollback undoes the open's dirty count.
  TransactionHelper* transaction_ = nullptr;
};

void OpenTaskImpl::Run(Completion completion) {
  if (open_mode_ == OPEN_FOR_READ) {
    std::shared_ptr<ContentContextImpl> open = context_->content_contexts->Acquire(stable_id_);
    if (open != nullptr) {
      Result result(plenko::ds::SUCCESS);
      result.content_context = std::move(open);
      completion(std::move(result));
      return;
    }
  }
  context_->pool->Run(Location{"Run", "open_task", 304},
                      [this, completion = std::move(completion)](ExecutionContext* ec) {
                        RunBody(ec, completion);
                      });
}

void OpenTaskImpl::RunBody(ExecutionContext* execution_context, Completion completion) {
  ClientNotificationTarget target(context_->client);
  NotificationHelper notifications(&target);
  TransactionHelper transaction(context_->local_store);
  transaction_ = &transaction;
  auto outcome = std::make_shared<Outcome>();
  outcome->status = transaction.RunInTransaction(
      &notifications, execution_context,
      [this, outcome](ExecutionContext* ec) { return RunInternal(ec, &outcome->context); });
  transaction_ = nullptr;
  auto complete = [this, outcome, completion = std::move(completion)] {
    Complete(std::move(*outcome), completion);
  };
  // An interrupted context is being destroyed by its pool, which drops what was to run after
  // leaving: the answer then goes through the executor.
  if (outcome->status == plenko::ds::INTERRUPTED) {
    context_->executor->PostTask(Location{"RunBody", "open_task", 0}, std::move(complete));
    return;
  }
  execution_context->CallAfterLeaving(std::move(complete));
}

void OpenTaskImpl::Complete(Outcome outcome, const Completion& completion) {
  Result result(outcome.status);
  if (outcome.status == plenko::ds::SUCCESS) {
    OMBREL_LOG(FINE) << "OpenTask successful for file with StableId : " << stable_id_
                     << " mapping to content cache id : " << outcome.context->content_cache_id;
    if (open_mode_ == OPEN_FOR_READ) context_->content_contexts->Register(outcome.context);
    result.content_context = std::move(outcome.context);
  }
  completion(std::move(result));
}

Status OpenTaskImpl::RunInternal(ExecutionContext* ec, std::shared_ptr<ContentContextImpl>* out) {
  std::unique_ptr<Item> item;
  const Status status =
      CallSync(&LocalStore::GetItemByStableId, context_->local_store, ec, &item, stable_id_);
  if (status != plenko::ds::SUCCESS) return status;
  if (IsHostedDocument(*item) || item->mime_type() == kFolderMimeType) {
    return plenko::ds::UNSUPPORTED;
  }
  if (!IsContentDownloadable(*item)) return plenko::ds::UNAVAILABLE_RESOURCE;
  switch (open_mode_) {
    case OPEN_FOR_SWAP:
      return OpenForSwap(ec, *item, out);
    case OPEN_FOR_PREFETCH:
      return OpenForPrefetch(ec, item.get(), out);
    default:
      OMBREL_CHECK_WITH_CODE(metrics(), open_mode_ == OpenMode::OPEN_FOR_READ,
                             kCheckOpenModeIsRead);
      return OpenForRead(ec, item.get(), out);
  }
}

Status OpenTaskImpl::OpenForSwap(ExecutionContext* ec, const Item& item,
                                 std::shared_ptr<ContentContextImpl>* out) {
  if (!HasSwapStableId(item)) return plenko::ds::PRECONDITION_FAILED;
  OMBREL_CHECK_WITH_CODE(metrics(), content_entry_for_swap_.id() > 0, kCheckSwapEntryHasId);
  OMBREL_CHECK_WITH_CODE(metrics(), content_entry_for_swap_.has_revision_id(),
                         kCheckSwapEntryHasRevision);
  return CreateContentContext(ec, content_entry_for_swap_, item, out);
}

Status OpenTaskImpl::OpenForPrefetch(ExecutionContext* ec, Item* item,
                                     std::shared_ptr<ContentContextImpl>* out) {
  if (!item->has_head_revision_id() || HasLocalContentSize(*item) || HasSwapStableId(*item)) {
    return plenko::ds::FILE_EXISTS;
  }
  if (std::optional<LocalContentEntry> inactive =
          FindInactiveContentEntryMatchingHeadRevision(*item)) {
    OMBREL_CHECK_WITH_CODE(metrics(), inactive->has_item_id(), kCheckInactiveEntryHasItemId);
    OMBREL_CHECK_WITH_CODE(metrics(), inactive->has_revision_id(),
                           kCheckPrefetchEntryHasRevision);
    const Status status = PinIfPinned(*item, inactive->id());
    if (status != plenko::ds::SUCCESS) return status;
    return CreateContentContext(ec, *inactive, *item, out);
  }
  LocalContentEntry current;
  Status status = LoadContentEntry(*item, &current);
  if (status != plenko::ds::SUCCESS) return status;
  if (current.has_id() && current.revision_id() == item->head_revision_id()) {
    int64_t held = 0;
    status = QueryEntryBytes(&ContentCache::GetEntryUsage, cache(), current.id(), &held, ec);
    if (status != plenko::ds::SUCCESS) return status;
    if (held == current.revision_size()) {
      status = PinIfPinned(*item, current.id());
      return status == plenko::ds::SUCCESS ? plenko::ds::FILE_EXISTS : status;
    }
  }
  LocalContentEntry entry;
  entry.set_revision_id(item->head_revision_id());
  entry.set_item_id(item->id());
  entry.set_revision_size(item->file_size());
  return AssignNewEntryId(ec, &entry, item, out);
}

Status OpenTaskImpl::OpenForRead(ExecutionContext* ec, Item* item,
                                 std::shared_ptr<ContentContextImpl>* out) {
  LocalContentEntry entry;
  Status status = LoadContentEntry(*item, &entry);
  if (status != plenko::ds::SUCCESS) return status;
  if (HasSwapStableId(*item)) {
    OMBREL_CHECK_WITH_CODE(metrics(), entry.has_id(), kCheckSwapReadEntryHasId);
    return CreateContentContext(ec, entry, *item, out);
  }
  if (!HasLocalContentSize(*item)) {
    bool promoted = false;
    status = MaybePromoteInactiveContentEntry(item, &entry, &promoted);
    if (status != plenko::ds::SUCCESS) return status;
    if (promoted) return PersistAndCreate(ec, entry, *item, out);
  }
  bool changed = false;
  bool revision_differs = false;
  if (item->has_head_revision_id() && !HasLocalContentSize(*item)) {
    revision_differs =
        !entry.has_revision_id() || entry.revision_id() != item->head_revision_id();
    if (entry.id() <= 0 || revision_differs) {
      entry.set_revision_id(item->head_revision_id());
      entry.set_item_id(item->id());
      entry.set_revision_size(item->file_size());
      StoreContentEntry(entry, item);
      changed = true;
    }
  }
  if (HasDirtyHandle(*item) && HasLocalContentSize(*item)) {
    status = RepairDirtyHandle(ec, entry, item, &changed);
    if (status != plenko::ds::SUCCESS) return status;
  }
  if (revision_differs || entry.id() < 1) return AssignNewEntryId(ec, &entry, item, out);
  if (changed) return PersistAndCreate(ec, entry, *item, out);
  return CreateContentContext(ec, entry, *item, out);
}

Status OpenTaskImpl::MaybePromoteInactiveContentEntry(Item* item, LocalContentEntry* entry,
                                                      bool* promoted) {
  std::optional<LocalContentEntry> inactive = FindInactiveContentEntryMatchingHeadRevision(*item);
  *promoted = inactive.has_value();
  if (!*promoted) return plenko::ds::SUCCESS;
  OMBREL_CHECK_WITH_CODE(metrics(), inactive->has_item_id(), kCheckInactiveEntryHasItemId);
  const Status status = PinIfPinned(*item, inactive->id());
  if (status != plenko::ds::SUCCESS) return status;
  *entry = *inactive;
  StoreContentEntry(*entry, item);
  OMBREL_CHECK_WITH_CODE(metrics(), entry->has_id(), kCheckPromotedEntryHasId);
  std::vector<LocalContentEntry> remaining = LoadLocalContentEntryList(*item);
  const size_t before = remaining.size();
  std::erase_if(remaining, [id = entry->id()](const LocalContentEntry& e) { return e.id() == id; });
  OMBREL_CHECK_WITH_CODE(metrics(), remaining.size() != before, kCheckPromotedEntryListed);
  SetInactiveContentEntries(std::move(remaining), item);
  OMBREL_CHECK_WITH_CODE(metrics(), entry->has_revision_id(), kCheckPromotedEntryHasRevision);
  return plenko::ds::SUCCESS;
}

Status OpenTaskImpl::RepairDirtyHandle(ExecutionContext* ec, const LocalContentEntry& entry,
                                       Item* item, bool* changed) {
  // Dropping the mark alone is not worth a write: it goes with the next one, if any.
  ClearLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::DIRTY_HANDLE), item);
  if (entry.id() <= 0) return plenko::ds::SUCCESS;
  int64_t cached_size = 0;
  const Status status =
      QueryEntryBytes(&ContentCache::GetEntrySize, cache(), entry.id(), &cached_size, ec);
  if (status != plenko::ds::SUCCESS) return status;
  if (cached_size == GetLocalContentSize(*item)) return plenko::ds::SUCCESS;
  OMBREL_LOG(INFO) << "Detected local store metadata vs. content cache metadata mismatch for item "
                   << plenko::ds::RedactedShortDebugString(*item);
  SetLocalContentSize(cached_size, item);
  *changed = true;
  return plenko::ds::SUCCESS;
}

Status OpenTaskImpl::AssignNewEntryId(ExecutionContext* ec, LocalContentEntry* entry, Item* item,
                                      std::shared_ptr<ContentContextImpl>* out) {
  int64_t id = -1;
  Status status = CallSync(&LocalStore::IncrementLocalCounterByDelta, context_->local_store, ec,
                           &id, int64_t{1});
  if (status != plenko::ds::SUCCESS) return status;
  entry->set_id(id);
  // A pin that fails here is taken again by the next pass over pinned items; the open goes on.
  if (IsPinned(*item)) cache()->LockEntry(id);
  if (open_mode_ == OPEN_FOR_READ) {
    status = SetContentCacheId(id, item);
    if (status != plenko::ds::SUCCESS) return status;
  }
  return PersistAndCreate(ec, *entry, *item, out);
}

Status OpenTaskImpl::PersistAndCreate(ExecutionContext* ec, const LocalContentEntry& entry,
                                      const Item& item,
                                      std::shared_ptr<ContentContextImpl>* out) {
  const Status status = PersistUpdatedItem(ec, entry, item);
  if (status != plenko::ds::SUCCESS) return status;
  return CreateContentContext(ec, entry, item, out);
}

Status OpenTaskImpl::PersistUpdatedItem(ExecutionContext* ec, const LocalContentEntry& entry,
                                        const Item& item) {
  // Stored items still carry the deprecated `editable` flag, and the store's writes expect it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  OMBREL_CHECK_WITH_CODE(metrics(), item.has_editable(), kCheckPersistItemHasEditable);
#pragma GCC diagnostic pop
  if (item.has_head_revision_id()) {
    OMBREL_CHECK_WITH_CODE(metrics(), entry.has_revision_id(), kCheckPersistEntryHasRevision);
    OMBREL_CHECK_WITH_CODE(metrics(), entry.has_item_id(), kCheckPersistEntryHasItemId);
    OMBREL_CHECK_WITH_CODE(metrics(), entry.revision_size() >= 0, kCheckPersistEntrySize);
  }
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  options.file_name_uniqueness = true;
  options.result_of_local_operation = true;
  options.send_notifications = true;
  std::unique_ptr<Item> stored;
  return CallSync(&LocalStore::PersistItem, context_->local_store, ec, &stored, item, options,
                  Location{"PersistUpdatedItem", "open_task", 441});
}

Status OpenTaskImpl::CreateContentContext(ExecutionContext* ec, const LocalContentEntry& entry,
                                          const Item& item,
                                          std::shared_ptr<ContentContextImpl>* out) {
  // Without an entry id there is no cache entry to count the open against.
  if (!OMBREL_CHECK_WITH_CODE(metrics(), entry.has_id() && entry.id() > 0,
                              kCheckContextEntryHasId)) {
    return plenko::ds::SYNC_ENGINE_ERROR;
  }
  cache()->SetEntryContentId(entry.id(), item.stable_id());
  ContentContextImpl::Params params;
  Status status = QueryEntryBytes(&ContentCache::GetEntrySize, cache(), entry.id(),
                                  &params.content_cache_entry_size, ec);
  if (status != plenko::ds::SUCCESS) return status;
  const std::string title = GetLocalTitle(item);
  params.open_mode = open_mode_;
  params.stable_id = item.stable_id();
  params.item_id = entry.item_id();
  params.content_cache_id = entry.id();
  params.revision_id = entry.revision_id();
  params.revision_cloud_content_size = entry.has_revision_size() ? entry.revision_size() : -1;
  params.can_modify_content = CanModifyContent(item);
  params.has_local_content =
      absl::StartsWith(item.id(), kLocalIdPrefix) || HasLocalContentSize(item);
  params.is_downloadable = IsContentDownloadable(item);
  params.has_swap_stable_id = HasSwapStableId(item);
  params.file_extension = FileExtensionOfTitle(title);
  params.in_shared_store = InSharedStore(item);
  params.title = title;
  status = cache()->IncrementDirtyCount(entry.id());
  if (status != plenko::ds::SUCCESS) return status;
  // The open's count stands only if its transaction commits.
  ContentCache* content_cache = cache();
  const int64_t entry_id = entry.id();
  transaction_->AddOnRollback([content_cache, entry_id] {
    content_cache->DecrementDirtyCount(entry_id);
  });
  *out = std::make_shared<ContentContextImpl>(std::move(params));
  return plenko::ds::SUCCESS;
}

Status OpenTaskImpl::PinIfPinned(const Item& item, int64_t entry_id) {
  return IsPinned(item) ? cache()->LockEntry(entry_id) : plenko::ds::SUCCESS;
}

}  // namespace

std::unique_ptr<SyncEngineTask> CreateOpenTask(SyncEngineTask::TypeId type, OpenMode mode,
                                               int64_t stable_id, const LocalContentEntry& entry,
                                               TaskContext* context) {
  return std::make_unique<OpenTaskImpl>(std::move(type), mode, stable_id, entry, context);
}

std::string FileExtensionOfTitle(std::string_view title) {
  const size_t dot = title.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == title.size()) return "";
  if (title.size() - dot - 1 > kMaxExtensionLength) return "";
  return std::string(title.substr(dot + 1));
}

}  // namespace sync
}  // namespace ombrel

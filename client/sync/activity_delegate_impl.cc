#include "client/sync/activity_delegate_impl.h"

#include <iterator>
#include <map>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/match.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/sync_engine_client.h"
#include "client/common/upload_tracker.h"
#include "client/sync/local_store.h"
#include "client/sync/operation_util.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;

constexpr const char* kMyPlenkoCorpus = "my-plenko-id";

// Events are SUCCESS unless the operation failed (FAILED, UNKNOWN).
Status StatusOfQueuedOperation(const Operation& operation) {
  switch (operation.state()) {
    case Operation::QUEUED:
    case Operation::PROCESSING:
    case Operation::COMPLETED:
      return plenko::ds::SUCCESS;
    default:
      return plenko::ds::GENERIC_ERROR;
  }
}

// A removed operation that was still waiting was cancelled.
Status StatusOfRemovedOperation(const Operation& operation) {
  if (operation.state() == Operation::QUEUED) return plenko::ds::CANCELLED;
  return StatusOfQueuedOperation(operation) == plenko::ds::SUCCESS ? plenko::ds::SUCCESS
                                                                   : plenko::ds::GENERIC_ERROR;
}

bool HasTransferBytes(ItemEvent::State state) {
  switch (state) {
    case ItemEvent::CONTENT_UPLOAD_QUEUED:
    case ItemEvent::CONTENT_UPLOAD_BEGIN:
    case ItemEvent::CONTENT_UPLOAD_PROGRESS:
    case ItemEvent::DOWNLOAD_QUEUED:
    case ItemEvent::DOWNLOAD_BEGIN:
    case ItemEvent::DOWNLOAD_PROGRESS:
      return true;
    default:
      return false;
  }
}

// The title an operation's event carries, and where the rename's old title comes from.
void SetOperationTitles(OperationActivityKind kind, const Operation& operation, ItemEvent* event) {
  switch (kind) {
    case OperationActivityKind::kContentUpload:
      event->set_title(operation.content_upload().title());
      event->set_content_cache_id(operation.content_upload().content_entry().id());
      return;
    case OperationActivityKind::kTrash:
    case OperationActivityKind::kUntrash:
    case OperationActivityKind::kUpdate:
      event->set_title(operation.initial_item().title());
      return;
    case OperationActivityKind::kRename:
      event->set_old_title(operation.initial_item().title());
      event->set_title(operation.final_item().title());
      return;
    case OperationActivityKind::kMove:
    case OperationActivityKind::kCreateShortcut:
      event->set_title(operation.final_item().title());
      return;
    case OperationActivityKind::kOther:
      return;
  }
}

// The title of a cancel's events: the upload's title, else the final item's.
const std::string& CancelTitle(const Operation& operation) {
  return operation.has_content_upload() ? operation.content_upload().title()
                                        : operation.final_item().title();
}

// The item events of each operation kind over its life in the queue; 0 where the kind has none.
struct KindEvents {
  int queued;   // entering the queue
  int changed;  // its dependencies computed again
  int removed;  // leaving the queue
  int success;  // pushed
};

// Indexed by the kind's value.
constexpr KindEvents kKindEvents[] = {
    /*kContentUpload*/ {ItemEvent::CONTENT_UPLOAD_QUEUED, 0, ItemEvent::CONTENT_UPLOAD_END,
                        ItemEvent::CONTENT_UPLOAD_SUCCESS},
    /*kTrash*/
    {ItemEvent::TRASH_BEGIN, ItemEvent::TRASH_BEGIN, ItemEvent::TRASH_END,
     ItemEvent::TRASH_SUCCESS},
    /*kRename*/
    {ItemEvent::RENAME_BEGIN, ItemEvent::RENAME_BEGIN, ItemEvent::RENAME_END,
     ItemEvent::RENAME_SUCCESS},
    /*kOther*/ {0, 0, 0, 0},
    /*kUntrash*/
    {ItemEvent::UNTRASH_BEGIN, ItemEvent::UNTRASH_BEGIN, ItemEvent::UNTRASH_END,
     ItemEvent::UNTRASH_SUCCESS},
    /*kUpdate*/ {0, ItemEvent::UPDATE_BEGIN, ItemEvent::UPDATE_END, 0},
    /*kMove*/
    {ItemEvent::MOVE_BEGIN, ItemEvent::MOVE_BEGIN, ItemEvent::MOVE_END, ItemEvent::MOVE_SUCCESS},
    /*kCreateShortcut*/
    {ItemEvent::CREATE_SHORTCUT_BEGIN, 0, ItemEvent::CREATE_SHORTCUT_END,
     ItemEvent::CREATE_SHORTCUT_SUCCESS},
};

static_assert(std::size(kKindEvents) == 8, "one row per operation kind");

// The event `field` names for `kind`, or none.
std::optional<ItemEvent::State> KindEvent(OperationActivityKind kind, int KindEvents::*field) {
  const int state = kKindEvents[static_cast<int>(kind)].*field;
  if (state == 0) return std::nullopt;
  return static_cast<ItemEvent::State>(state);
}

// The local change id of a shared store's root item: its "tp-change-id" int64, else -1.
int64_t LocalTeamPlenkoChangeId(const plenko::ds::Item& root) {
  const plenko::ds::LocalOnlyProperty* property =
      FindLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::TP_CHANGE_ID), root);
  return property != nullptr && property->has_int64_value() ? property->int64_value() : -1;
}

bool IsReadable(Status status) {
  return status == plenko::ds::SUCCESS || status == plenko::ds::PARTIAL_RESULTS;
}

}  // namespace

OperationActivityKind GetOperationActivityKind(const Operation& operation) {
  const OpType type = GetOperationType(operation);
  if (type == CONTENT_UPDATE) return OperationActivityKind::kContentUpload;
  const plenko::ds::Item& before = operation.initial_item();
  const plenko::ds::Item& after = operation.final_item();
  if (operation.has_initial_item() && operation.has_final_item()) {
    if ((!before.trashed() && after.trashed()) ||
        after.parent_stable_id_size() < before.parent_stable_id_size()) {
      return OperationActivityKind::kTrash;
    }
    if ((before.trashed() && !after.trashed()) ||
        after.parent_stable_id_size() > before.parent_stable_id_size()) {
      return OperationActivityKind::kUntrash;
    }
  }
  if (type == METADATA_UPDATE) {
    if (before.title() != after.title()) return OperationActivityKind::kRename;
    if (IsMoveOperation(operation)) return OperationActivityKind::kMove;
    return OperationActivityKind::kUpdate;
  }
  if (type == METADATA_CREATE_OR_COPY && after.mime_type() == kShortcutMimeType) {
    return OperationActivityKind::kCreateShortcut;
  }
  return OperationActivityKind::kOther;
}

ActivityDelegateImpl::ActivityDelegateImpl(SyncEngineClient* client, ContentCache* content_cache,
                                           LocalStore* local_store, UploadTracker* upload_tracker,
                                           ExecutionContextPool* pool)
    : client_(client),
      content_cache_(content_cache),
      local_store_(local_store),
      upload_tracker_(upload_tracker),
      pool_(pool) {}

ActivityDelegateImpl::~ActivityDelegateImpl() = default;

// ---------------------------------------------------------------------------------------------
// Counters.

Status ActivityDelegateImpl::AddActiveDownloads(int delta) {
  state_.set_active_downloads(state_.active_downloads() + delta);
  return NotifyActivityState(nullptr);
}

Status ActivityDelegateImpl::AddActiveUploads(int delta) {
  state_.set_active_uploads(state_.active_uploads() + delta);
  return NotifyActivityState(nullptr);
}

void ActivityDelegateImpl::SetDoingBackfill(bool doing_backfill, ExecutionContext* context) {
  state_.set_doing_backfill(doing_backfill);
  NotifyActivityState(context);
}

void ActivityDelegateImpl::SetFetchingChanges(bool fetching_changes) {
  state_.set_fetching_changes(fetching_changes);
  NotifyActivityState(nullptr);
}

void ActivityDelegateImpl::SetLargestLocalChangeId(int64_t change_id) {
  state_.set_largest_local_change_id(change_id);
  NotifyActivityState(nullptr);
}

void ActivityDelegateImpl::SetOperationQueueSize(int64_t queue_size, int64_t unique_size) {
  if (queue_size == state_.operation_queue_size() &&
      unique_size == state_.operation_queue_unique_size()) {
    return;
  }
  state_.set_operation_queue_size(queue_size);
  state_.set_operation_queue_unique_size(unique_size);
  NotifyActivityState(nullptr);
}

void ActivityDelegateImpl::UpdateCloudChangeIds(
    const absl::flat_hash_map<std::string, int64_t>& change_ids, ExecutionContext* context) {
  for (const auto& [corpus, change_id] : change_ids) cloud_change_ids_[corpus] = change_id;
  UpdateChangeIdsUpToDate(context);
}

Status ActivityDelegateImpl::UpdateChangeIdsUpToDate(ExecutionContext* context) {
  std::weak_ptr<bool> alive = alive_;
  LocalStore* local_store = local_store_;
  std::unique_ptr<plenko::ds::ItemQueryResponse> roots;
  Status status = CallSync(&LocalStore::ListTeamPlenkos, local_store, context, &roots,
                           plenko::ds::TeamPlenkoQueryRequest());
  if (!IsReadable(status)) return status;
  int64_t largest_change_id = -1;
  status = CallSync(&LocalStore::GetLargestChangeId, local_store, context, &largest_change_id);
  if (!IsReadable(status)) return status;
  // The engine may have gone while this context waited.
  if (alive.expired()) return plenko::ds::INTERRUPTED;

  std::map<std::string, int64_t> local_change_ids;
  for (const plenko::ds::Item& root : roots->item()) {
    local_change_ids[root.id()] = LocalTeamPlenkoChangeId(root);
  }
  local_change_ids[kMyPlenkoCorpus] = largest_change_id;
  bool up_to_date = true;
  for (const auto& [corpus, local_change_id] : local_change_ids) {
    // Shared stores created here are not known to the service yet.
    if (absl::StartsWith(corpus, kLocalIdPrefix)) continue;
    auto cloud = cloud_change_ids_.find(corpus);
    if (cloud == cloud_change_ids_.end() || local_change_id < cloud->second ||
        local_change_id <= 0 || cloud->second <= 0) {
      up_to_date = false;
      break;
    }
  }
  state_.set_change_ids_up_to_date(up_to_date);
  NotifyActivityState(nullptr);
  return plenko::ds::SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Transfers.

ItemEvent ActivityDelegateImpl::DownloadEvent(ItemEvent::State state, int64_t stable_id,
                                              int64_t content_cache_id, int64_t group_id,
                                              FetchContentMode download_reason,
                                              std::optional<int64_t> bytes_transferred,
                                              std::optional<int64_t> bytes_to_transfer,
                                              const std::string& title) const {
  ItemEvent event;
  event.set_state(state);
  event.set_stable_id(stable_id);
  event.set_status(plenko::ds::SUCCESS);
  event.set_content_cache_id(content_cache_id);
  event.set_group_id(group_id);
  event.set_download_reason(download_reason);
  if (bytes_transferred.has_value()) event.set_bytes_transferred(*bytes_transferred);
  if (bytes_to_transfer.has_value()) event.set_bytes_to_transfer(*bytes_to_transfer);
  event.set_title(title);
  return event;
}

void ActivityDelegateImpl::OnDownloadQueued(int64_t stable_id, int64_t content_cache_id,
                                            int64_t group_id, FetchContentMode download_reason,
                                            std::optional<int64_t> bytes_transferred,
                                            std::optional<int64_t> bytes_to_transfer,
                                            const std::string& title) {
  download_titles_[stable_id] = title;
  if (download_counts_[stable_id]++ > 0) return;
  NotifyItemEvent(DownloadEvent(ItemEvent::DOWNLOAD_QUEUED, stable_id, content_cache_id, group_id,
                                download_reason, bytes_transferred, bytes_to_transfer, title));
}

void ActivityDelegateImpl::OnDownloadStarted(int64_t stable_id, int64_t content_cache_id,
                                             int64_t group_id, FetchContentMode download_reason,
                                             std::optional<int64_t> bytes_transferred,
                                             std::optional<int64_t> bytes_to_transfer,
                                             const std::string& title) {
  NotifyItemEvent(DownloadEvent(ItemEvent::DOWNLOAD_BEGIN, stable_id, content_cache_id, group_id,
                                download_reason, bytes_transferred, bytes_to_transfer, title));
}

void ActivityDelegateImpl::OnDownloadProgress(int64_t stable_id, int64_t content_cache_id,
                                              int64_t group_id, FetchContentMode download_reason,
                                              std::optional<int64_t> bytes_transferred,
                                              std::optional<int64_t> bytes_to_transfer,
                                              Status status, const std::string& title) {
  ItemEvent event =
      DownloadEvent(ItemEvent::DOWNLOAD_PROGRESS, stable_id, content_cache_id, group_id,
                    download_reason, bytes_transferred, bytes_to_transfer, title);
  event.set_status(status);
  NotifyItemEvent(event);
}

void ActivityDelegateImpl::OnDownloadPaused(int64_t stable_id, int64_t content_cache_id,
                                            int64_t group_id, FetchContentMode download_reason) {
  // A paused read for an application is not worth showing.
  if (download_reason < DOWNLOAD_FOR_OFFLINE) return;
  // Looked up, not inserted: a pause of an item never queued must leave no title behind.
  auto remembered = download_titles_.find(stable_id);
  const std::string title = remembered != download_titles_.end() ? remembered->second : "";
  NotifyItemEvent(DownloadEvent(ItemEvent::DOWNLOAD_PAUSED, stable_id, content_cache_id, group_id,
                                download_reason, std::nullopt, std::nullopt, title));
}

void ActivityDelegateImpl::OnDownloadEnded(int64_t stable_id, int64_t group_id,
                                           FetchContentMode download_reason, Status status) {
  auto count = download_counts_.find(stable_id);
  if (count != download_counts_.end() && --count->second > 0) return;
  if (count != download_counts_.end()) download_counts_.erase(count);
  std::string title;
  auto remembered = download_titles_.find(stable_id);
  if (remembered != download_titles_.end()) {
    title = std::move(remembered->second);
    download_titles_.erase(remembered);
  }
  ItemEvent event;
  event.set_state(ItemEvent::DOWNLOAD_END);
  event.set_stable_id(stable_id);
  event.set_group_id(group_id);
  event.set_download_reason(download_reason);
  event.set_status(status);
  event.set_title(title);
  NotifyItemEvent(event);
}

void ActivityDelegateImpl::OnUploadProgress(int64_t stable_id, int64_t content_cache_id,
                                            int64_t group_id,
                                            std::optional<int64_t> bytes_transferred,
                                            std::optional<int64_t> bytes_to_transfer,
                                            const std::string& title, bool initial_upload) {
  ItemEvent event = DownloadEvent(ItemEvent::CONTENT_UPLOAD_PROGRESS, stable_id, content_cache_id,
                                  group_id, UNKNOWN, bytes_transferred, bytes_to_transfer, title);
  event.set_initial_upload(initial_upload);
  NotifyItemEvent(event);
}

void ActivityDelegateImpl::OnThumbnailFetched(Status status, int64_t stable_id,
                                              int64_t thumbnail_cache_id, int64_t group_id) {
  ItemEvent event;
  event.set_state(ItemEvent::THUMBNAIL_FETCHED);
  event.set_status(status);
  event.set_stable_id(stable_id);
  event.set_thumbnail_cache_id(thumbnail_cache_id);
  event.set_group_id(group_id);
  NotifyItemEvent(event);
}

void ActivityDelegateImpl::OnCachedContentEvicted(int64_t stable_id) {
  ItemEvent event;
  event.set_state(ItemEvent::EVICT_CACHED_CONTENT);
  event.set_status(plenko::ds::SUCCESS);
  event.set_stable_id(stable_id);
  NotifyItemEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Operations.

ItemEvent ActivityDelegateImpl::OperationEvent(const Operation& operation, ItemEvent::State state,
                                               Status status) const {
  ItemEvent event;
  event.set_state(state);
  event.set_stable_id(operation.stable_id());
  event.set_group_id(operation.id());
  event.set_status(status);
  return event;
}

void ActivityDelegateImpl::OnOperationQueued(const Operation& operation, int64_t queue_size,
                                             int64_t unique_size, bool initial_upload) {
  state_.set_operation_queue_size(queue_size);
  state_.set_operation_queue_unique_size(unique_size);
  const OperationActivityKind kind = GetOperationActivityKind(operation);
  const std::optional<ItemEvent::State> event_state = KindEvent(kind, &KindEvents::queued);
  if (!event_state.has_value()) {
    NotifyActivityState(nullptr);
    return;
  }
  ItemEvent event = OperationEvent(operation, *event_state, StatusOfQueuedOperation(operation));
  SetOperationTitles(kind, operation, &event);
  if (kind == OperationActivityKind::kContentUpload) {
    event.set_bytes_transferred(0);
    event.set_initial_upload(initial_upload);
  }
  NotifyItemEvent(event);
}

void ActivityDelegateImpl::OnOperationChanged(const Operation& operation) {
  const OperationActivityKind kind = GetOperationActivityKind(operation);
  const std::optional<ItemEvent::State> event_state = KindEvent(kind, &KindEvents::changed);
  if (!event_state.has_value()) return;
  ItemEvent event = OperationEvent(operation, *event_state, StatusOfQueuedOperation(operation));
  SetOperationTitles(kind, operation, &event);
  NotifyItemEvent(event);
}

void ActivityDelegateImpl::OnContentUploadStateChanged(const Operation& operation,
                                                       const Operation& new_version,
                                                       bool initial_upload) {
  if (GetOperationType(operation) != CONTENT_UPDATE || !new_version.has_state() ||
      new_version.state() == operation.state()) {
    return;
  }
  ItemEvent event = OperationEvent(operation, ItemEvent::CONTENT_UPLOAD_END, plenko::ds::SUCCESS);
  SetOperationTitles(OperationActivityKind::kContentUpload, operation, &event);
  event.set_initial_upload(initial_upload);
  switch (new_version.state()) {
    case Operation::FAILED:
    case Operation::UNKNOWN:
      event.set_status(plenko::ds::GENERIC_ERROR);
      NotifyItemEvent(event);
      return;
    case Operation::QUEUED:
      // Back from the push: the upload that began has ended and waits again.
      if (operation.state() == Operation::PROCESSING) NotifyItemEvent(event);
      event.set_state(ItemEvent::CONTENT_UPLOAD_QUEUED);
      event.set_bytes_transferred(0);
      NotifyItemEvent(event);
      return;
    case Operation::PROCESSING:
      event.set_state(ItemEvent::CONTENT_UPLOAD_BEGIN);
      event.set_bytes_transferred(0);
      NotifyItemEvent(event);
      return;
    case Operation::COMPLETED:
      return;
  }
}

void ActivityDelegateImpl::OnOperationCompleted(const Operation& operation, Status status) {
  ItemEvent event = OperationEvent(operation, ItemEvent::UPLOAD_COMPLETED_WITH_STATUS, status);
  NotifyItemEvent(event);
  if (status != plenko::ds::SUCCESS) return;
  const OperationActivityKind kind = GetOperationActivityKind(operation);
  const std::optional<ItemEvent::State> success = KindEvent(kind, &KindEvents::success);
  if (!success.has_value()) return;
  event.set_state(*success);
  const std::string& upload_title = operation.content_upload().title();
  event.set_title(!upload_title.empty() || !operation.has_final_item()
                      ? upload_title
                      : operation.final_item().title());
  if (kind == OperationActivityKind::kRename) {
    event.set_old_title(operation.initial_item().title());
  }
  NotifyItemEvent(event);
}

void ActivityDelegateImpl::OnOperationRemoved(const Operation& operation, int64_t queue_size,
                                              int64_t unique_size) {
  state_.set_operation_queue_size(queue_size);
  state_.set_operation_queue_unique_size(unique_size);
  const OperationActivityKind kind = GetOperationActivityKind(operation);
  // A cancelled upload is reported by the cancel's own events.
  if (kind == OperationActivityKind::kContentUpload && upload_tracker_ != nullptr &&
      upload_tracker_->Contains(operation.stable_id())) {
    return;
  }
  const std::optional<ItemEvent::State> event_state = KindEvent(kind, &KindEvents::removed);
  if (!event_state.has_value()) return;
  ItemEvent event = OperationEvent(operation, *event_state, StatusOfRemovedOperation(operation));
  SetOperationTitles(kind, operation, &event);
  NotifyItemEvent(event);
}

void ActivityDelegateImpl::CancelUploadBegin(const Operation& operation) {
  OMBREL_LOG(INFO) << "Cancel upload begins: stable_id = " << operation.stable_id()
                   << ", group_id = " << operation.id();
  ItemEvent event = OperationEvent(operation, ItemEvent::CANCEL_UPLOAD_BEGIN, plenko::ds::SUCCESS);
  event.set_title(CancelTitle(operation));
  NotifyItemEvent(event);
}

void ActivityDelegateImpl::CancelUploadEnd(const Operation& operation, Status status) {
  OMBREL_LOG(INFO) << "Cancel upload ends: stable_id = " << operation.stable_id()
                   << ", group_id = " << operation.id()
                   << ", status = Status::" << plenko::ds::Status_Name(status);
  ItemEvent event = OperationEvent(operation, ItemEvent::CANCEL_UPLOAD_END, status);
  event.set_title(CancelTitle(operation));
  NotifyItemEvent(event);
}

void ActivityDelegateImpl::NotifyOperationModifications(
    const std::vector<OperationModificationEvent>& events) {
  SyncEngineActivityNotification notification;
  for (const OperationModificationEvent& event : events) {
    *notification.add_operation_modification() = event;
  }
  EnqueueNotification(notification, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Building and delivering notifications.

Status ActivityDelegateImpl::NotifyActivityState(ExecutionContext* context) {
  state_.set_all_downloads(static_cast<int32_t>(download_counts_.size()));
  SyncEngineActivityNotification notification;
  *notification.mutable_state() = state_;
  return EnqueueNotification(notification, context);
}

void ActivityDelegateImpl::NotifyItemEvent(const ItemEvent& event) {
  SyncEngineActivityNotification notification;
  ItemEvent* copy = notification.mutable_event();
  *copy = event;
  if (!copy->has_download_reason()) copy->set_download_reason(UNKNOWN);
  state_.set_all_downloads(static_cast<int32_t>(download_counts_.size()));
  *notification.mutable_state() = state_;
  EnqueueNotification(notification, nullptr);
}

Status ActivityDelegateImpl::EnqueueNotification(const SyncEngineActivityNotification& notification,
                                                 ExecutionContext* context) {
  pending_.push_back(notification);
  if (draining_) return plenko::ds::SUCCESS;
  draining_ = true;
  std::weak_ptr<bool> alive = alive_;
  if (context != nullptr) {
    const Status status = DeliverQueuedNotifications(context);
    if (!alive.expired()) draining_ = false;
    return status;
  }
  pool_->Run(OMBREL_FROM_HERE, [this, alive](ExecutionContext* delivery_context) {
    DeliverQueuedNotifications(delivery_context);
    if (!alive.expired()) draining_ = false;
  });
  return plenko::ds::SUCCESS;
}

Status ActivityDelegateImpl::DeliverQueuedNotifications(ExecutionContext* context) {
  while (!pending_.empty()) {
    SyncEngineActivityNotification notification = std::move(pending_.front());
    pending_.pop_front();
    if (notification.has_event() && HasTransferBytes(notification.event().state())) {
      Status status = plenko::ds::SUCCESS;
      // On failure the notification in hand is lost; after the delegate's end nothing of it is
      // touched again.
      if (!CompleteByteCounts(context, notification.mutable_event(), &status)) return status;
    }
    client_->NotifyActivityObservers(notification);
  }
  return plenko::ds::SUCCESS;
}

bool ActivityDelegateImpl::CompleteByteCounts(ExecutionContext* context, ItemEvent* event,
                                              Status* status) {
  std::weak_ptr<bool> alive = alive_;
  ContentCache* cache = content_cache_;
  // Looks one count up; an entry the cache does not know counts 0.
  auto look_up = [&](void (ContentCache::*method)(int64_t, ContentCache::Int64Callback),
                     int64_t* bytes) {
    // A download that has no cache entry yet names none (id 0): nothing is cached for it.
    if (event->content_cache_id() <= 0) {
      *bytes = 0;
      return true;
    }
    *status = CallSync(method, cache, context, bytes, event->content_cache_id());
    if (*status == plenko::ds::UNAVAILABLE_RESOURCE) {
      *bytes = 0;
      *status = plenko::ds::SUCCESS;
    }
    if (alive.expired() && *status == plenko::ds::SUCCESS) *status = plenko::ds::INTERRUPTED;
    return *status == plenko::ds::SUCCESS;
  };
  int64_t bytes = 0;
  if (!event->has_bytes_to_transfer()) {
    if (!look_up(&ContentCache::GetEntrySize, &bytes)) return false;
    event->set_bytes_to_transfer(bytes);
  }
  if (!event->has_bytes_transferred()) {
    if (!look_up(&ContentCache::GetEntryUsage, &bytes)) return false;
    event->set_bytes_transferred(bytes);
  }
  return true;
}

}  // namespace sync
}  // namespace ombrel

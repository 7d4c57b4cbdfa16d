// The file-dance manager's two delegates (see file_dance_manager.h).

#include "client/sync/file_dance_manager.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/structured_logger.h"
#include "client/proto/structured_log.pb.h"
#include "client/sync/dance_card_manager.h"
#include "client/sync/local_store.h"
#include "client/sync/mutation_util.h"
#include "client/sync/swap_flow.h"
#include "client/sync/sync_engine_task_factory.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::Item;
using plenko::ds::Status;

// The parent-merge source that the file dance reports to the metrics delegate.
constexpr int32_t kFileDanceParentMergeSource = 4;
// The level at which swaps are written to the structured log.
constexpr int64_t kSwapStructuredLogLevel = 3;

bool EntryHasRevision(const LocalContentEntry& entry) { return !entry.revision_id().empty(); }

// Failures after which the push task tries an upload again.
constexpr plenko::ds::Status kDanceRetriedStatuses[] = {
    plenko::ds::UNAVAILABLE_WHILE_OFFLINE, plenko::ds::AUTH_ERROR,
    plenko::ds::TEMPORARILY_UNAVAILABLE,   plenko::ds::TOO_MANY_OPEN_FILES,
    plenko::ds::PRECONDITION_FAILED,       plenko::ds::FILE_IO_ERROR,
    plenko::ds::DISK_FULL,                 plenko::ds::DISK_FREE_SPACE_TOO_LOW,
    plenko::ds::READ_AFTER_EOF,            plenko::ds::THROTTLED,
};

bool IsDanceRetryableStatus(Status status, bool quota_exceeded_is_fatal) {
  if (status == plenko::ds::QUOTA_EXCEEDED) return !quota_exceeded_is_fatal;
  return std::find(std::begin(kDanceRetriedStatuses), std::end(kDanceRetriedStatuses), status) !=
         std::end(kDanceRetriedStatuses);
}

std::set<int64_t> ParentStableIdSet(const google::protobuf::RepeatedField<int64_t>& parents) {
  return std::set<int64_t>(parents.begin(), parents.end());
}

void ClearRequestParents(MutateItemRequest* request) {
  request->clear_parent();
  request->clear_parents_to_add();
  request->clear_parents_to_remove();
  request->clear_parent_stable_id();
  request->clear_parent_stable_ids_to_add();
  request->clear_parent_stable_ids_to_remove();
}

}  // namespace

std::string MakePendingDownloadKey(const LocalContentEntry& entry) {
  return absl::StrCat(entry.id(), ":", entry.item_id(), ":", entry.revision_id());
}

// ---------------------------------------------------------------------------------------------
// PushDelegateImpl.

PushDelegateImpl::PushDelegateImpl(FileDanceManagerDelegate* delegate,
                                   MetricsDelegate* metrics_delegate, ContentCache* content_cache)
    : delegate_(delegate), metrics_delegate_(metrics_delegate), content_cache_(content_cache) {}

bool PushDelegateImpl::IsContentReadyForUpload(const Item& item, const LocalContentEntry& entry) {
  if (!HasSwapStableId(item) || !EntryHasRevision(entry)) return true;
  auto it = pending_downloads_.find(MakePendingDownloadKey(entry));
  return it == pending_downloads_.end() || it->second.done;
}

bool PushDelegateImpl::ShouldDelayContentUpload(const Item& item,
                                                const LocalContentEntry& entry) {
  if (!EntryHasRevision(entry)) return false;
  auto it = pending_downloads_.find(MakePendingDownloadKey(entry));
  if (it != pending_downloads_.end()) return !it->second.done;
  StartDownload(item, entry);
  return true;
}

void PushDelegateImpl::OnContentUploaded(const Item& item, const LocalContentEntry& entry) {
  if (!HasSwapStableId(item)) return;
  auto it = pending_downloads_.find(MakePendingDownloadKey(entry));
  if (it != pending_downloads_.end() && it->second.done) pending_downloads_.erase(it);
}

Status PushDelegateImpl::ProcessFailedContentCacheLookup(const options::InitializeOptions& options,
                                                         const Item& item,
                                                         const LocalContentEntry& entry,
                                                         bool* retry_later,
                                                         ExecutionContext* context) {
  *retry_later = false;
  if (!HasSwapStableId(item)) {
    OMBREL_LOG(INFO) << "Ignoring item " << item.stable_id()
                     << " with missing swap source stable ID";
    return plenko::ds::SUCCESS;
  }
  if (EntryHasRevision(entry)) {
    auto it = pending_downloads_.find(MakePendingDownloadKey(entry));
    if (it == pending_downloads_.end()) {
      *retry_later = true;
      StartDownload(item, entry);
      return plenko::ds::SUCCESS;
    }
    if (!it->second.done) {
      *retry_later = true;
      return plenko::ds::SUCCESS;
    }
    const Status downloaded = it->second.status;
    if (downloaded == plenko::ds::SUCCESS) {
      // The content was there and is gone again: forget the download so that the next attempt
      // fetches it anew.
      OMBREL_LOG(ERROR) << "Unexpected content cache lookup failure after successful download";
      pending_downloads_.erase(it);
      return plenko::ds::SUCCESS;
    }
    OMBREL_LOG(ERROR) << "Download of content for failed content cache lookup failed with status: "
                      << "Status::" << plenko::ds::Status_Name(downloaded);
    if (IsDanceRetryableStatus(downloaded, options.treat_quota_exceeded_as_fatal())) {
      *retry_later = true;
    } else {
      pending_downloads_.erase(it);
    }
    return plenko::ds::SUCCESS;
  }
  if (entry.revision_size() == 0) return RecreateEmptyEntry(entry, retry_later, context);
  OMBREL_LOG(ERROR) << "Revision id is empty for local content entry.";
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kCheckDanceRevisionIdPresent);
  return plenko::ds::SUCCESS;
}

Status PushDelegateImpl::RecreateEmptyEntry(const LocalContentEntry& entry, bool* retry_later,
                                            ExecutionContext* context) {
  CacheStream* stream = nullptr;
  Status status =
      CallSync(&ContentCache::OpenOutputStream, content_cache_, context, &stream, entry.id());
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Could not recreate content cache entry with status "
                      << "Status::" << plenko::ds::Status_Name(status) << ".";
    return status;
  }
  status = CallSync0(&ContentCache::Close, content_cache_, context, &stream);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Could not close content cache entry with status "
                      << "Status::" << plenko::ds::Status_Name(status) << ".";
    return status;
  }
  *retry_later = true;
  return plenko::ds::SUCCESS;
}

void PushDelegateImpl::StartDownload(const Item& item, const LocalContentEntry& entry) {
  const int64_t content_cache_id = entry.id();
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, content_cache_id > 0, kCheckDanceEntryHasCacheId);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, content_cache_->HasDirtyCount(content_cache_id),
                         kCheckDanceEntryHasDirtyCount);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !content_cache_->CanEvict(content_cache_id),
                         kCheckDanceEntryNotEvictable);
  pending_downloads_[MakePendingDownloadKey(entry)] = PendingDownload{};
  std::weak_ptr<bool> alive = alive_;
  delegate_->DownloadContentForSwap(item.stable_id(), entry,
                                    [this, alive, entry](Status status) {
                                      if (alive.lock() == nullptr) return;
                                      OnSourceContentDownloaded(entry, status);
                                    });
}

void PushDelegateImpl::OnSourceContentDownloaded(const LocalContentEntry& entry, Status status) {
  const std::string key = MakePendingDownloadKey(entry);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, pending_downloads_.count(key),
                         kCheckDancePendingDownloadKnown);
  pending_downloads_[key] = PendingDownload{true, status};
  if (status == plenko::ds::SUCCESS) {
    delegate_->RunPushTasks();
  } else if (metrics_delegate_ != nullptr) {
    metrics_delegate_->RecordSwapSourceDownloadFailure(status);
  }
}

// ---------------------------------------------------------------------------------------------
// CommitFlowDelegateImpl.

CommitFlowDelegateImpl::CommitFlowDelegateImpl(FileDanceServices services,
                                               DanceCardManager* dance_cards)
    : services_(services), dance_cards_(dance_cards) {}

void CommitFlowDelegateImpl::OnItemDeletedFromOperationQueue(int64_t stable_id,
                                                             LocalStore* /*local_store*/) {
  dance_cards_->RemoveDanceCard(stable_id);
}

Status CommitFlowDelegateImpl::OnItemUpdating(const Item& item, const MutateItemRequest& request,
                                              OperationQueue* operation_queue,
                                              TransactionHelper* transaction_helper,
                                              UpdateResult* result, ExecutionContext* context) {
  MetricsDelegate* metrics = services_.metrics_delegate;
  if (!OMBREL_CHECK_WITH_CODE(metrics, request.type() == MutateItemRequest::UPDATE_ITEM,
                              kCheckDanceRequestIsUpdate)) {
    return plenko::ds::UNSUPPORTED;
  }
  if (IsHostedDocument(item)) return plenko::ds::SUCCESS;
  if (request.has_trashed() && request.trashed() && !item.trashed() && !IsUploadCanceled(item)) {
    RecordDanceCard(item);
    return plenko::ds::SUCCESS;
  }
  const std::string original_title = GetLocalTitle(item);
  OMBREL_CHECK_WITH_CODE(metrics, !original_title.empty(), kCheckDanceOriginalTitlePresent);

  google::protobuf::RepeatedField<int64_t> merged = item.parent_stable_id();
  if (!MergeParentStableIds(request, ParentMergeOptions{false, kFileDanceParentMergeSource},
                            metrics, &merged)) {
    return plenko::ds::SUCCESS;
  }
  const std::set<int64_t> new_parents = ParentStableIdSet(merged);
  const bool renamed = request.has_title() && request.title() != original_title;
  if (!renamed && new_parents == ParentStableIdSet(item.parent_stable_id())) {
    return plenko::ds::SUCCESS;
  }

  const std::string& name = request.has_title() ? request.title() : original_title;
  int64_t card_stable_id = 0;
  std::string title = item.title();
  std::set<int64_t> card_parents;
  if (dance_cards_->FindDanceCard(name, new_parents, &card_stable_id, &title, &card_parents) &&
      card_parents.size() > 1) {
    result->rewritten_request = std::make_unique<MutateItemRequest>(request);
    Status status = MoveRequestIntoCardParents(card_parents, result->rewritten_request.get(),
                                               context);
    if (status != plenko::ds::SUCCESS) return status;
  }
  RecordDanceCard(item);
  Status status = MaybeExecuteSwap(item, card_stable_id, title, operation_queue,
                                   transaction_helper, result, context);
  if (status == plenko::ds::SUCCESS && result->handled) {
    result->redirect_stable_id = card_stable_id;
  }
  return status;
}

Status CommitFlowDelegateImpl::OnOperationQueued(const Item& item,
                                                 const MutateItemRequest& request,
                                                 OperationQueue* operation_queue,
                                                 TransactionHelper* transaction_helper,
                                                 Result* result, ExecutionContext* context) {
  if (request.type() != MutateItemRequest::CREATE_ITEM || IsHostedDocument(item)) {
    return plenko::ds::SUCCESS;
  }
  int64_t card_stable_id = 0;
  std::string title;
  std::set<int64_t> card_parents;
  dance_cards_->FindDanceCard(GetLocalTitle(item), ParentStableIdSet(item.parent_stable_id()),
                              &card_stable_id, &title, &card_parents);
  return MaybeExecuteSwap(item, card_stable_id, title, operation_queue, transaction_helper, result,
                          context);
}

void CommitFlowDelegateImpl::RecordDanceCard(const Item& item) {
  const std::set<int64_t> parents = ParentStableIdSet(item.parent_stable_id());
  if (dance_cards_->HasDanceCard(item.stable_id())) {
    dance_cards_->UpdateDanceCard(item.stable_id(), GetLocalTitle(item), item.title(), parents);
    return;
  }
  if (item.mime_type() == kFolderMimeType) return;
  // A fresh card cannot exist here, so creation cannot be refused.
  dance_cards_->CreateDanceCard(item.stable_id(), GetLocalTitle(item), item.title(), parents);
}

Status CommitFlowDelegateImpl::MoveRequestIntoCardParents(const std::set<int64_t>& card_parents,
                                                          MutateItemRequest* request,
                                                          ExecutionContext* context) {
  ClearRequestParents(request);
  absl::flat_hash_map<int64_t, std::string> item_ids;
  Status status = CallSync(&LocalStore::GetItemIds, services_.local_store, context, &item_ids,
                           std::vector<int64_t>(card_parents.begin(), card_parents.end()));
  if (status != plenko::ds::SUCCESS) return plenko::ds::UNAVAILABLE_RESOURCE;
  for (int64_t parent : card_parents) {
    auto it = item_ids.find(parent);
    // A parent without a cloud id would be sent as an empty id: refuse the move instead.
    if (!OMBREL_CHECK_WITH_CODE(services_.metrics_delegate, it != item_ids.end(),
                                kCheckDanceCardParentMapped)) {
      return plenko::ds::UNAVAILABLE_RESOURCE;
    }
    request->add_parent_stable_id(parent);
    request->add_parent(it->second);
  }
  return plenko::ds::SUCCESS;
}

Status CommitFlowDelegateImpl::MaybeExecuteSwap(const Item& item, int64_t original_stable_id,
                                                const std::string& title, OperationQueue* queue,
                                                TransactionHelper* transaction_helper,
                                                Result* result, ExecutionContext* context) {
  if (original_stable_id == 0 || original_stable_id == item.stable_id()) {
    return plenko::ds::SUCCESS;
  }
  if (item.mime_type() == kFolderMimeType) return plenko::ds::SUCCESS;
  if (dance_cards_->TakeDanceCard(original_stable_id) != plenko::ds::SUCCESS) {
    return plenko::ds::SUCCESS;
  }
  result->handled = true;
  const Status status =
      RunSwapFlow(item.stable_id(), original_stable_id, title, transaction_helper,
                  services_.metrics_delegate, services_.local_store, merge_options_,
                  services_.content_cache, services_.thumbnail_cache,
                  services_.content_context_cache, queue, &result->item_changes,
                  &result->stable_id_to_delete, context);
  if (services_.structured_logger != nullptr &&
      services_.structured_logger->level() >= kSwapStructuredLogLevel) {
    StructuredLogEntry entry;
    entry.set_type(StructuredLogEntry::SWAP);
    entry.set_stable_id(item.stable_id());
    entry.set_other_stable_id(original_stable_id);
    entry.set_status(status);
    services_.structured_logger->LogLevel(kSwapStructuredLogLevel, std::move(entry));
  }
  return status;
}

// ---------------------------------------------------------------------------------------------
// FileDanceManager.

FileDanceManager::FileDanceManager(FileDanceManagerDelegate* delegate,
                                   FileDanceServices services,
                                   std::unique_ptr<DanceCardManager> dance_cards)
    : dance_cards_(std::move(dance_cards)),
      push_delegate_(std::make_unique<PushDelegateImpl>(delegate, services.metrics_delegate,
                                                        services.content_cache)),
      commit_flow_delegate_(
          std::make_unique<CommitFlowDelegateImpl>(services, dance_cards_.get())) {
  if (services.metrics_delegate != nullptr) {
    services.metrics_delegate->NoteLocation(Location{"FileDanceManager", "file_dance_manager", 0});
  }
}

FileDanceManager::~FileDanceManager() = default;

void FileDanceManager::SetMergeOperationOptions(MergeOperationOptions options) {
  commit_flow_delegate_->SetMergeOperationOptions(options);
}

}  // namespace sync
}  // namespace ombrel

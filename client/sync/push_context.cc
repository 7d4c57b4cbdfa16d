// The push task's contexts: one per selected operation or per create with its paired content
// update, built after the selection and committed with the PROCESSING marks; the local items whose
// content is uploaded; the cloud ids of the operations; and the content-cache streams the uploads
// read, each with an observer that reports upload progress.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/local_store.h"
#include "client/sync/operation_util.h"
#include "client/sync/push_check_codes.h"
#include "client/sync/push_delegate.h"
#include "client/sync/push_task.h"
#include "client/sync/transaction_helper.h"

namespace ombrel {
namespace sync {

using plenko::ds::Status;

namespace {

// The local store's item lookup by stable ids, answered the way the waiting helpers expect (a
// call status first; the lookup itself reports per item).
void GetPushItemsByStableId(
    LocalStore* local_store, absl::flat_hash_set<int64_t> stable_ids,
    std::function<void(Status, std::vector<Status>, LocalStore::ItemList)> callback) {
  local_store->GetItemsByStableId(
      std::move(stable_ids),
      [callback = std::move(callback)](std::vector<Status> statuses, LocalStore::ItemList items) {
        callback(plenko::ds::SUCCESS, std::move(statuses), std::move(items));
      });
}

}  // namespace

bool IsSharedPlenkoRootItem(const plenko::ds::Item& item) {
  if (item.has_stable_id() && item.has_team_plenko_stable_id()) {
    return item.stable_id() == item.team_plenko_stable_id();
  }
  return item.has_team_plenko_id() && item.id() == item.team_plenko_id();
}

bool IsSharedPlenkoRootCreate(const Operation& operation) {
  return GetOperationType(operation) == METADATA_CREATE_OR_COPY &&
         !operation.has_source_stable_id() && IsSharedPlenkoRootItem(operation.final_item());
}

Status PushTaskImpl::FillPushContexts(const PushSelection& selection, OperationQueue* queue,
                                      TransactionHelper* helper, ExecutionContext* context) {
  const std::vector<OperationQueueIterator>& selected = selection.selected;
  contexts_.reserve(selected.size());
  for (size_t i = 0; i < selected.size(); ++i) {
    const Operation& operation = *selected[i];
    const OpType type = GetOperationType(operation);
    if (type == METADATA_CREATE_OR_COPY && operation.source_stable_id() > 0) {
      has_copy_operation_ = true;
    }
    if (IsSharedPlenkoRootCreate(operation)) creates_shared_plenko_root_ = true;
    PushContext& push_context = contexts_.emplace_back();
    push_context.operation = std::make_unique<Operation>(operation);
    push_context.initial_upload = queue->IsContentUpdateAfterQueuedCreate(operation);
    if (operation.content_upload().has_resumable_upload_url()) {
      OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                             type == CONTENT_UPDATE || type == METADATA_CREATE_OR_COPY,
                             kCheckPushResumableUrlOnUpload);
      push_context.resumable_upload_url = operation.content_upload().resumable_upload_url();
    }
    if (type == CONTENT_UPDATE || i + 1 == selected.size()) continue;
    const Operation& next = *selected[i + 1];
    if (next.predecessor_size() != 1) continue;
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, next.predecessor(0) == operation.id(),
                           kCheckPushPairedSuccessor);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, type == METADATA_CREATE_OR_COPY,
                           kCheckPushPairedCreate);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, GetOperationType(next) == CONTENT_UPDATE,
                           kCheckPushPairedContentUpdate);
    push_context.content_op = std::make_unique<Operation>(next);
    push_context.initial_upload = queue->IsContentUpdateAfterQueuedCreate(next);
    ++i;
  }
  Status status = SaveQueue(queue, context);
  if (status != plenko::ds::SUCCESS) return status;
  status = helper->Commit(context);
  if (status == plenko::ds::SUCCESS) holds_processing_marks_ = true;
  return status;
}

Status PushTaskImpl::LookUpContentItems(ExecutionContext* context) {
  absl::flat_hash_set<int64_t> lookup;
  for (const PushContext& push_context : contexts_) {
    if (push_context.HasContent()) lookup.insert(push_context.operation->stable_id());
  }
  if (!lookup.empty()) {
    std::vector<Status> statuses;
    LocalStore::ItemList items;
    const Status status = CallSync2(&GetPushItemsByStableId, local_store_, context, &statuses,
                                    &items, std::move(lookup));
    if (status != plenko::ds::SUCCESS) return status;
    absl::flat_hash_map<int64_t, Status> item_statuses;
    absl::flat_hash_map<int64_t, std::unique_ptr<plenko::ds::Item>> found;
    for (size_t i = 0; i < items.size() && i < statuses.size(); ++i) {
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, items[i]->has_stable_id(),
                             kCheckPushLookedUpItemHasStableId);
      const int64_t stable_id = items[i]->stable_id();
      item_statuses[stable_id] = statuses[i];
      if (statuses[i] == plenko::ds::SUCCESS) {
        found[stable_id] = std::move(items[i]);
      } else {
        OMBREL_LOG(ERROR) << "Fetch item by stable id from local store failed with status: "
                          << PushStatusText(statuses[i]);
      }
    }
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, items.size() <= contexts_.size(),
                           kCheckPushNoMoreItemsThanContexts);
    for (PushContext& push_context : contexts_) {
      if (!push_context.HasContent()) continue;
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, !push_context.item_for_content_upload,
                             kCheckPushContentItemNotYetSet);
      const int64_t stable_id = push_context.operation->stable_id();
      auto item = found.find(stable_id);
      if (item != found.end() && item->second != nullptr) {
        push_context.item_for_content_upload = std::move(item->second);
        continue;
      }
      // Two contexts of one item cannot share its looked-up item: the second goes without.
      auto recorded = item_statuses.find(stable_id);
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, recorded != item_statuses.end(),
                             kCheckPushItemStatusRecorded);
      const bool failed =
          recorded != item_statuses.end() && recorded->second != plenko::ds::SUCCESS;
      push_context.local_status = failed ? recorded->second : plenko::ds::UNAVAILABLE_RESOURCE;
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, failed, kCheckPushItemStatusIsFailure);
    }
  }
  for (PushContext& push_context : contexts_) {
    for (Operation* operation : {push_context.operation.get(), push_context.content_op.get()}) {
      if (operation == nullptr) continue;
      const Status status = FillItemIdsFromStableIds(local_store_, operation, context);
      if (status == plenko::ds::SUCCESS) continue;
      OMBREL_LOG(ERROR) << "Merging item ids into selected operations failed with status: "
                        << PushStatusText(status);
      return status;
    }
  }
  return plenko::ds::SUCCESS;
}

Status PushTaskImpl::OpenContentCacheStreams(ExecutionContext* context) {
  for (PushContext& push_context : contexts_) {
    if (push_context.local_status != plenko::ds::SUCCESS ||
        push_context.item_for_content_upload == nullptr) {
      continue;
    }
    if (OpenContextStream(&push_context, context) == plenko::ds::INTERRUPTED) {
      return plenko::ds::INTERRUPTED;
    }
  }
  return plenko::ds::SUCCESS;
}

Status PushTaskImpl::OpenContextStream(PushContext* push_context,
                                       ExecutionContext* execution_context) {
  const LocalContentEntry& entry =
      push_context->ContentOperation().content_upload().content_entry();
  const int64_t id = entry.id();
  const plenko::ds::Item& item = *push_context->item_for_content_upload;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, id > 0, kCheckPushContentEntryIdPositive);
  if (content_cache_->SupportsDirtyCounts()) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, content_cache_->HasDirtyCount(id),
                           kCheckPushContentEntryDirty);
  }
  content_cache_->SetEntryContentId(id, item.stable_id());
  if (push_delegate_ != nullptr && !HasLocalContentSize(item) && HasSwapStableId(item) &&
      push_delegate_->ShouldDelayContentUpload(item, entry)) {
    push_context->local_status = plenko::ds::TEMPORARILY_UNAVAILABLE;
    return plenko::ds::SUCCESS;
  }
  CacheStream* stream = nullptr;
  const Status opened = CallSync(&ContentCache::OpenInputStream, content_cache_, execution_context,
                                 &stream, id, ContentCache::kDefault);
  if (opened == plenko::ds::INTERRUPTED) return opened;
  push_context->input_stream = stream;
  push_context->local_status = opened;
  if (opened != plenko::ds::SUCCESS) {
    if (push_delegate_ == nullptr) return plenko::ds::SUCCESS;
    return HandleFailedStreamOpen(push_context, opened, execution_context);
  }
  if (push_delegate_ != nullptr && !push_delegate_->IsContentReadyForUpload(item, entry)) {
    push_context->local_status = plenko::ds::TEMPORARILY_UNAVAILABLE;
    return plenko::ds::SUCCESS;
  }
  int64_t size = 0;
  const Status sized =
      CallSync(&ContentCache::GetEntrySize, content_cache_, execution_context, &size, id);
  if (sized == plenko::ds::INTERRUPTED) return sized;
  if (sized != plenko::ds::SUCCESS) {
    push_context->local_status = sized;
    return plenko::ds::SUCCESS;
  }
  push_context->content_size = size;
  InstallReadObserver(push_context);
  return plenko::ds::SUCCESS;
}

Status PushTaskImpl::HandleFailedStreamOpen(PushContext* push_context, Status failure,
                                            ExecutionContext* execution_context) {
  if (metrics_delegate_ != nullptr) metrics_delegate_->RecordContentStreamOpenFailure(failure);
  const LocalContentEntry& entry =
      push_context->ContentOperation().content_upload().content_entry();
  Status reported = failure;
  if (failure == plenko::ds::UNAVAILABLE_RESOURCE) {
    bool retry_later = false;
    reported = push_delegate_->ProcessFailedContentCacheLookup(
        options_, *push_context->item_for_content_upload, entry, &retry_later, execution_context);
    if (reported == plenko::ds::INTERRUPTED) return reported;
    if (reported == plenko::ds::SUCCESS && retry_later) {
      push_context->local_status = plenko::ds::TEMPORARILY_UNAVAILABLE;
      return plenko::ds::SUCCESS;
    }
    if (metrics_delegate_ != nullptr) {
      metrics_delegate_->RecordContentEntryState(content_cache_->GetEntryState(entry.id()));
    }
  }
  OMBREL_LOG(ERROR) << "Failed to grab content to upload from the content cache: "
                    << PushStatusText(reported);
  if (!IsRetryablePushStatus(options_, reported)) {
    push_context->local_status = plenko::ds::DIRTY_CONTENT_CACHE_ENTRY_LOST;
  }
  return plenko::ds::SUCCESS;
}

void PushTaskImpl::InstallReadObserver(PushContext* push_context) {
  const plenko::ds::Item& item = *push_context->item_for_content_upload;
  const Operation& content_operation = push_context->ContentOperation();
  const int64_t stable_id = item.stable_id();
  const int64_t content_cache_id = content_operation.content_upload().content_entry().id();
  const int64_t operation_id = content_operation.id();
  const int64_t content_size = push_context->content_size;
  const std::string title = GetLocalTitle(item);
  const bool initial_upload = push_context->initial_upload;
  std::weak_ptr<bool> alive = alive_;
  // `contexts_` is never resized once built, so the context's address stays valid for the task.
  content_cache_->SetReadObserver(
      push_context->input_stream,
      [this, alive, push_context, stable_id, content_cache_id, operation_id, content_size, title,
       initial_upload](Status status, int64_t offset, int64_t length) {
        if (alive.expired() || status != plenko::ds::SUCCESS) return;
        activity_delegate_->OnUploadProgress(stable_id, content_cache_id, operation_id,
                                             std::min(offset + length, content_size), content_size,
                                             title, initial_upload);
        if (metrics_delegate_ != nullptr) metrics_delegate_->RecordUploadBytesRead(length);
        push_context->bytes_read += length;
      });
}

}  // namespace sync
}  // namespace ombrel

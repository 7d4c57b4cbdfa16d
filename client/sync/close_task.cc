// The close task: flush, item settlement, stream closing and release of one content handle.

#include "client/sync/close_task.h"

#include <memory>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/commit_flow.h"
#include "client/sync/content_context_cache.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/local_store.h"
#include "client/sync/notification_helper.h"
#include "client/sync/task_context.h"
#include "client/sync/transaction_helper.h"
#include "client/sync/write_content_flow.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;

// Failed-check codes of the close task; never reuse or renumber.
enum CloseTaskCheckCode : uint32_t {
  kCheckPrefetchedItemHasHeadRevision = 0x5E151701,
};

class CloseTaskImpl : public SyncEngineTask {
 public:
  CloseTaskImpl(TypeId type, std::shared_ptr<ContentContextImpl> content_context,
                TaskContext* task_context)
      : type_(std::move(type)),
        content_context_(std::move(content_context)),
        task_context_(task_context) {}

  void Run(Completion completion) override {
    task_context_->pool->Run(Location{"Run", "close_task", __LINE__},
                             [this, completion = std::move(completion)](ExecutionContext* context) {
                               const Status status = RunBody(context);
                               const bool written = content_context_->was_written;
                               MetricsDelegate* metrics = task_context_->metrics_delegate;
                               context->CallAfterLeaving([status, written, metrics, completion] {
                                 if (status != plenko::ds::SUCCESS && metrics != nullptr) {
                                   metrics->RecordCloseTaskError(status);
                                 }
                                 Result result(status);
                                 result.push_requested = written;
                                 completion(std::move(result));
                               });
                             });
  }

  const TypeId& GetTypeId() const override { return type_; }
  // Closing one of several handles with nothing to flush may pass other work on the same entry;
  // the last close waits for every unfinished task on it.
  bool CanRunConcurrentlyWith(SyncEngineTask* blocker) override {
    ContentContextImpl* other = blocker->GetContentContext();
    if (other == nullptr) return false;
    if (other->content_cache_id != content_context_->content_cache_id) return true;
    return content_context_->open_count() > 1 && !content_context_->needs_flush;
  }
  ContentContextImpl* GetContentContext() override { return content_context_.get(); }

 private:
  Status RunBody(ExecutionContext* context);
  // The flush and the item settlement; the status the close answers before its streams close.
  Status Settle(bool last_close, ExecutionContext* context);
  // Takes the "dirty-handle" mark off the item, drops its thumbnails, records the entries of a
  // prefetch and, after a write, stamps its parents' modification time. Runs inside the
  // transaction of `transaction_helper`.
  Status UpdateMetadata(TransactionHelper* transaction_helper, ExecutionContext* context);
  // A completed prefetch keeps its entry among the item's inactive entries, where the next open of
  // the head revision finds it; entries of other revisions are given back to eviction (and the
  // inactive ones deleted) once the transaction commits. A prefetch that began downloading without
  // completing gives its entry back to eviction.
  Status UpdateContentEntries(const plenko::ds::Item& item, MutateItemRequest* request,
                              TransactionHelper* transaction_helper);
  Status CloseStreams(Status status, ExecutionContext* context);

  const TypeId type_;
  const std::shared_ptr<ContentContextImpl> content_context_;
  TaskContext* const task_context_;
};

Status CloseTaskImpl::RunBody(ExecutionContext* context) {
  ContentContextImpl& content = *content_context_;
  const bool read_mode = content.open_mode == OPEN_FOR_READ;
  const bool last_close = !read_mode || content.open_count() <= 1;
  Status status = Settle(last_close, context);
  if (last_close && status != plenko::ds::INTERRUPTED) status = CloseStreams(status, context);
  if (read_mode && --content.open_count_ == 0) task_context_->content_contexts->Remove(content);
  if (read_mode && last_close && task_context_->metrics_delegate != nullptr) {
    task_context_->metrics_delegate->RecordContentDownloadCountOnClose(content.downloads_started);
  }
  return status;
}

Status CloseTaskImpl::Settle(bool last_close, ExecutionContext* context) {
  ContentContextImpl& content = *content_context_;
  // After a failed write the buffer is gone; the failure is what the handle's owner must hear.
  if (content.write_status != plenko::ds::SUCCESS) return content.write_status;
  if (content.needs_flush) {
    const Status flushed =
        RunWriteContentFlowInTransaction(task_context_, FLUSH, 0, &content, context);
    if (flushed != plenko::ds::SUCCESS) return flushed;
  }
  if (!last_close) return plenko::ds::SUCCESS;
  if (!content.dirty_handle_set && content.open_mode != OPEN_FOR_PREFETCH) {
    return plenko::ds::SUCCESS;
  }
  TransactionHelper transaction_helper(task_context_->local_store);
  NotificationHelper notification_helper(task_context_->change_notification_target);
  return transaction_helper.RunInTransaction(&notification_helper, context,
                                             [this, &transaction_helper](ExecutionContext* in) {
                                               return UpdateMetadata(&transaction_helper, in);
                                             });
}

Status CloseTaskImpl::UpdateMetadata(TransactionHelper* transaction_helper,
                                     ExecutionContext* context) {
  ContentContextImpl& content = *content_context_;
  LocalStore* local_store = task_context_->local_store;
  std::unique_ptr<plenko::ds::Item> item;
  Status status =
      CallSync(&LocalStore::GetItemByStableId, local_store, context, &item, content.stable_id());
  if (status != plenko::ds::SUCCESS) return status;
  absl::flat_hash_set<int64_t> thumbnail_ids;
  LoadThumbnailCacheIds(*item, &thumbnail_ids);
  if (!thumbnail_ids.empty()) {
    task_context_->thumbnail_cache->ScheduleDeleteWithCallbacks(thumbnail_ids, {});
  }
  MutateItemRequest request;
  request.set_stable_id(content.stable_id());
  request.add_property_to_remove(GetLocalPropertyKeyName(LocalPropertyKey::DIRTY_HANDLE));
  if (content.open_mode == OPEN_FOR_PREFETCH) {
    status = UpdateContentEntries(*item, &request, transaction_helper);
    if (status != plenko::ds::SUCCESS) return status;
  }
  status = local_store->UpdateItemLocalPropertiesSync(
      Location{"UpdateMetadata", "close_task", __LINE__}, request, {true}, context);
  if (status != plenko::ds::SUCCESS || !content.was_written || content.open_mode != OPEN_FOR_READ) {
    return status;
  }
  const absl::flat_hash_set<int64_t> parents(item->parent_stable_id().begin(),
                                             item->parent_stable_id().end());
  return UpdateModificationTime(parents, local_store, context);
}

Status CloseTaskImpl::UpdateContentEntries(const plenko::ds::Item& item, MutateItemRequest* request,
                                           TransactionHelper* transaction_helper) {
  ContentContextImpl& content = *content_context_;
  ContentCache* cache = task_context_->content_cache;
  if (!content.content_downloaded) {
    const int64_t id = content.content_cache_id;
    if (content.download_started) {
      transaction_helper->AddOnCommit([cache, id] { cache->UnlockEntry(id); });
    }
    return plenko::ds::SUCCESS;
  }
  // Without a head revision every entry would count as stale and be deleted, the new one too.
  if (!OMBREL_CHECK_WITH_CODE(task_context_->metrics_delegate, item.has_head_revision_id(),
                              kCheckPrefetchedItemHasHeadRevision)) {
    return plenko::ds::GENERIC_ERROR;
  }
  LocalContentEntryList inactive;
  Status status = LoadContentEntry(item, &inactive);
  if (status != plenko::ds::SUCCESS) return status;
  LocalContentEntry current;
  status = LoadContentEntry(item, &current);
  if (status != plenko::ds::SUCCESS) return status;
  LocalContentEntry* added = inactive.add_entries();
  added->set_id(content.content_cache_id);
  added->set_item_id(content.cloud_read_only_item_id());
  added->set_revision_id(content.revision_id);
  added->set_revision_size(content.revision_cloud_content_size);
  const std::string& head = item.head_revision_id();
  absl::flat_hash_set<int64_t> stale;
  auto* entries = inactive.mutable_entries();
  for (int i = 0; i < entries->size();) {
    if (entries->Get(i).revision_id() == head) {
      ++i;
      continue;
    }
    stale.insert(entries->Get(i).id());
    // The last entry takes the removed one's place and is examined next.
    entries->SwapElements(i, entries->size() - 1);
    entries->RemoveLast();
  }
  const int64_t current_id = current.id();
  const bool current_is_stale = current_id > 0 && current.revision_id() != head;
  transaction_helper->AddOnCommit([cache, stale, current_id, current_is_stale] {
    for (int64_t id : stale) {
      cache->UnlockEntry(id);
      cache->ScheduleDeleteWithCallbacks({id}, {});
    }
    if (current_is_stale) cache->UnlockEntry(current_id);
  });
  plenko::ds::Item updated = item;
  StoreInactiveContentEntryList(inactive, &updated);
  *request->add_property_to_set() = *FindLocalOnlyProperty(
      GetLocalPropertyKeyName(LocalPropertyKey::INACTIVE_CONTENT_ENTRIES), updated);
  return plenko::ds::SUCCESS;
}

Status CloseTaskImpl::CloseStreams(Status status, ExecutionContext* context) {
  ContentContextImpl& content = *content_context_;
  ContentCache* cache = task_context_->content_cache;
  content.is_closed = true;
  cache->DecrementDirtyCount(content.content_cache_id);
  Status input_closed = plenko::ds::SUCCESS;
  if (content.input_stream != nullptr) {
    input_closed = CallSync0(&ContentCache::Close, cache, context, &content.input_stream);
    if (input_closed == plenko::ds::INTERRUPTED) {
      return status == plenko::ds::SUCCESS ? input_closed : status;
    }
  }
  Status output_closed = plenko::ds::SUCCESS;
  if (content.output_stream != nullptr) {
    output_closed = CallSync0(&ContentCache::Close, cache, context, &content.output_stream);
  }
  if (status != plenko::ds::SUCCESS) return status;
  return output_closed != plenko::ds::SUCCESS ? output_closed : input_closed;
}

}  // namespace

std::unique_ptr<SyncEngineTask> CreateCloseTask(SyncEngineTask::TypeId type,
                                                std::shared_ptr<ContentContext> content,
                                                TaskContext* task_context) {
  return std::make_unique<CloseTaskImpl>(
      std::move(type), std::static_pointer_cast<ContentContextImpl>(std::move(content)),
      task_context);
}

}  // namespace sync
}  // namespace ombrel

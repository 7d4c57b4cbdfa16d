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

class CloseTaskImpl : public SyncEngineTask {
 public:
  CloseTaskImpl(TypeId type, std::shared_ptr<ContentContextImpl> content_context,
                TaskContext* task_context)
      : type_(std::move(type)),
        content_context_(std::move(content_context)),
        task_context_(task_context) {}

  void Run(Completion completion) override {
    task_context_->pool->Run(
        Location{"Run", "close_task", __LINE__},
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
  // Takes the "dirty-handle" mark off the item, drops its thumbnails and, after a write, stamps
  // its parents' modification time. Runs inside the caller's transaction.
  Status UpdateMetadata(ExecutionContext* context);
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
  return transaction_helper.RunInTransaction(
      &notification_helper, context, [this](ExecutionContext* in) { return UpdateMetadata(in); });
}

Status CloseTaskImpl::UpdateMetadata(ExecutionContext* context) {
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
  status = local_store->UpdateItemLocalPropertiesSync(
      Location{"UpdateMetadata", "close_task", __LINE__}, request, {true}, context);
  if (status != plenko::ds::SUCCESS || !content.was_written ||
      content.open_mode != OPEN_FOR_READ) {
    return status;
  }
  const absl::flat_hash_set<int64_t> parents(item->parent_stable_id().begin(),
                                             item->parent_stable_id().end());
  return UpdateModificationTime(parents, local_store, context);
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

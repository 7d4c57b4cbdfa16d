// The write-content flow: buffered writes and truncations into the content cache, the item's local
// metadata stamped, the upload queued or the entry pinned.

#include "client/sync/write_content_flow.h"

#include <algorithm>
#include <string>
#include <utility>

#include "absl/time/clock.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/local_store.h"
#include "client/sync/notification_helper.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_util.h"
#include "client/sync/task_context.h"
#include "client/sync/transaction_helper.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;

// Failed-check codes of the write-content flow; never reuse or renumber.
enum WriteFlowCheckCode : uint32_t {
  kCheckWriteFlowHasBuffer = 0x5E150101,
  kCheckTruncateFlowHasNoBuffer = 0x5E150102,
  kCheckNoTruncateOffset = 0x5E150103,
  kCheckDownloadOutsideTransaction = 0x5E150104,
  kCheckCloudSizeNotNegative = 0x5E150105,
  kCheckOneRequestHandedBack = 0x5E150106,
  kCheckBufferedWriteHasOffset = 0x5E150107,
};

// An upload refreshed within this long of its last local change keeps its timestamp.
constexpr absl::Duration kModificationTimeRefresh = absl::Milliseconds(100);

class WriteContentFlowImpl : public WriteContentFlow {
 public:
  WriteContentFlowImpl(TaskContext* task_context, TransactionHelper* transaction_helper,
                       NotificationHelper* notification_helper, WriteContentMode mode,
                       int64_t truncate_offset, ContentContextImpl* content_context)
      : transaction_helper_(transaction_helper),
        notification_helper_(notification_helper),
        mode_(mode),
        truncate_offset_(truncate_offset),
        content_context_(content_context),
        task_context_(task_context),
        local_store_(task_context->local_store),
        content_cache_(task_context->content_cache),
        metrics_delegate_(task_context->metrics_delegate),
        external_content_cache_(task_context->options.external_content_cache()) {}

  Status RunInternal(ExecutionContext* context) override;

 private:
  Status CompleteCloudContent(ExecutionContext* context);
  bool NeedsDownload() const;
  Status DownloadCloudContent(ExecutionContext* context);
  Status PrepareOutput(ExecutionContext* context);
  Status SetContentHandleUnclosedOnShutdownFlag(ExecutionContext* context);
  Status MutateContentCache(ExecutionContext* context);
  Status UpdateContentMetadata(ExecutionContext* context);
  Status QueueUpload(const plenko::ds::Item& item, ExecutionContext* context);
  Operation NewUpload(const plenko::ds::Item& item) const;

  TransactionHelper* const transaction_helper_;
  NotificationHelper* const notification_helper_;
  const WriteContentMode mode_;
  const int64_t truncate_offset_;
  ContentContextImpl* const content_context_;
  TaskContext* const task_context_;
  LocalStore* const local_store_;
  ContentCache* const content_cache_;
  MetricsDelegate* const metrics_delegate_;
  const bool external_content_cache_;
};

Status WriteContentFlowImpl::RunInternal(ExecutionContext* context) {
  Status status = CompleteCloudContent(context);
  if (status != plenko::ds::SUCCESS) return status;
  const bool skip_output = mode_ == FLUSH && external_content_cache_;
  if (!skip_output) {
    status = PrepareOutput(context);
    if (status != plenko::ds::SUCCESS) return status;
    if (mode_ == TRUNCATE) {
      status = CallSync0(&ContentCache::Truncate, content_cache_, context, truncate_offset_,
                         content_context_->output_stream);
      if (status != plenko::ds::SUCCESS) return status;
      content_context_->content_cache_entry_size = truncate_offset_;
    } else if (!content_context_->write_buffer.empty()) {
      status = MutateContentCache(context);
      if (status != plenko::ds::SUCCESS) return status;
    }
  }
  if (mode_ == WRITE) return plenko::ds::SUCCESS;
  status = UpdateContentMetadata(context);
  if (status == plenko::ds::SUCCESS) content_context_->needs_flush = false;
  return status;
}

Status WriteContentFlowImpl::CompleteCloudContent(ExecutionContext* context) {
  if (content_context_->revision_id.empty()) return plenko::ds::SUCCESS;
  int64_t held = 0;
  const Status status = CallSync(&ContentCache::GetEntryUsage, content_cache_, context, &held,
                                 content_context_->content_cache_id);
  const int64_t cloud_size = content_context_->revision_cloud_content_size;
  if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
    held = 0;
    if (cloud_size <= 0) return plenko::ds::SUCCESS;
  } else if (status != plenko::ds::SUCCESS) {
    return status;
  }
  if (held >= cloud_size || !NeedsDownload()) return plenko::ds::SUCCESS;
  return DownloadCloudContent(context);
}

bool WriteContentFlowImpl::NeedsDownload() const {
  if (content_context_->dirty_handle_set) return false;
  // A truncation to nothing keeps none of the cloud bytes.
  if (mode_ == TRUNCATE && truncate_offset_ <= 0) return false;
  // A buffered write from offset 0 that covers the whole revision rebuilds the file by itself.
  return content_context_->write_buffer_start_offset != 0 ||
         content_context_->write_buffer_size() < content_context_->revision_cloud_content_size;
}

Status WriteContentFlowImpl::DownloadCloudContent(ExecutionContext* context) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !transaction_helper_->holds_transaction(),
                         kCheckDownloadOutsideTransaction);
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                              content_context_->revision_cloud_content_size >= 0,
                              kCheckCloudSizeNotNegative)) {
    return plenko::ds::INVALID_ARGUMENT;
  }
  CloudContentDownloader* downloader = task_context_->cloud_content_downloader;
  // Writing over a partial cloud file would upload a file with holes.
  if (downloader == nullptr) return plenko::ds::PRECONDITION_FAILED;
  FetchContentRequest request;
  request.length = content_context_->revision_cloud_content_size;
  while (true) {
    std::vector<FetchContentRequest> handed_back;
    const Status status = downloader->Download(context, content_context_,
                                               local_store_->NextRequestId(), request,
                                               &handed_back);
    if (status != plenko::ds::SUCCESS) return status;
    if (handed_back.empty()) return plenko::ds::SUCCESS;
    if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, handed_back.size() == 1,
                                kCheckOneRequestHandedBack)) {
      return plenko::ds::GENERIC_ERROR;
    }
    request = std::move(handed_back.front());
  }
}

Status WriteContentFlowImpl::PrepareOutput(ExecutionContext* context) {
  if (content_context_->output_stream == nullptr) {
    CacheStream* stream = nullptr;
    const Status status = CallSync(&ContentCache::OpenOutputStream, content_cache_, context,
                                   &stream, content_context_->content_cache_id);
    if (status != plenko::ds::SUCCESS) return status;
    content_context_->output_stream = stream;
  }
  if (content_context_->dirty_handle_set) return plenko::ds::SUCCESS;
  const Status status = transaction_helper_->RunInTransaction(
      notification_helper_, context,
      [this](ExecutionContext* in) { return SetContentHandleUnclosedOnShutdownFlag(in); });
  if (status != plenko::ds::SUCCESS) return status;
  content_context_->dirty_handle_set = true;
  return plenko::ds::SUCCESS;
}

// Marks the item so that a handle left open when the program stops is recognised on the next
// open; the close task removes the mark.
Status WriteContentFlowImpl::SetContentHandleUnclosedOnShutdownFlag(ExecutionContext* context) {
  MutateItemRequest request;
  request.set_stable_id(content_context_->stable_id());
  plenko::ds::LocalOnlyProperty* property = request.add_property_to_set();
  property->set_key(GetLocalPropertyKeyName(LocalPropertyKey::DIRTY_HANDLE));
  property->set_bool_value(true);
  return local_store_->UpdateItemLocalPropertiesSync(
      Location{"SetContentHandleUnclosedOnShutdownFlag", "write_content_flow", __LINE__},
      request, {false}, context);
}

Status WriteContentFlowImpl::MutateContentCache(ExecutionContext* context) {
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                              content_context_->write_buffer_start_offset >= 0,
                              kCheckBufferedWriteHasOffset)) {
    return plenko::ds::INVALID_ARGUMENT;
  }
  const int64_t start = content_context_->write_buffer_start_offset;
  const int64_t length = content_context_->write_buffer_size();
  // The buffer leaves the context whatever the outcome; the caller records a failure as the
  // context's write status so that the lost bytes are never reported stored.
  content_context_->write_buffer_start_offset = -1;
  ChunkedBuffer data = std::move(content_context_->write_buffer);
  content_context_->write_buffer = ChunkedBuffer();
  WriteResults results;
  const Status status = CallSync(&ContentCache::Write, content_cache_, context, &results,
                                 std::move(data), start, content_context_->output_stream);
  if (status != plenko::ds::SUCCESS) return status;
  content_context_->content_cache_entry_size =
      std::max(content_context_->content_cache_entry_size, start + length);
  return plenko::ds::SUCCESS;
}

Status WriteContentFlowImpl::UpdateContentMetadata(ExecutionContext* context) {
  Status status = transaction_helper_->holds_transaction()
                      ? plenko::ds::SUCCESS
                      : transaction_helper_->Begin(notification_helper_, context);
  if (status != plenko::ds::SUCCESS) return status;
  std::unique_ptr<plenko::ds::Item> item;
  status = CallSync(&LocalStore::GetItemByStableId, local_store_, context, &item,
                    content_context_->stable_id());
  if (status != plenko::ds::SUCCESS) return status;
  const int64_t written_millis = absl::ToUnixMillis(content_context_->last_write_time);
  SetInt64LocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::LOCAL_CONTENT_MODIFIED_DATE),
                            written_millis, item.get());
  SetInt64LocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::MODIFIED_DATE),
                            written_millis, item.get());
  SetInt64LocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::LOCAL_CONTENT_SIZE),
                            content_context_->content_cache_entry_size, item.get());
  MutateItemRequest request;
  request.set_stable_id(item->stable_id());
  *request.mutable_property_to_set() = item->property();
  status = local_store_->UpdateItemLocalPropertiesSync(
      Location{"UpdateContentMetadata", "write_content_flow", __LINE__}, request, {true},
      context);
  if (status != plenko::ds::SUCCESS) return status;
  if (HasLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::DO_NOT_UPLOAD), *item)) {
    return content_cache_->LockEntry(content_context_->content_cache_id);
  }
  return QueueUpload(*item, context);
}

Operation WriteContentFlowImpl::NewUpload(const plenko::ds::Item& item) const {
  Operation operation;
  operation.set_stable_id(item.stable_id());
  operation.set_user_requested(true);
  ContentUpload* upload = operation.mutable_content_upload();
  upload->set_title(GetLocalTitle(item));
  LocalContentEntry* entry = upload->mutable_content_entry();
  entry->set_id(content_context_->content_cache_id);
  const std::string& cloud_id = content_context_->cloud_read_only_item_id();
  if (!cloud_id.empty()) entry->set_item_id(cloud_id);
  if (!content_context_->revision_id.empty()) entry->set_revision_id(content_context_->revision_id);
  if (content_context_->revision_cloud_content_size >= 0) {
    entry->set_revision_size(content_context_->revision_cloud_content_size);
  }
  return operation;
}

Status WriteContentFlowImpl::QueueUpload(const plenko::ds::Item& item, ExecutionContext* context) {
  OperationQueue queue(task_context_->options);
  Status status = OperationQueue::LoadSync(local_store_, task_context_->activity_delegate,
                                           metrics_delegate_, &queue, context);
  if (status != plenko::ds::SUCCESS) return status;
  const Operation::State open_state =
      external_content_cache_ ? Operation::PROCESSING : Operation::QUEUED;
  OperationQueueIterator found = queue.end();
  for (OperationQueueIterator it : queue.GetOperationsForStableId(item.stable_id())) {
    if (it->has_content_upload() &&
        it->content_upload().content_entry().id() == content_context_->content_cache_id &&
        it->state() == open_state) {
      found = it;
      break;
    }
  }
  if (found == queue.end()) {
    Operation operation = NewUpload(item);
    status = AppendOrMergeOperation(MergeOperationOptions(), &operation, &queue, content_cache_,
                                    transaction_helper_, metrics_delegate_, nullptr);
  } else {
    // The queued upload takes the new bytes: its resumable session was begun for older bytes and
    // must not be resumed, so the delta ends it.
    Operation delta;
    delta.mutable_content_upload()->set_resumable_upload_url("");
    const absl::Time now = absl::Now();
    if (now - absl::FromUnixMillis(found->last_local_modification_time()) >
        kModificationTimeRefresh) {
      delta.set_last_local_modification_time(absl::ToUnixMillis(now));
    }
    status = queue.ApplyDelta(found, &delta);
  }
  if (status != plenko::ds::SUCCESS) return status;
  return OperationQueue::SaveSync(&queue, local_store_, context);
}

}  // namespace

std::unique_ptr<WriteContentFlow> CreateWriteContentFlow(TaskContext* task_context,
                                                         TransactionHelper* transaction_helper,
                                                         NotificationHelper* notification_helper,
                                                         WriteContentMode mode,
                                                         int64_t truncate_offset,
                                                         ContentContextImpl* content_context) {
  MetricsDelegate* metrics = task_context->metrics_delegate;
  if (mode == WRITE) {
    OMBREL_CHECK_WITH_CODE(metrics, !content_context->write_buffer.empty(),
                           kCheckWriteFlowHasBuffer);
  }
  if (mode == TRUNCATE) {
    OMBREL_CHECK_WITH_CODE(metrics, content_context->write_buffer.empty(),
                           kCheckTruncateFlowHasNoBuffer);
  } else {
    OMBREL_CHECK_WITH_CODE(metrics, truncate_offset == 0, kCheckNoTruncateOffset);
  }
  return std::make_unique<WriteContentFlowImpl>(task_context, transaction_helper,
                                                notification_helper, mode, truncate_offset,
                                                content_context);
}

Status RunWriteContentFlowInTransaction(TaskContext* task_context, WriteContentMode mode,
                                        int64_t truncate_offset,
                                        ContentContextImpl* content_context,
                                        ExecutionContext* context) {
  TransactionHelper transaction_helper(task_context->local_store);
  NotificationHelper notification_helper(task_context->change_notification_target);
  std::unique_ptr<WriteContentFlow> flow =
      CreateWriteContentFlow(task_context, &transaction_helper, &notification_helper, mode,
                             truncate_offset, content_context);
  return transaction_helper.Finish(flow->RunInternal(context), context);
}

}  // namespace sync
}  // namespace ombrel

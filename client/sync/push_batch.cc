// The push task's batch: every push context that is still good becomes one entry (a metadata
// request converted from its operation, the content of an upload, or both), the whole batch goes
// to the sync-side cloud store in one call, resumable-upload session URLs reach the queued
// operation as soon as the store reports them, and the responses are applied in a transaction of
// their own.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "absl/time/clock.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/structured_logger.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/cloud_store.h"
#include "client/sync/local_store.h"
#include "client/sync/operation_text.h"
#include "client/sync/operation_util.h"
#include "client/sync/push_check_codes.h"
#include "client/sync/push_task.h"
#include "client/sync/transaction_helper.h"

namespace ombrel {
namespace sync {

using plenko::ds::Status;

namespace {

// An operation that fails this many times in a row with PRECONDITION_FAILED goes without etag.
constexpr int64_t kMaxPreconditionFailuresWithEtag = 20;
constexpr int64_t kOperationValidationLogLevel = 1;
constexpr int64_t kBatchEntryLogLevel = 3;

// Local ids name items the service does not know: a request naming one would fail there or, worse,
// be read as a service id.
bool ValidateOperationForPush(const Operation& operation) {
  for (const std::string& parent : operation.final_item().parent()) {
    if (!absl::StartsWith(parent, kLocalIdPrefix)) continue;
    OMBREL_LOG(ERROR) << "Can't push metadata create/update for item with local-only parent.";
    return false;
  }
  if (absl::StartsWith(operation.item_id(), kLocalIdPrefix) &&
      GetOperationType(operation) != METADATA_CREATE_OR_COPY) {
    OMBREL_LOG(ERROR) << "Can't push non-create request for local-only item: "
                      << OperationToLogText(operation);
    return false;
  }
  return true;
}

bool IsPlainCreateForBatch(const Operation& operation) {
  return GetOperationType(operation) == METADATA_CREATE_OR_COPY &&
         !operation.has_source_stable_id();
}

// The operation as structured entries may carry it: the upload session URL works without further
// credentials.
Operation RedactedOperationForEntry(const Operation& operation) {
  Operation copy = operation;
  if (copy.content_upload().has_resumable_upload_url()) {
    copy.mutable_content_upload()->set_resumable_upload_url("<redacted>");
  }
  return copy;
}

}  // namespace

Status PushTaskImpl::ConvertOperationToCloudRequest(const Operation& operation,
                                                    MutateItemRequest* request,
                                                    MetricsDelegate* metrics_delegate) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate, !operation.item_id().empty(),
                         kCheckPushOperationHasItemId);
  if (!ValidateOperationForPush(operation)) {
    ReportFailedCheck(metrics_delegate, kCheckPushOperationValid, "false", OMBREL_FROM_HERE);
    return plenko::ds::PUSH_OPERATION_VALIDATION_ERROR;
  }
  const OpType type = GetOperationType(operation);
  if (type == CONTENT_UPDATE) {
    OMBREL_LOG(ERROR) << "Trying to convert content update operation into a metadata request.";
    ReportFailedCheck(metrics_delegate, kCheckPushNotContentUpdate, "false", OMBREL_FROM_HERE);
    return plenko::ds::PUSH_OPERATION_VALIDATION_ERROR;
  }
  const Status status = FillMutateRequestFromOperation(operation, metrics_delegate, request);
  if (status == plenko::ds::OPERATION_VALIDATION_ERROR) {
    ReportFailedCheck(metrics_delegate, kCheckPushNotOperationValidationError,
                      "status != Status::OPERATION_VALIDATION_ERROR", OMBREL_FROM_HERE);
    return status;
  }
  if (status != plenko::ds::SUCCESS) return status;
  const plenko::ds::Item& final_item = operation.final_item();
  // The service refuses to trash what the user may not trash; the rest of the change still goes.
  if (request->has_trashed() && request->trashed() && final_item.has_capabilities() &&
      final_item.capabilities().has_can_trash() && !final_item.capabilities().can_trash()) {
    request->clear_trashed();
  }
  if (type == METADATA_UPDATE && final_item.has_etag()) {
    if (operation.precondition_failed_count() >= kMaxPreconditionFailuresWithEtag) {
      OMBREL_LOG(ERROR) << "Operation has failed more than " << kMaxPreconditionFailuresWithEtag
                        << " times in a row with PRECONDITION_FAILED.";
    } else {
      request->set_etag(final_item.etag());
    }
  }
  return plenko::ds::SUCCESS;
}

bool PushTaskImpl::AddBatchEntry(PushContext* push_context,
                                 std::vector<CloudDataSource::BatchContext>* batch) {
  CloudDataSource::BatchContext entry;
  const Operation& operation = *push_context->operation;
  entry.operation_id = operation.id();
  if (push_context->item_for_content_upload != nullptr) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, push_context->input_stream != nullptr,
                           kCheckPushContextHasStream);
    const LocalContentEntry& content_entry =
        push_context->ContentOperation().content_upload().content_entry();
    entry.item_for_content_upload =
        std::make_unique<plenko::ds::Item>(*push_context->item_for_content_upload);
    entry.input_stream = push_context->input_stream;
    entry.resumable_upload_url = std::move(push_context->resumable_upload_url);
    entry.entry_size = push_context->content_size;
    entry.content_cache_id = content_entry.has_id() ? content_entry.id() : -1;
    if (operation.has_request_descriptor())
      entry.request_descriptor = operation.request_descriptor();
  }
  if (GetOperationType(operation) != CONTENT_UPDATE) {
    auto request = std::make_unique<MutateItemRequest>();
    const Status status =
        ConvertOperationToCloudRequest(operation, request.get(), metrics_delegate_);
    if (status != plenko::ds::SUCCESS) {
      if (structured_logger_ != nullptr) {
        StructuredLogEntry log_entry;
        log_entry.set_type(StructuredLogEntry::OPERATION_VALIDATION_ERROR);
        log_entry.set_status(status);
        log_entry.set_stable_id(operation.stable_id());
        *log_entry.mutable_operation() = RedactedOperationForEntry(operation);
        structured_logger_->LogLevel(kOperationValidationLogLevel, std::move(log_entry));
      }
      push_context->local_status = status;
      return false;
    }
    if (IsPlainCreateForBatch(operation)) {
      if (request->is_team_plenko()) {
        // A shared plenko's root gets its id from the service.
        request->clear_existing_item_id();
        request->clear_id();
      } else if (OMBREL_CHECK_WITH_CODE(metrics_delegate_, operation.has_prefetched_id(),
                                        kCheckPushCreateHasPrefetchedId)) {
        request->set_existing_item_id(operation.prefetched_id());
      }
    }
    entry.metadata_request = std::move(request);
  }
  push_context->content_attached = entry.has_content();
  batch->push_back(std::move(entry));
  return true;
}

Status PushTaskImpl::SendBatchOperationsToCloudStore(TransactionHelper* helper,
                                                     ExecutionContext* context) {
  OMBREL_LOG(FINE) << "Sending " << contexts_.size() << " mutations in a batch.";
  std::vector<CloudDataSource::BatchContext> batch;
  int uploads_attached = 0;
  for (PushContext& push_context : contexts_) {
    if (push_context.local_status != plenko::ds::SUCCESS) continue;
    if (AddBatchEntry(&push_context, &batch) && push_context.content_attached) {
      ++uploads_attached;
    }
  }
  std::vector<plenko::ds::MutateItemResponse> responses;
  Status batch_status = plenko::ds::SUCCESS;
  if (batch.empty()) {
    OMBREL_LOG(INFO) << "None of the selected operations are ready to be sent to cloud store.";
  } else {
    if (uploads_attached > 0) activity_delegate_->AddActiveUploads(uploads_attached);
    std::vector<StructuredLogEntry> log_entries;
    if (structured_logger_ != nullptr) log_entries = MakeBatchLogEntries(batch);
    CloudStore::UploadUrlListener listener = [this](int64_t operation_id, const std::string& url,
                                                    ExecutionContext* listener_context) {
      return UpdateOperationQueueWithResumableUploadUrl(operation_id, url, listener_context);
    };
    batch_status = cloud_store_->BatchMutateSync(std::move(batch), content_cache_,
                                                 std::move(listener), &responses, context);
    if (batch_status == plenko::ds::INTERRUPTED) {
      // The library is shutting down: nothing waits any more, but the uploads no longer count
      // as active and the streams are given back.
      if (uploads_attached > 0) activity_delegate_->AddActiveUploads(-uploads_attached);
      ReleaseContentStreams();
      return batch_status;
    }
    if (batch_status == plenko::ds::SUCCESS) {
      LogBatchEntries(std::move(log_entries), responses);
    } else {
      OMBREL_LOG(ERROR) << "Cloud store synchronous batch mutate failed with status: "
                        << PushStatusText(batch_status);
    }
  }
  const Status closed = CloseContentStreams(context);
  if (closed == plenko::ds::INTERRUPTED) return closed;
  if (batch_status != plenko::ds::SUCCESS) return batch_status;
  Status overall = plenko::ds::SUCCESS;
  const Status applied =
      helper->RunInTransaction(nullptr, context, [&](ExecutionContext* transaction_context) {
        return OnMetadataAndContentPushed(std::move(responses), &overall, transaction_context);
      });
  if (applied != plenko::ds::SUCCESS) {
    // The queue was rolled back: report nothing as done that the queue does not hold as done.
    processed_operation_ids_.clear();
    processed_uploads_.clear();
    out_of_sync_item_ids_.clear();
    item_change_notifications_.clear();
    return applied;
  }
  holds_processing_marks_ = false;
  return overall;
}

std::vector<StructuredLogEntry> PushTaskImpl::MakeBatchLogEntries(
    const std::vector<CloudDataSource::BatchContext>& batch) const {
  const int64_t start_usec = absl::ToUnixMicros(absl::Now());
  std::vector<StructuredLogEntry> entries;
  entries.reserve(batch.size());
  for (const CloudDataSource::BatchContext& element : batch) {
    StructuredLogEntry& entry = entries.emplace_back();
    entry.set_start_timestamp_usec(start_usec);
    if (element.metadata_request != nullptr) {
      entry.set_type(StructuredLogEntry::CLOUD_METADATA_MUTATE);
      *entry.mutable_mutate_item_request() = *element.metadata_request;
      continue;
    }
    entry.set_type(StructuredLogEntry::CONTENT_UPLOAD);
    entry.set_offset(element.offset);
    entry.set_length(element.entry_size);
    entry.set_content_cache_id(element.content_cache_id);
    entry.set_stable_id(element.item_for_content_upload->stable_id());
    entry.set_item_id(element.item_for_content_upload->id());
  }
  return entries;
}

void PushTaskImpl::LogBatchEntries(std::vector<StructuredLogEntry> entries,
                                   const std::vector<plenko::ds::MutateItemResponse>& responses) {
  if (structured_logger_ == nullptr || responses.empty()) return;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i < responses.size()) entries[i].set_status(responses[i].status());
    structured_logger_->LogLevel(kBatchEntryLogLevel, std::move(entries[i]));
  }
}

Status PushTaskImpl::CloseContentStreams(ExecutionContext* context) {
  for (PushContext& push_context : contexts_) {
    if (push_context.input_stream == nullptr) continue;
    const Status closed =
        CallSync0(&ContentCache::Close, content_cache_, context, &push_context.input_stream);
    if (closed == plenko::ds::INTERRUPTED) return closed;
  }
  return plenko::ds::SUCCESS;
}

void PushTaskImpl::ReleaseContentStreams() {
  for (PushContext& push_context : contexts_) {
    if (push_context.input_stream == nullptr) continue;
    content_cache_->Close(&push_context.input_stream, [](Status) {});
  }
}

Status PushTaskImpl::UpdateOperationQueueWithResumableUploadUrl(int64_t operation_id,
                                                                const std::string& url,
                                                                ExecutionContext* context) {
  // The listener runs in the upload's own execution context, beside the task's waiting one, so it
  // keeps a transaction of its own.
  TransactionHelper helper(local_store_);
  return helper.RunInTransaction(nullptr, context, [&](ExecutionContext* transaction_context) {
    OperationQueue queue(options_);
    Status status = LoadQueue(&queue, transaction_context);
    if (status != plenko::ds::SUCCESS) return status;
    const OperationQueueIterator it = queue.Find(operation_id);
    if (it != queue.end()) {
      Operation delta;
      delta.mutable_content_upload()->set_resumable_upload_url(url);
      status = queue.ApplyDelta(it, &delta);
      if (status != plenko::ds::SUCCESS) return status;
    }
    return SaveQueue(&queue, transaction_context);
  });
}

}  // namespace sync
}  // namespace ombrel

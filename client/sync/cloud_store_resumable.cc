// Resumable uploads of the sync-side cloud store: one large upload, or one whose session an
// earlier attempt opened, runs to its end as waited calls inside a pooled execution context:
// ask how far a stored session got, open a new session when there is no usable one, tell the
// caller's listener the session URL (so that a later attempt can resume it), then upload the rest.
// Retrying is the push task's business; resuming happens across its attempts.
//
// Session URLs carry the right to write into the upload: a stored one is used only when it is
// https on the host this store uploads to, and none is ever written to the log.

#include <string>
#include <utility>

#include "absl/strings/match.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/sync/cloud_store_core.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::MutateItemResponse;
using plenko::ds::Status;

constexpr char kLocalIdPrefix[] = "local-";
// The status query's answer when the service holds the whole content.
constexpr int64_t kUploadComplete = -1;

constexpr uint32_t kBelowThresholdCode = 1853000420u;
constexpr uint32_t kNoItemCode = 1853000421u;
constexpr uint32_t kOffsetNotZeroCode = 1853000422u;
constexpr uint32_t kOffsetPastEndCode = 1853000423u;
constexpr uint32_t kNegativeOffsetCode = 1853000424u;

MutateItemResponse WithStatus(Status status) {
  return MakeAnswerWithStatus<MutateItemResponse>(status);
}

// The service already holds the content of the session: done once the item has its cloud id.
MutateItemResponse AlreadyUploaded(const plenko::ds::Item& item) {
  if (absl::StartsWith(item.id(), kLocalIdPrefix)) {
    OMBREL_LOG(INFO) << "Retrying resumable upload until item has cloud ID.";
    return WithStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);
  }
  MutateItemResponse response = WithStatus(plenko::ds::SUCCESS);
  response.set_item_id(item.id());
  *response.mutable_item() = item;
  return response;
}

}  // namespace

void CloudStoreCore::ResumableUploadInternal(std::shared_ptr<SequentialBatchMutateContext> context,
                                             ContentCache* content_cache,
                                             BatchContext batch_context,
                                             ExecutionContext* execution_context) {
  Check(batch_context.entry_size >= resumable_upload_minimum_size_bytes_, kBelowThresholdCode,
        "batch_context.entry_size >= resumable_upload_minimum_size_bytes_", OMBREL_FROM_HERE);
  MutateItemResponse response =
      Check(batch_context.item_for_content_upload != nullptr, kNoItemCode,
            "batch_context.item_for_content_upload", OMBREL_FROM_HERE)
          ? RunResumableUpload(context->listener, content_cache, batch_context, execution_context)
          : WithStatus(plenko::ds::SYNC_ENGINE_ERROR);
  context->responses.push_back(std::move(response));
  auto next = [core = shared_from_this(), context, content_cache] {
    core->SequentialBatchMutateInternal(context, content_cache);
  };
  if (execution_context->IsInterrupted()) {
    // The pool is stopping: it would drop work left for after this context, and runs no new one.
    context->pool_stopped = true;
    executor_->PostTask(OMBREL_FROM_HERE, std::move(next));
    return;
  }
  // The run goes on only after this context has returned to its pool.
  execution_context->CallAfterLeaving(std::move(next));
}

MutateItemResponse CloudStoreCore::RunResumableUpload(const CloudStore::UploadUrlListener& listener,
                                                      ContentCache* content_cache,
                                                      BatchContext& batch_context,
                                                      ExecutionContext* execution_context) {
  if (QuotaExceededRecently()) {
    OMBREL_LOG(INFO) << "Quota was exceeded recently, skipping resumable upload.";
    return WithStatus(plenko::ds::THROTTLED);
  }
  const plenko::ds::Item& item = *batch_context.item_for_content_upload;
  std::string& upload_url = batch_context.resumable_upload_url;
  int64_t& offset = batch_context.offset;
  if (!upload_url.empty() && !IsTrustedUploadUrl(upload_url)) {
    OMBREL_LOG(ERROR) << "Stored upload session of operation " << batch_context.operation_id
                      << " is not on the upload host; opening a new session.";
    upload_url.clear();
    offset = 0;
  }
  if (!upload_url.empty()) {
    const Status status = CallSync(&CloudStoreCore::GetResumableUploadStatus, this,
                                   execution_context, &offset, upload_url);
    if (status == plenko::ds::INTERRUPTED) return WithStatus(status);
    if (status == plenko::ds::SUCCESS && offset == kUploadComplete) return AlreadyUploaded(item);
    if (status != plenko::ds::SUCCESS) {
      Check(offset == 0, kOffsetNotZeroCode, "batch_context.offset == 0", OMBREL_FROM_HERE);
      upload_url.clear();
      offset = 0;
    } else if (offset < 0 || offset >= batch_context.entry_size) {
      // The session holds a content of another size: resuming it would keep old bytes.
      OMBREL_LOG(INFO) << "Upload session of operation " << batch_context.operation_id << " holds "
                       << offset << " of " << batch_context.entry_size
                       << " bytes; opening a new session.";
      upload_url.clear();
      offset = 0;
    }
  }
  if (upload_url.empty()) {
    // A new session always starts at the first byte.
    Check(offset == 0, kOffsetNotZeroCode, "batch_context.offset == 0", OMBREL_FROM_HERE);
    offset = 0;
    MutateItemRequest request =
        batch_context.metadata_request ? *batch_context.metadata_request : MutateItemRequest();
    if (batch_context.request_descriptor) {
      *request.mutable_request_descriptor() = *batch_context.request_descriptor;
    }
    const Status status = CallSync(&CloudStoreCore::GetResumableUploadUrl, this, execution_context,
                                   &upload_url, item, request);
    if (status != plenko::ds::SUCCESS) return WithStatus(status);
  }
  if (listener) {
    const Status status = listener(batch_context.operation_id, upload_url, execution_context);
    if (status != plenko::ds::SUCCESS) return WithStatus(status);
  }
  if (!Check(batch_context.entry_size > offset, kOffsetPastEndCode,
             "batch_context.entry_size > batch_context.offset", OMBREL_FROM_HERE) ||
      !Check(offset >= 0, kNegativeOffsetCode, "batch_context.offset >= 0", OMBREL_FROM_HERE)) {
    return WithStatus(plenko::ds::SYNC_ENGINE_ERROR);
  }
  const int64_t start_ms = clock_->NowUnixMillis();
  MutateItemResponse response = WithStatus(plenko::ds::INTERRUPTED);
  CallSync(&CloudStoreCore::ResumableUpload, this, execution_context, &response, upload_url, item,
           offset, batch_context.entry_size - offset, batch_context.input_stream, content_cache);
  if (!execution_context->IsInterrupted()) response.set_request_timestamp_ms(start_ms);
  return response;
}

}  // namespace sync
}  // namespace ombrel

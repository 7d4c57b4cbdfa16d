// The push task's handling of what the service answered: in one transaction, every push context
// gets a response (the service's, or its own local failure) that completes its operation, puts it
// back in the queue for another try, or fails it for good; completed work is collected for the
// merge, items the service reports out of step are noted for a fresh fetch, the run's overall
// status is folded from the responses and the adaptive batch size follows the outcome.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "absl/time/clock.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"
#include "client/common/upload_tracker.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/cloud_store.h"
#include "client/sync/local_store.h"
#include "client/sync/operation_util.h"
#include "client/sync/push_check_codes.h"
#include "client/sync/push_delegate.h"
#include "client/sync/push_task.h"
#include "dataservice/util/redacted_text.h"

namespace ombrel {
namespace sync {

using plenko::ds::MutateItemResponse;
using plenko::ds::Status;

namespace {

constexpr char kCannotAddParentReason[] = "cannotAddParent";
// How many tries each bounded requeue allows (compared with the count before this failure).
constexpr int64_t kMaxContentOfflineTries = 99;
constexpr int64_t kMaxCannotAddParentTries = 4;
constexpr int64_t kMaxRejectedPrefetchedIdTries = 4;
constexpr int64_t kMaxHostedDocumentUnavailableTries = 49;

// A cloud id the merge may map a stable id to: never empty, never a local id, which the store
// would read as another item's stable id.
bool IsUsableResponseCloudId(const std::string& cloud_id) {
  return !cloud_id.empty() && !absl::StartsWith(cloud_id, kLocalIdPrefix);
}

bool IsPlainCreateForResponse(const Operation& operation) {
  return GetOperationType(operation) == METADATA_CREATE_OR_COPY &&
         !operation.has_source_stable_id();
}

// The change a completed operation announces: the answered item (or a removal mark without one),
// the swapped stable ids, and the item's id or its shared plenko's id.
std::unique_ptr<plenko::ds::ItemChange> MakeChangeFromPushResponse(
    const MutateItemResponse& response) {
  std::unique_ptr<plenko::ds::ItemChange> change;
  if (response.has_item()) {
    change = MakeItemChangeMergingItem(response.item());
  } else {
    change = std::make_unique<plenko::ds::ItemChange>();
    change->set_item_id(response.item_id());
    change->set_deleted(true);
  }
  if (response.has_swapped_stable_id_one()) {
    change->set_swapped_stable_id_one(response.swapped_stable_id_one());
  }
  if (response.has_swapped_stable_id_two()) {
    change->set_swapped_stable_id_two(response.swapped_stable_id_two());
  }
  return change;
}

// An update that only stamps the item as viewed, with nothing but its identity besides.
bool IsLastViewedOnlyPushRequest(const MutateItemRequest& request) {
  if (request.type() != MutateItemRequest::UPDATE_ITEM ||
      !request.update_last_viewed_by_me_date_millis()) {
    return false;
  }
  MutateItemRequest rest = request;
  rest.clear_type();
  rest.clear_id();
  rest.clear_stable_id();
  rest.clear_etag();
  rest.clear_version();
  rest.clear_is_team_plenko();
  rest.clear_request_descriptor();
  rest.clear_update_last_viewed_by_me_date_millis();
  return rest.ByteSizeLong() == 0;
}

}  // namespace

bool IsRetryablePushStatus(const options::InitializeOptions& options, Status status) {
  switch (status) {
    case plenko::ds::UNAVAILABLE_WHILE_OFFLINE:
    case plenko::ds::AUTH_ERROR:
    case plenko::ds::TEMPORARILY_UNAVAILABLE:
    case plenko::ds::TOO_MANY_OPEN_FILES:
    case plenko::ds::PRECONDITION_FAILED:
    case plenko::ds::FILE_IO_ERROR:
    case plenko::ds::DISK_FULL:
    case plenko::ds::DISK_FREE_SPACE_TOO_LOW:
    case plenko::ds::READ_AFTER_EOF:
    case plenko::ds::THROTTLED:
      return true;
    case plenko::ds::QUOTA_EXCEEDED:
      return !options.treat_quota_exceeded_as_fatal();
    default:
      return false;
  }
}

void PushTaskImpl::UpdateOverallStatus(const options::InitializeOptions& options, Status* overall,
                                       Status status, MetricsDelegate* metrics_delegate) {
  if (status == plenko::ds::SUCCESS) return;
  if (status == plenko::ds::UNKNOWN_STATUS) {
    ReportFailedCheck(metrics_delegate, kCheckPushKnownResponseStatus, "false", OMBREL_FROM_HERE);
    return;
  }
  const bool soft =
      status == plenko::ds::UNAVAILABLE_WHILE_OFFLINE || status == plenko::ds::AUTH_ERROR ||
      status == plenko::ds::TEMPORARILY_UNAVAILABLE || status == plenko::ds::PRECONDITION_FAILED ||
      status == plenko::ds::QUOTA_EXCEEDED;
  if (soft && *overall != plenko::ds::SUCCESS && !IsRetryablePushStatus(options, *overall)) return;
  *overall = status;
}

Status PushTaskImpl::OnMetadataAndContentPushed(std::vector<MutateItemResponse> cloud,
                                                Status* overall_status, ExecutionContext* context) {
  OperationQueue queue(options_);
  Status status = LoadQueue(&queue, context);
  if (status != plenko::ds::SUCCESS) return status;

  // One response per context. The store promises one answer per batch entry; a missing one counts
  // as a passing failure (the operation is tried again) and an extra one is ignored.
  std::vector<MutateItemResponse> responses;
  responses.reserve(contexts_.size());
  size_t next_cloud = 0;
  bool answer_missing = false;
  int uploads_attached = 0;
  for (const PushContext& push_context : contexts_) {
    MutateItemResponse& response = responses.emplace_back();
    if (push_context.local_status != plenko::ds::SUCCESS) {
      response.set_item_id(push_context.operation->item_id());
      response.set_status(push_context.local_status);
      continue;
    }
    if (push_context.content_attached) ++uploads_attached;
    if (next_cloud < cloud.size()) {
      response = std::move(cloud[next_cloud++]);
      continue;
    }
    response.set_item_id(push_context.operation->item_id());
    response.set_status(plenko::ds::TEMPORARILY_UNAVAILABLE);
    answer_missing = true;
  }
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, next_cloud == cloud.size() && !answer_missing,
                         kCheckPushResponseCount);
  if (next_cloud < cloud.size()) {
    OMBREL_LOG(ERROR) << "Ignoring " << cloud.size() - next_cloud
                      << " responses beyond the batch's entries.";
  }
  if (uploads_attached > 0) activity_delegate_->AddActiveUploads(-uploads_attached);
  for (size_t i = 0; i < contexts_.size(); ++i) {
    const PushContext& push_context = contexts_[i];
    if (push_context.local_status == plenko::ds::SUCCESS && push_context.content_attached &&
        push_context.item_for_content_upload->file_size() > 0 && push_context.bytes_read == 0 &&
        metrics_delegate_ != nullptr) {
      metrics_delegate_->RecordUploadWithoutContentRead(responses[i].status());
    }
  }

  *overall_status = plenko::ds::SUCCESS;
  bool all_succeeded = true;
  absl::flat_hash_map<int64_t, std::string> mappings;
  for (size_t i = 0; i < contexts_.size(); ++i) {
    status = ProcessContextResponse(i, responses[i], &queue, &mappings, overall_status,
                                    &all_succeeded, context);
    if (status != plenko::ds::SUCCESS) return status;
  }
  AdjustBatchSize(all_succeeded);
  if (!mappings.empty()) {
    status = CallSync0(&LocalStore::PersistStableIdToItemIdMappings, local_store_, context,
                       std::move(mappings));
    if (status != plenko::ds::SUCCESS) return status;
  }
  return SaveQueue(&queue, context);
}

Status PushTaskImpl::ProcessContextResponse(size_t index, const MutateItemResponse& response,
                                            OperationQueue* queue,
                                            absl::flat_hash_map<int64_t, std::string>* mappings,
                                            Status* overall, bool* all_succeeded,
                                            ExecutionContext* context) {
  const PushContext& push_context = contexts_[index];
  if (push_context.local_status == plenko::ds::NO_OP) return plenko::ds::SUCCESS;
  bool change_added = false;
  Status status = plenko::ds::SUCCESS;
  if (push_context.content_op != nullptr) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                           GetOperationType(*push_context.content_op) == CONTENT_UPDATE,
                           kCheckPushContentOpIsContentUpdate);
    bool done = false;
    status = MaybeProcessCancelUpload(push_context, response, queue, &done);
    if (status != plenko::ds::SUCCESS || done) return status;
    status = ProcessSingleBatchResponse(response, *push_context.content_op, push_context, queue,
                                        mappings, &change_added, context);
    if (status != plenko::ds::SUCCESS) return status;
    UpdateOverallStatus(options_, overall, response.status(), metrics_delegate_);
  }
  const Operation& operation = *push_context.operation;
  if (queue->Find(operation.id()) == queue->end()) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, GetOperationType(operation) != CONTENT_UPDATE,
                           kCheckPushMissingOperationNotContentUpdate);
    return plenko::ds::SUCCESS;
  }
  status = ProcessSingleBatchResponse(response, operation, push_context, queue, mappings,
                                      &change_added, context);
  if (status != plenko::ds::SUCCESS) return status;
  if (response.status() != plenko::ds::SUCCESS) *all_succeeded = false;
  // A context that only waited locally does not spoil the run.
  Status effective = response.status();
  if (effective == plenko::ds::TEMPORARILY_UNAVAILABLE &&
      push_context.local_status == plenko::ds::TEMPORARILY_UNAVAILABLE) {
    effective = plenko::ds::SUCCESS;
  }
  if (operation.has_initial_item() && operation.has_final_item() &&
      !operation.initial_item().subscribed() && operation.final_item().subscribed()) {
    if (operation.user_requested()) {
      OMBREL_LOG(INFO) << "Performed a subscription to " << operation.item_id();
      if (metrics_delegate_ != nullptr) {
        metrics_delegate_->RecordUserSubscription(operation.item_id(), response.status());
      }
    } else {
      OMBREL_LOG(INFO) << "Performed a non-user requested subscription to " << operation.item_id();
      if (metrics_delegate_ != nullptr) {
        metrics_delegate_->RecordNonUserSubscription(operation.item_id(), response.status());
      }
    }
  }
  UpdateOverallStatus(options_, overall, effective, metrics_delegate_);
  return plenko::ds::SUCCESS;
}

Status PushTaskImpl::MaybeProcessCancelUpload(const PushContext& push_context,
                                              const MutateItemResponse& response,
                                              OperationQueue* queue, bool* done) {
  *done = false;
  const int64_t stable_id = push_context.content_op->stable_id();
  if (upload_tracker_ == nullptr || !upload_tracker_->Contains(stable_id)) {
    return plenko::ds::SUCCESS;
  }
  const std::vector<OperationQueueIterator> operations = queue->GetOperationsForStableId(stable_id);
  if (response.status() == plenko::ds::SUCCESS) {
    for (OperationQueueIterator it : operations) {
      if (GetOperationType(*it) != METADATA_CREATE_OR_COPY) continue;
      activity_delegate_->CancelUploadEnd(*it, plenko::ds::ITEM_ALREADY_UPLOADED);
      break;
    }
    return plenko::ds::SUCCESS;
  }
  for (OperationQueueIterator it : operations) {
    if (it->state() == Operation::QUEUED) continue;
    Operation delta;
    delta.set_state(Operation::FAILED);
    delta.set_failed_status(plenko::ds::ITEM_UPLOAD_CANCELED);
    delta.set_failure_source(Operation::LOCAL_FAILURE);
    const Status status = queue->ApplyDelta(it, &delta);
    if (status == plenko::ds::SUCCESS) continue;
    OMBREL_LOG(ERROR) << "Failed to process cancel upload: " << PushStatusText(status);
    return status;
  }
  *done = true;
  return plenko::ds::SUCCESS;
}

Status PushTaskImpl::ProcessSingleBatchResponse(
    const MutateItemResponse& response, const Operation& operation, const PushContext& push_context,
    OperationQueue* queue, absl::flat_hash_map<int64_t, std::string>* mappings, bool* change_added,
    ExecutionContext* execution_context) {
  const OperationQueueIterator queued = queue->Find(operation.id());
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, queued != queue->end(),
                              kCheckPushResponseOperationQueued)) {
    return plenko::ds::SUCCESS;
  }
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, operation.has_item_id(),
                         kCheckPushResponseOperationHasItemId);
  activity_delegate_->OnOperationCompleted(operation, response.status());
  if (response.status() == plenko::ds::SUCCESS) {
    return ProcessSuccessResponse(response, operation, queued, queue, mappings, change_added);
  }
  return ProcessFailureResponse(response, operation, push_context, queued, queue,
                                execution_context);
}

Status PushTaskImpl::ProcessSuccessResponse(const MutateItemResponse& response,
                                            const Operation& operation,
                                            OperationQueueIterator queued, OperationQueue* queue,
                                            absl::flat_hash_map<int64_t, std::string>* mappings,
                                            bool* change_added) {
  Operation delta;
  delta.set_state(Operation::COMPLETED);
  if (queued->has_failed_try_count()) delta.set_failed_try_count(0);
  if (queued->has_precondition_failed_count()) delta.set_precondition_failed_count(0);
  const Status status = queue->ApplyDelta(queued, &delta);
  if (status != plenko::ds::SUCCESS) return status;
  if (GetOperationType(operation) == CONTENT_UPDATE) {
    if (push_delegate_ != nullptr && OMBREL_CHECK_WITH_CODE(metrics_delegate_, response.has_item(),
                                                            kCheckPushUploadResponseHasItem)) {
      push_delegate_->OnContentUploaded(response.item(),
                                        operation.content_upload().content_entry());
    }
    processed_uploads_.emplace_back(operation.id(), response.item());
  } else {
    processed_operation_ids_.push_back(operation.id());
  }
  if (!*change_added) {
    AddItemChangeNotification(response, operation, mappings);
    *change_added = true;
  }
  rerun_task_mode_ = 1;
  if (operation.has_last_local_modification_time() && metrics_delegate_ != nullptr) {
    metrics_delegate_->RecordTimeToCompletion(NowMillis() -
                                              operation.last_local_modification_time());
  }
  return plenko::ds::SUCCESS;
}

void PushTaskImpl::AddItemChangeNotification(const MutateItemResponse& response,
                                             const Operation& operation,
                                             absl::flat_hash_map<int64_t, std::string>* mappings) {
  std::unique_ptr<plenko::ds::ItemChange> change = MakeChangeFromPushResponse(response);
  std::string cloud_id;
  bool maps_cloud_id = false;
  if (IsPlainCreateForResponse(operation) && change->has_team_plenko_id() &&
      !change->has_item_id()) {
    // A new shared plenko: its root keeps the local identity until the merge maps it.
    change->set_stable_id(operation.stable_id());
    change->mutable_item()->set_stable_id(operation.stable_id());
    change->set_team_plenko_id(operation.item_id());
    cloud_id = response.item_id();
    maps_cloud_id = true;
  } else if (GetOperationType(operation) == METADATA_CREATE_OR_COPY &&
             operation.source_stable_id() > 0) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                           change->has_item() && change->item().id() != operation.item_id(),
                           kCheckPushCopyChangeHasItem);
    change->set_item_id(operation.item_id());
    change->set_stable_id(operation.stable_id());
    cloud_id = response.item().id();
    maps_cloud_id = true;
  }
  // Mapping a local id would aim the stable id at another local item; an empty one at none.
  if (maps_cloud_id && OMBREL_CHECK_WITH_CODE(metrics_delegate_, IsUsableResponseCloudId(cloud_id),
                                              kCheckPushCloudIdNotLocal)) {
    (*mappings)[operation.stable_id()] = cloud_id;
  }
  item_change_notifications_.push_back(std::move(change));
}

bool PushTaskImpl::IsLastViewedOnlyFailure(const Operation& operation, Status status) const {
  if (!options_.no_recoverable_last_viewed_errors() ||
      status == plenko::ds::UNAVAILABLE_WHILE_OFFLINE) {
    return false;
  }
  MutateItemRequest request;
  return ConvertOperationToCloudRequest(operation, &request, metrics_delegate_) ==
             plenko::ds::SUCCESS &&
         IsLastViewedOnlyPushRequest(request);
}

Status PushTaskImpl::ProcessFailureResponse(const MutateItemResponse& response,
                                            const Operation& operation,
                                            const PushContext& push_context,
                                            OperationQueueIterator queued, OperationQueue* queue,
                                            ExecutionContext* execution_context) {
  const Status failure = response.status();
  OMBREL_LOG(ERROR) << "Batched update failed. Response:\n"
                    << plenko::ds::RedactedDebugString(response);
  Operation delta;
  if (failure != plenko::ds::CANCELLED && failure != plenko::ds::UNAVAILABLE_WHILE_OFFLINE &&
      failure != plenko::ds::THROTTLED) {
    delta.mutable_request_descriptor()->set_retry_count(1);
    if (response.has_request_timestamp_ms()) {
      delta.mutable_request_descriptor()->set_last_attempt_time_ms(response.request_timestamp_ms());
    }
  }
  const bool last_viewed_only = IsLastViewedOnlyFailure(operation, failure);
  const bool content_offline = operation.has_content_upload() &&
                               (failure == plenko::ds::UNAVAILABLE_WHILE_OFFLINE ||
                                failure == plenko::ds::TEMPORARILY_UNAVAILABLE) &&
                               platform_->delegate->IsNetworkAvailable();
  const int64_t tries = queued->failed_try_count();
  const OpType queued_type = GetOperationType(*queued);
  const bool cannot_add_parent = failure == plenko::ds::PERMISSION_DENIED &&
                                 response.extended_status().reason() == kCannotAddParentReason;
  const plenko::ds::Item& item =
      operation.has_final_item() ? operation.final_item() : operation.initial_item();
  if (IsRetryablePushStatus(options_, failure) && !last_viewed_only && !content_offline) {
    delta.set_state(Operation::QUEUED);
    if (failure == plenko::ds::PRECONDITION_FAILED) {
      OMBREL_LOG(ERROR) << "Precondition failed, etag sent was: " << operation.final_item().etag();
      if (queued_type == METADATA_DELETE || queued_type == METADATA_UPDATE) {
        out_of_sync_item_ids_.push_back(operation.item_id());
      }
      delta.set_precondition_failed_count(queued->precondition_failed_count() + 1);
    } else if (queued->has_precondition_failed_count()) {
      delta.set_precondition_failed_count(0);
    }
  } else if (content_offline && tries <= kMaxContentOfflineTries) {
    delta.set_state(Operation::QUEUED);
    delta.set_failed_try_count(tries + 1);
    SetRerunSoon();
  } else if (cannot_add_parent && queued_type == METADATA_UPDATE &&
             tries <= kMaxCannotAddParentTries) {
    out_of_sync_item_ids_.push_back(operation.item_id());
    delta.set_state(Operation::QUEUED);
    delta.set_failed_try_count(tries + 1);
    if (queued->has_precondition_failed_count()) delta.set_precondition_failed_count(0);
    if (metrics_delegate_ != nullptr) metrics_delegate_->RecordCannotAddParentRequeue(tries);
  } else if (failure == plenko::ds::INVALID_ARGUMENT && IsPlainCreateForResponse(*queued) &&
             queued->has_prefetched_id() && tries <= kMaxRejectedPrefetchedIdTries) {
    // The service refused the prefetched id: the next attempt takes a new one.
    const Status cleared = CallSync0(&LocalStore::ClearStableIdCloudIdMapping, local_store_,
                                     execution_context, queued->stable_id());
    if (cleared != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Failed to clear stable ID to cloud ID mappping : "
                        << PushStatusText(cleared);
      return cleared;
    }
    delta.set_state(Operation::QUEUED);
    delta.set_reset_prefetched_id(true);
    delta.set_failed_try_count(tries + 1);
    if (metrics_delegate_ != nullptr) metrics_delegate_->RecordClearedPrefetchedId();
  } else if (failure == plenko::ds::UNAVAILABLE_RESOURCE &&
             queued_type != METADATA_CREATE_OR_COPY && IsHostedDocument(item) &&
             tries <= kMaxHostedDocumentUnavailableTries) {
    delta.set_state(Operation::QUEUED);
    delta.set_failed_try_count(tries + 1);
    if (queued->has_precondition_failed_count()) delta.set_precondition_failed_count(0);
    SetRerunSoon();
  } else {
    delta.set_failure_source(push_context.local_status == plenko::ds::SUCCESS
                                 ? Operation::CLOUD_FAILURE
                                 : Operation::LOCAL_FAILURE);
    delta.set_failed_status(failure);
    if (response.has_extended_status()) {
      *delta.mutable_failed_extended_status() = response.extended_status();
      if (response.extended_status().reason() == kCannotAddParentReason &&
          metrics_delegate_ != nullptr) {
        if (queued_type == METADATA_UPDATE) {
          metrics_delegate_->RecordCannotAddParentUpdateFailure(tries);
        } else {
          metrics_delegate_->RecordCannotAddParentFailure(tries);
        }
      }
    }
    delta.set_state(Operation::FAILED);
    delta.set_failed_try_count(tries + 1);
    if (queued->has_precondition_failed_count()) delta.set_precondition_failed_count(0);
  }
  return queue->ApplyDelta(queued, &delta);
}

void PushTaskImpl::AdjustBatchSize(bool all_succeeded) {
  if (all_succeeded) {
    if (cloud_store_->MaybeIncreaseMaxBatchSize(static_cast<int32_t>(contexts_.size()))) {
      OMBREL_LOG(INFO) << "Push max batch size increased to " << cloud_store_->GetMaxBatchSize();
    }
    return;
  }
  if (cloud_store_->MaybeDecreaseMaxBatchSize()) {
    OMBREL_LOG(INFO) << "Push max batch size decreased to " << cloud_store_->GetMaxBatchSize();
  }
}

}  // namespace sync
}  // namespace ombrel

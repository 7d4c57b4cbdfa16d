// Cancel-upload requests of the commit flow: an update that sets "upload-canceled" on a new file
// drops the file's queued work while none of it has started (the file then stays local), or asks
// the upload tracker to stop the upload under way. Everything outside the local store (the
// tracker, the announcements) happens only once the commit has gone through.

#include <vector>

#include "client/base/logging.h"
#include "client/common/upload_tracker.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/commit_flow_internal.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_util.h"
#include "client/sync/transaction_helper.h"

namespace ombrel {
namespace sync {
namespace commit_flow_internal {

namespace {

// The first "upload-canceled" entry of the request that asks for a cancel, or null.
plenko::ds::LocalOnlyProperty* FindCancelRequest(MutateItemRequest* request) {
  for (plenko::ds::LocalOnlyProperty& property : *request->mutable_property_to_set()) {
    if (property.key() == kUploadCanceledProperty && property.bool_value()) return &property;
  }
  return nullptr;
}

void SetDoNotUploadInRequest(MutateItemRequest* request) {
  for (plenko::ds::LocalOnlyProperty& property : *request->mutable_property_to_set()) {
    if (property.key() == kDoNotUploadProperty) {
      property.set_bool_value(true);
      return;
    }
  }
  plenko::ds::LocalOnlyProperty* property = request->add_property_to_set();
  property->set_key(kDoNotUploadProperty);
  property->set_bool_value(true);
}

}  // namespace

void CommitFlow::MaybeProcessCancelUploadRequest() {
  plenko::ds::LocalOnlyProperty* cancel = FindCancelRequest(request_.get());
  if (cancel == nullptr) return;
  const int64_t stable_id = request_->stable_id();
  const std::vector<OperationQueueIterator> queued =
      operation_queue_->GetOperationsForStableId(stable_id);
  OperationQueueIterator create = operation_queue_->end();
  for (OperationQueueIterator it : queued) {
    if (GetOperationType(*it) == METADATA_CREATE_OR_COPY) {
      create = it;
      break;
    }
  }
  if (create == operation_queue_->end() || create->state() == Operation::COMPLETED) {
    OMBREL_LOG(INFO) << "Unable to cancel upload. The operation is completed.";
    cancel->set_bool_value(false);
    return;
  }

  const Operation cancelled = *create;
  ActivityDelegate* activity = activity_delegate_;
  UploadTracker* tracker = upload_tracker_;
  transaction_helper_->AddOnCommit([activity, tracker, cancelled, stable_id] {
    if (activity != nullptr) activity->CancelUploadBegin(cancelled);
    if (tracker != nullptr) tracker->Insert(stable_id);
  });
  for (OperationQueueIterator it : queued) {
    // An upload under way is stopped through the tracker; its operations stay until it ends.
    if (it->state() != Operation::QUEUED) return;
  }
  for (OperationQueueIterator it : queued) {
    EraseOperation(it, operation_queue_, content_cache_, transaction_helper_);
  }
  SetDoNotUploadInRequest(request_.get());
  transaction_helper_->AddOnCommit([activity, cancelled] {
    if (activity != nullptr) activity->CancelUploadEnd(cancelled, plenko::ds::SUCCESS);
  });
}

}  // namespace commit_flow_internal
}  // namespace sync
}  // namespace ombrel

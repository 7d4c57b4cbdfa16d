// The push task's frame: construction, the run in one execution context, the phases in order and
// the report of its result (see push_task.h).

#include "client/sync/push_task.h"

#include <memory>
#include <utility>

#include "absl/time/clock.h"
#include "client/base/execution_context.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"
#include "client/common/structured_logger.h"
#include "client/sync/local_store.h"
#include "client/sync/operation_text.h"
#include "client/sync/operation_util.h"
#include "client/sync/task_context.h"
#include "client/sync/transaction_helper.h"

namespace ombrel {
namespace sync {

using plenko::ds::Status;

namespace {

// The level at which the selection's entry is logged when a run selects nothing.
constexpr int64_t kSelectionEntryLogLevel = 3;

}  // namespace

std::string PushStatusText(Status status) { return "Status::" + plenko::ds::Status_Name(status); }

bool PushContext::HasContent() const {
  return content_op != nullptr || GetOperationType(*operation) == CONTENT_UPDATE;
}

PushTaskImpl::PushTaskImpl(TypeId type, PushTaskOptions push_options,
                           const options::InitializeOptions& options, PushDelegate* push_delegate,
                           TaskContext* context)
    : type_(std::move(type)),
      upload_idle_delay_(push_options.upload_idle_delay),
      recursive_delete_idle_threshold_(push_options.recursive_delete_idle_threshold),
      collapse_recursive_deletes_(push_options.collapse_recursive_deletes),
      options_(options),
      push_delegate_(push_delegate),
      upload_tracker_(context->upload_tracker),
      local_store_(context->local_store),
      content_cache_(context->content_cache),
      content_context_cache_(context->content_contexts),
      cloud_store_(context->cloud_store),
      activity_delegate_(context->activity_delegate),
      metrics_delegate_(context->metrics_delegate),
      execution_context_pool_(context->pool),
      structured_logger_(context->structured_logger),
      platform_(context->platform) {
  if (metrics_delegate_ != nullptr) {
    metrics_delegate_->NoteLocation(Location{"PushTaskImpl", kPushTaskFile, 0});
  }
}

PushTaskImpl::~PushTaskImpl() = default;

void PushTaskImpl::Run(Completion done) {
  execution_context_pool_->Run(
      Location{"Run", kPushTaskFile, 0},
      [this, done = std::move(done)](ExecutionContext* context) mutable {
        TransactionHelper helper(local_store_);
        Status status = RunInternal(&helper, context);
        status = helper.Finish(status, context);
        // An interrupted run belongs to a library that is shutting down and may already have
        // destroyed this task: touch none of its members. Start-up requeues its operations.
        if (status == plenko::ds::INTERRUPTED) return;
        if (holds_processing_marks_) RequeueProcessingOperations(context);
        if (status != plenko::ds::SUCCESS && status != plenko::ds::NO_OP &&
            status != plenko::ds::CANCELLED && metrics_delegate_ != nullptr) {
          metrics_delegate_->RecordPushTaskFailure(status);
        }
        context->CallAfterLeaving([this, done = std::move(done), status] { Report(done, status); });
      });
}

void PushTaskImpl::Report(const Completion& done, Status status) {
  Result result(status);
  OMBREL_LOG(FINE) << "PushTask completed with SyncEngineTask::Result:\n"
                   << "status: " << PushStatusText(status) << "\n"
                   << "# processed operations: " << processed_operation_ids_.size() << "\n"
                   << "# processed uploads: " << processed_uploads_.size() << "\n"
                   << "# out of sync item ids: " << out_of_sync_item_ids_.size() << "\n"
                   << "rerun task mode: " << rerun_task_mode_ << "\n";
  result.processed_operation_ids = std::move(processed_operation_ids_);
  result.processed_uploads = std::move(processed_uploads_);
  result.out_of_sync_item_ids = std::move(out_of_sync_item_ids_);
  result.rerun_task_mode = rerun_task_mode_;
  result.item_changes = std::move(item_change_notifications_);
  done(std::move(result));
}

Status PushTaskImpl::RunInternal(TransactionHelper* helper, ExecutionContext* context) {
  if (!platform_->delegate->IsBackgroundSyncingEnabled()) {
    OMBREL_LOG(FINE) << "Background syncing disabled.  Cancelling push task.";
    return plenko::ds::CANCELLED;
  }
  Status status = helper->Begin(nullptr, context);
  if (status != plenko::ds::SUCCESS) return status;
  OperationQueue queue(options_);
  status = LoadQueue(&queue, context);
  if (status != plenko::ds::SUCCESS) return status;
  if (queue.empty()) return plenko::ds::NO_OP;

  PushSelection selection;
  status = SelectOperationsToProcess(&queue, &selection, context);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed selecting operations to process with status: "
                      << PushStatusText(status);
    return status;
  }
  if (selection.selected.empty()) return FinishEmptySelection(&queue, selection, context);

  status = FillPushContexts(selection, &queue, helper, context);
  if (status != plenko::ds::SUCCESS) return status;
  status = LookUpContentItems(context);
  if (status != plenko::ds::SUCCESS) return status;

  status = PrefetchCloudIds(plenko::ds::GenerateIdsRequest::FILES, helper, context);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Prefetching cloud ids failed with status: " << PushStatusText(status);
    return status;
  }
  status = PrefetchCloudIds(plenko::ds::GenerateIdsRequest::SHORTCUTS, helper, context);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Prefetching shortcut cloud ids failed with status: "
                      << PushStatusText(status);
    return status;
  }
  if (OpenContentCacheStreams(context) == plenko::ds::INTERRUPTED) {
    OMBREL_LOG(ERROR) << "Failed to open content cache streams for operations with content: "
                      << PushStatusText(plenko::ds::INTERRUPTED);
    return plenko::ds::INTERRUPTED;
  }
  return SendBatchOperationsToCloudStore(helper, context);
}

Status PushTaskImpl::FinishEmptySelection(OperationQueue* queue, const PushSelection& selection,
                                          ExecutionContext* context) {
  OMBREL_LOG(INFO)
      << "Operation queue is non-empty but SelectOperationsToProcess returned zero operations.";
  OMBREL_LOG(FINE) << "First operation: " << OperationToLogText(*queue->begin());
  if (structured_logger_ != nullptr) {
    structured_logger_->LogLevel(kSelectionEntryLogLevel, selection.entry);
  }
  const Status status = SaveQueue(queue, context);
  if (status == plenko::ds::SUCCESS || status == plenko::ds::PARTIAL_RESULTS) {
    return plenko::ds::NO_OP;
  }
  return status;
}

void PushTaskImpl::RequeueProcessingOperations(ExecutionContext* context) {
  TransactionHelper helper(local_store_);
  const Status status = helper.RunInTransaction(nullptr, context, [this](ExecutionContext* c) {
    OperationQueue queue(options_);
    Status loaded = LoadQueue(&queue, c);
    if (loaded != plenko::ds::SUCCESS) return loaded;
    for (const PushContext& push_context : contexts_) {
      for (const Operation* operation :
           {push_context.operation.get(), push_context.content_op.get()}) {
        if (operation == nullptr) continue;
        const OperationQueueIterator it = queue.Find(operation->id());
        if (it == queue.end() || it->state() != Operation::PROCESSING) continue;
        Operation delta;
        delta.set_state(Operation::QUEUED);
        const Status applied = queue.ApplyDelta(it, &delta);
        if (applied != plenko::ds::SUCCESS) return applied;
      }
    }
    return SaveQueue(&queue, c);
  });
  if (status == plenko::ds::SUCCESS) {
    holds_processing_marks_ = false;
    return;
  }
  OMBREL_LOG(ERROR) << "Failed to requeue the operations of a failed push with status: "
                    << PushStatusText(status);
}

Status PushTaskImpl::LoadQueue(OperationQueue* queue, ExecutionContext* context) {
  return OperationQueue::LoadSync(local_store_, activity_delegate_, metrics_delegate_, queue,
                                  context);
}

Status PushTaskImpl::SaveQueue(OperationQueue* queue, ExecutionContext* context) {
  return OperationQueue::SaveSync(queue, local_store_, context);
}

int64_t PushTaskImpl::NowMillis() const { return absl::ToUnixMillis(absl::Now()); }

std::unique_ptr<SyncEngineTask> CreatePushTaskImpl(SyncEngineTask::TypeId type,
                                                   PushTaskOptions push_options,
                                                   const options::InitializeOptions& options,
                                                   PushDelegate* push_delegate,
                                                   TaskContext* context) {
  return std::make_unique<PushTaskImpl>(std::move(type), push_options, options, push_delegate,
                                        context);
}

}  // namespace sync
}  // namespace ombrel

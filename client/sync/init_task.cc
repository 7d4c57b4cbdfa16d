// The start-up task: queue repair, cloud state, local counter, dirty counts and resync.

#include "client/sync/init_task.h"

#include <chrono>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_query_support.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/upload_tracker.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/fetch_task.h"
#include "client/sync/init_task_cloud_state.h"
#include "client/sync/local_store.h"
#include "client/sync/notification_helper.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_util.h"
#include "client/sync/startup_check_codes.h"
#include "client/sync/task_context.h"
#include "client/sync/transaction_helper.h"
#include "client/sync/upload_dirty_counts.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;

constexpr char kClientOptionsKey[] = "client_options";

std::string StartupStatusText(Status status) {
  return "Status::" + plenko::ds::Status_Name(status);
}

int64_t MillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

std::set<int> FieldSet(const google::protobuf::RepeatedField<int>& fields) {
  return std::set<int>(fields.begin(), fields.end());
}

// The options as the last start is remembered: with the effective field sets in place of the
// requested ones, so that a change of the fixed part of those sets counts as a change too.
options::InitializeOptions OptionsToRemember(const options::InitializeOptions& options) {
  options::InitializeOptions remembered = options;
  remembered.clear_default_field();
  for (plenko::ds::Field field : GetDefaultItemFields(options)) remembered.add_default_field(field);
  remembered.clear_default_team_plenko_field();
  for (plenko::ds::Field field : GetDefaultFields(options)) {
    remembered.add_default_team_plenko_field(field);
  }
  return remembered;
}

class InitTaskImpl : public InitTask {
 public:
  InitTaskImpl(TypeId type, TaskContext* task_context, UploadTracker* upload_tracker,
               options::InitializeOptions* options)
      : type_(std::move(type)),
        task_context_(task_context),
        upload_tracker_(upload_tracker),
        options_(options),
        transaction_helper_(task_context->local_store) {
    if (task_context_->metrics_delegate != nullptr) {
      task_context_->metrics_delegate->NoteLocation(OMBREL_LOCATION("InitTaskImpl"));
    }
  }

  void Run(Completion completion) override {
    task_context_->pool->Run(OMBREL_LOCATION("Run"), [this, completion = std::move(completion)](
                                                         ExecutionContext* context) {
      NotificationHelper notifications(task_context_->change_notification_target);
      const Status status = transaction_helper_.RunInTransaction(
          &notifications, context, [this](ExecutionContext* in) { return RunInternal(in); });
      const std::string subsystem = options_->logging_subsystem();
      context->CallAfterLeaving([subsystem, status, completion] {
        OMBREL_LOG(FINE) << subsystem << " InitTask finished with " << StartupStatusText(status);
        completion(Result(status));
      });
    });
  }

  const TypeId& GetTypeId() const override { return type_; }

 private:
  Status RunInternal(ExecutionContext* context);
  // Repairs every operation of the queue in order: cancelled uploads of creates, then the state.
  Status RepairOperations(OperationQueue* queue, ExecutionContext* context);
  // One create whose upload the user cancelled. `*dropped` is set when the create named an item
  // the store no longer holds and was taken out of the queue.
  Status MaybeRestoreCancelUpload(OperationQueueIterator it, OperationQueue* queue, bool* dropped,
                                  ExecutionContext* context);
  // Operations caught while being processed, or completed without their removal, are queued
  // again; queued ones are reported to the activity delegate.
  Status ResetOperationState(OperationQueueIterator it, OperationQueue* queue);
  Status MaybeAdjustLocalCounterToMaxContentCacheId(ExecutionContext* context);
  Status MaybeResyncLocalState(ExecutionContext* context);
  // Resets the change ids named by a change of the remembered options; `*changed` tells whether
  // the new options must be remembered.
  Status ResetForChangedOptions(const options::InitializeOptions& stored,
                                const options::InitializeOptions& current, bool* changed,
                                ExecutionContext* context);

  const TypeId type_;
  TaskContext* const task_context_;
  UploadTracker* const upload_tracker_;
  options::InitializeOptions* const options_;
  TransactionHelper transaction_helper_;
};

Status InitTaskImpl::RunInternal(ExecutionContext* context) {
  LocalStore* local_store = task_context_->local_store;
  MetricsDelegate* metrics = task_context_->metrics_delegate;
  auto started = std::chrono::steady_clock::now();
  OperationQueue queue(*options_);
  Status status = OperationQueue::LoadSync(local_store, task_context_->activity_delegate, metrics,
                                           &queue, context);
  if (status != plenko::ds::SUCCESS) return status;
  status = RepairOperations(&queue, context);
  if (status != plenko::ds::SUCCESS) return status;
  const int64_t reset_queue_millis = MillisSince(started);

  StartupCloudStateEnv env{options_, local_store, task_context_->cloud_store,
                           task_context_->activity_delegate, metrics};
  status = MaybeFetchInitialCloudState(env, queue, context);
  if (status != plenko::ds::SUCCESS) return status;
  started = std::chrono::steady_clock::now();
  status = MaybeAdjustLocalCounterToMaxContentCacheId(context);
  if (status != plenko::ds::SUCCESS) return status;
  const int64_t adjust_counter_millis = MillisSince(started);

  status =
      RestoreUploadDirtyCounts(queue, task_context_->content_cache, &transaction_helper_, metrics);
  if (status != plenko::ds::SUCCESS) return status;
  status = OperationQueue::SaveSync(&queue, local_store, context);
  if (status != plenko::ds::SUCCESS) return status;
  if (options_->resync_when_default_fields_change() ||
      options_->resync_when_backend_changes_existing_fields()) {
    status = MaybeResyncLocalState(context);
    if (status != plenko::ds::SUCCESS) return status;
  }
  if (metrics != nullptr) metrics->RecordInitTaskTimes(reset_queue_millis, adjust_counter_millis);
  return plenko::ds::SUCCESS;
}

Status InitTaskImpl::RepairOperations(OperationQueue* queue, ExecutionContext* context) {
  for (OperationQueueIterator it = queue->begin(); it != queue->end();) {
    const OperationQueueIterator next = std::next(it);
    if (GetOperationType(*it) == METADATA_CREATE_OR_COPY) {
      bool dropped = false;
      const Status status = MaybeRestoreCancelUpload(it, queue, &dropped, context);
      if (status != plenko::ds::SUCCESS) {
        OMBREL_LOG(ERROR) << "Failed to restore cancel upload: " << StartupStatusText(status);
        return status;
      }
      if (dropped) {
        it = next;
        continue;
      }
    }
    const Status status = ResetOperationState(it, queue);
    if (status != plenko::ds::SUCCESS) return status;
    it = next;
  }
  return plenko::ds::SUCCESS;
}

Status InitTaskImpl::MaybeRestoreCancelUpload(OperationQueueIterator it, OperationQueue* queue,
                                              bool* dropped, ExecutionContext* context) {
  LocalStore* local_store = task_context_->local_store;
  const int64_t stable_id = it->final_item().stable_id();
  std::unique_ptr<plenko::ds::Item> item;
  Status status = CallSync(&LocalStore::GetItemByStableId, local_store, context, &item, stable_id);
  if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
    OMBREL_LOG(ERROR) << "Dropping queued create " << it->id() << " of missing item " << stable_id;
    OMBREL_CHECK_WITH_CODE(task_context_->metrics_delegate, false, kCheckQueuedCreateItemExists);
    EraseOperation(it, queue, task_context_->content_cache, &transaction_helper_);
    *dropped = true;
    return plenko::ds::SUCCESS;
  }
  if (status != plenko::ds::SUCCESS) return status;
  const std::string canceled_key = GetLocalPropertyKeyName(LocalPropertyKey::UPLOAD_CANCELED);
  if (!HasLocalOnlyProperty(canceled_key, *item)) return plenko::ds::SUCCESS;

  if (it->state() == Operation::FAILED && it->failed_status() != plenko::ds::ITEM_UPLOAD_CANCELED) {
    Operation delta;
    delta.set_failed_status(plenko::ds::ITEM_UPLOAD_CANCELED);
    delta.set_failure_source(Operation::LOCAL_FAILURE);
    status = queue->ApplyDelta(it, &delta);
    OMBREL_LOG(INFO) << "Restore cancel upload when Operation failed: " << stable_id;
    if (status != plenko::ds::SUCCESS) return status;
  }
  if (it->state() == Operation::COMPLETED) {
    ClearLocalOnlyProperty(canceled_key, item.get());
    OMBREL_LOG(INFO) << "Restore cancel upload when Operation completed: " << stable_id;
    LocalStore::PersistOptions options;
    options.file_name_uniqueness = true;
    options.result_of_local_operation = true;
    std::unique_ptr<plenko::ds::Item> written;
    return CallSync(&LocalStore::PersistItem, local_store, context, &written, *item, options,
                    OMBREL_LOCATION("MaybeRestoreCancelUpload"));
  }
  UploadTracker* tracker = upload_tracker_;
  ActivityDelegate* activity = task_context_->activity_delegate;
  transaction_helper_.AddOnCommit([tracker, activity, stable_id, operation = *it] {
    if (tracker != nullptr) tracker->Insert(stable_id);
    if (activity != nullptr) activity->CancelUploadBegin(operation);
  });
  return plenko::ds::SUCCESS;
}

Status InitTaskImpl::ResetOperationState(OperationQueueIterator it, OperationQueue* queue) {
  switch (it->state()) {
    case Operation::PROCESSING:
    case Operation::COMPLETED: {
      Operation delta;
      delta.set_state(Operation::QUEUED);
      return queue->ApplyDelta(it, &delta);
    }
    case Operation::QUEUED:
      if (task_context_->activity_delegate != nullptr) {
        task_context_->activity_delegate->OnOperationQueued(
            *it, queue->size(), queue->stable_id_count(),
            queue->IsContentUpdateAfterQueuedCreate(*it));
      }
      return plenko::ds::SUCCESS;
    default:
      return plenko::ds::SUCCESS;
  }
}

Status InitTaskImpl::MaybeAdjustLocalCounterToMaxContentCacheId(ExecutionContext* context) {
  LocalStore* local_store = task_context_->local_store;
  MetricsDelegate* metrics = task_context_->metrics_delegate;
  int64_t counter = 0;
  Status status = CallSync(&LocalStore::IncrementLocalCounterByDelta, local_store, context,
                           &counter, int64_t{0});
  if (status != plenko::ds::SUCCESS) return status;
  OMBREL_CHECK_WITH_CODE(metrics, counter >= 0, kCheckLocalCounterNotNegative);
  // Only a new or reset store (counter 0 or 1) can lag behind the cache.
  if (counter > 1) return plenko::ds::SUCCESS;
  int64_t content_cache_max_id = -1;
  status = CallSync(&ContentCache::GetMaxId, task_context_->content_cache, context,
                    &content_cache_max_id);
  if (status != plenko::ds::SUCCESS) return status;
  OMBREL_CHECK_WITH_CODE(metrics, content_cache_max_id >= 0, kCheckContentCacheMaxIdNotNegative);
  if (content_cache_max_id <= counter) return plenko::ds::SUCCESS;
  OMBREL_LOG(INFO) << "Detected local store vs. content cache ID mismatch, resetting local store "
                      "counter to "
                   << content_cache_max_id;
  int64_t raised = 0;
  return CallSync(&LocalStore::IncrementLocalCounterByDelta, local_store, context, &raised,
                  content_cache_max_id - counter);
}

Status InitTaskImpl::MaybeResyncLocalState(ExecutionContext* context) {
  LocalStore* local_store = task_context_->local_store;
  plenko::ds::LocalOnlyProperty stored;
  Status status = CallSync(&LocalStore::GetCorpusLocalProperty, local_store, context, &stored,
                           std::string(kClientOptionsKey));
  if (status != plenko::ds::SUCCESS && status != plenko::ds::UNAVAILABLE_RESOURCE) {
    OMBREL_LOG(ERROR) << "Failed to fetch previously persisted client-specified initialization "
                         "options: "
                      << StartupStatusText(status);
    return status;
  }
  const options::InitializeOptions current = OptionsToRemember(*options_);
  plenko::ds::LocalOnlyProperty remembered;
  remembered.set_key(kClientOptionsKey);
  remembered.set_binary_value(current.SerializePartialAsString());
  if (!stored.has_binary_value()) {
    OMBREL_LOG(INFO) << "No persisted initialization options found, persisting client-specified "
                        "initialization options.";
    return CallSync0(&LocalStore::PersistCorpusLocalProperty, local_store, context, remembered);
  }
  options::InitializeOptions previous;
  if (!previous.ParsePartialFromString(stored.binary_value())) {
    OMBREL_LOG(ERROR) << "Failed to parse last persisted initialization options.";
    return plenko::ds::PROTO_DESERIALIZATION_ERROR;
  }
  bool changed = false;
  status = ResetForChangedOptions(previous, current, &changed, context);
  if (status != plenko::ds::SUCCESS || !changed) return status;
  status = CallSync0(&LocalStore::PersistCorpusLocalProperty, local_store, context, remembered);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to persist new client-specified initialization options: "
                      << StartupStatusText(status);
  }
  return status;
}

Status InitTaskImpl::ResetForChangedOptions(const options::InitializeOptions& stored,
                                            const options::InitializeOptions& current,
                                            bool* changed, ExecutionContext* context) {
  LocalStore* local_store = task_context_->local_store;
  const bool forced = stored.use_shared_plenkos_api() != current.use_shared_plenkos_api();
  if (forced) {
    OMBREL_LOG(INFO) << "use_shared_plenkos_api changed from " << stored.use_shared_plenkos_api()
                     << " to " << current.use_shared_plenkos_api() << ", forcing resync.";
  }
  const bool items_changed =
      forced || FieldSet(stored.default_field()) != FieldSet(current.default_field());
  if (items_changed) {
    const Status status =
        CallSync0(&LocalStore::SetLargestChangeId, local_store, context, kChangeIdForceReset);
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Failed to reset local change id after detecting change in default "
                           "fields or backend changed existing fields:"
                        << StartupStatusText(status);
      return status;
    }
    OMBREL_LOG(INFO) << "Successfully reset local change id after detecting change in default "
                        "fields or backend changed existing fields.";
  }
  const bool team_plenkos_changed = forced || FieldSet(stored.default_team_plenko_field()) !=
                                                  FieldSet(current.default_team_plenko_field());
  *changed = items_changed || team_plenkos_changed;
  if (!*changed) {
    OMBREL_LOG(INFO) << "Detected no change in default fields, default team plenko fields, or "
                        "existing fields returned by the backend.";
    return plenko::ds::SUCCESS;
  }
  if (!team_plenkos_changed) return plenko::ds::SUCCESS;
  const Status status =
      CallSync0(&LocalStore::SetTeamPlenkosCacheState, local_store, context, kRootsNotCached);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to reset team plenko cache state after detecting change in "
                         "default team plenko fields or backend changed existing fields: "
                      << StartupStatusText(status);
    return status;
  }
  OMBREL_LOG(INFO) << "Successfully reset team plenko cache state after detecting change in "
                      "default team plenko fields or backend changed existing fields.";
  return plenko::ds::SUCCESS;
}

}  // namespace

std::unique_ptr<InitTask> CreateInitTaskImpl(SyncEngineTask::TypeId type, TaskContext* task_context,
                                             UploadTracker* upload_tracker,
                                             options::InitializeOptions* options) {
  return std::make_unique<InitTaskImpl>(std::move(type), task_context, upload_tracker, options);
}

}  // namespace sync
}  // namespace ombrel

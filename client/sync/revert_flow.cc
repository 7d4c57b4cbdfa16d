// The revert flow (see revert_flow.h): one object per run that walks the FAILED operations of its
// own queue and resolves each.

#include "client/sync/revert_flow.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"
#include "client/proto/sync_engine_activity_state.pb.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/commit_flow.h"
#include "client/sync/local_store.h"
#include "client/sync/lost_and_found.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_util.h"
#include "client/sync/transaction_helper.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::Item;
using plenko::ds::Status;

constexpr char kRevertFlowFile[] = "revert_flow";
// A failed operation is moved or re-created at most this many tries; then it is reverted.
constexpr int64_t kMaxMovableTryCount = 3;
constexpr plenko::ds::Status kMovableStatuses[] = {
    plenko::ds::UNAVAILABLE_RESOURCE,       plenko::ds::PERMISSION_DENIED,
    plenko::ds::TP_FILE_LIMIT_EXCEEDED,     plenko::ds::TP_PARENT_LIMIT_EXCEEDED,
    plenko::ds::USER_ACCESS_ERROR,          plenko::ds::NUM_OF_CHILDREN_LIMIT_EXCEEDED,
    plenko::ds::TP_HIERARCHY_TOO_DEEP,
};

// Whether another place (the account root, a new file) may succeed where the operation failed.
bool IsMovableFailure(const Operation& operation) {
  return operation.failed_try_count() <= kMaxMovableTryCount &&
         operation.failure_source() == Operation::CLOUD_FAILURE &&
         std::find(std::begin(kMovableStatuses), std::end(kMovableStatuses),
                   operation.failed_status()) != std::end(kMovableStatuses);
}

OperationModificationEvent::OperationType EventOperationType(OpType type) {
  switch (type) {
    case METADATA_CREATE_OR_COPY:
      return OperationModificationEvent::METADATA_CREATE_OR_COPY;
    case METADATA_DELETE:
      return OperationModificationEvent::METADATA_DELETE;
    case METADATA_UPDATE:
      return OperationModificationEvent::METADATA_UPDATE;
    case CONTENT_UPDATE:
      return OperationModificationEvent::CONTENT_UPDATE;
  }
  return OperationModificationEvent::METADATA_UPDATE;
}

// The event of a failed operation, before the flow says what it did.
OperationModificationEvent StartEvent(const Operation& operation) {
  OperationModificationEvent event;
  event.set_failed_status(operation.failed_status());
  event.set_user_requested(operation.user_requested());
  if (operation.has_failed_extended_status()) {
    *event.mutable_failed_extended_status() = operation.failed_extended_status();
  }
  return event;
}

// How the flow writes items: local titles computed and unique, the change announced.
LocalStore::PersistOptions RevertPersistOptions() {
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  options.file_name_uniqueness = true;
  options.send_notifications = true;
  return options;
}

class RevertFlow {
 public:
  RevertFlow(const options::InitializeOptions& options, LocalStore* local_store,
             TaskExecutor* disk_io_executor, TaskExecutor* executor,
             ActivityDelegate* activity_delegate, MetricsDelegate* metrics_delegate,
             ContentCache* content_cache, TransactionHelper* transaction_helper,
             RevertCommitFunction commit, ExecutionContext* context)
      : options_(options),
        local_store_(local_store),
        disk_io_executor_(disk_io_executor),
        executor_(executor),
        activity_delegate_(activity_delegate),
        metrics_delegate_(metrics_delegate),
        content_cache_(content_cache),
        transaction_helper_(transaction_helper),
        commit_(std::move(commit)),
        context_(context),
        queue_(options) {}

  Status Run();

 private:
  // The first FAILED operation in queue order that this run has not handled yet.
  OperationQueueIterator NextFailedOperation() const;
  Status ProcessCanceledUpload(OperationQueueIterator it);
  // Moves or re-creates a movable failure. SUCCESS with `*requeued` when the operation is queued
  // again, SUCCESS with `*preserved` when its content lives on in a new file; any other answer
  // (INTERRUPTED excepted) means it is to be reverted.
  Status TryTransform(OperationQueueIterator it, bool* requeued, bool* preserved);
  Status TransformFailedOperation(OperationQueueIterator it, const std::string& root_id,
                                  OperationModificationEvent* event);
  Status TransformFailedContentOperation(OperationQueueIterator it, const std::string& root_id,
                                         OperationModificationEvent* event);
  Status CommitCreateUnder(const Item& item, const std::string& parent,
                           plenko::ds::MutateItemResponse* response);
  Status AdoptFailedContent(const Operation& failed, const Item& created);
  Status ResetOriginalContent(Item original);
  std::vector<int64_t> GetOperationsInPostOrder(OperationQueueIterator it) const;
  Status RevertWithDependants(OperationQueueIterator it, bool preserved);
  Status RevertMetadataOperation(Operation operation, OperationModificationEvent* event);
  Status RevertCreate(Operation operation);
  Status RevertContentOperation(const Operation& operation, OperationModificationEvent* event);
  Status PersistRevertItem(const Item& item, const char* function, Item* stored);
  Status LoadRevertItem(int64_t stable_id, std::unique_ptr<Item>* item) {
    return CallSync(&LocalStore::GetItemByStableId, local_store_, context_, item, stable_id);
  }

  const options::InitializeOptions& options_;
  LocalStore* const local_store_;
  TaskExecutor* const disk_io_executor_;
  TaskExecutor* const executor_;
  ActivityDelegate* const activity_delegate_;
  MetricsDelegate* const metrics_delegate_;
  ContentCache* const content_cache_;
  TransactionHelper* const transaction_helper_;
  const RevertCommitFunction commit_;
  ExecutionContext* const context_;
  OperationQueue queue_;
  std::vector<OperationModificationEvent> events_;
  // Operations already resolved in this run: a resolution that leaves its operation FAILED (a
  // canceled upload the commit did not drop) is never taken up again, so the walk ends.
  absl::flat_hash_set<int64_t> handled_ids_;
};

Status RevertFlow::Run() {
  Status status = OperationQueue::LoadSync(local_store_, activity_delegate_, metrics_delegate_,
                                           &queue_, context_);
  if (status != plenko::ds::SUCCESS) return status;
  for (OperationQueueIterator it = NextFailedOperation(); it != queue_.end();
       it = NextFailedOperation()) {
    handled_ids_.insert(it->id());
    if (it->failed_status() == plenko::ds::ITEM_UPLOAD_CANCELED) {
      status = ProcessCanceledUpload(it);
      if (status != plenko::ds::SUCCESS) return status;
      continue;
    }
    bool requeued = false;
    bool preserved = false;
    status = TryTransform(it, &requeued, &preserved);
    if (status == plenko::ds::INTERRUPTED) return status;
    if (requeued) continue;
    status = RevertWithDependants(it, preserved);
    if (status != plenko::ds::SUCCESS) return status;
  }
  if (!events_.empty() && activity_delegate_ != nullptr) {
    transaction_helper_->AddOnCommit(
        [activity_delegate = activity_delegate_, events = std::move(events_)] {
          activity_delegate->NotifyOperationModifications(events);
        });
  }
  return OperationQueue::SaveSync(&queue_, local_store_, context_);
}

OperationQueueIterator RevertFlow::NextFailedOperation() const {
  return std::find_if(queue_.begin(), queue_.end(), [this](const Operation& operation) {
    return operation.state() == Operation::FAILED && !handled_ids_.contains(operation.id());
  });
}

Status RevertFlow::ProcessCanceledUpload(OperationQueueIterator it) {
  const Operation canceled = *it;
  auto request = std::make_unique<MutateItemRequest>();
  request->set_type(MutateItemRequest::UPDATE_ITEM);
  request->set_stable_id(canceled.stable_id());
  plenko::ds::LocalOnlyProperty* property = request->add_property_to_set();
  property->set_key("do-not-upload");
  property->set_bool_value(true);
  CommitOptions commit_options;
  commit_options.keep_unchanged_local_title = false;
  commit_options.from_revert_flow = true;
  plenko::ds::MutateItemResponse response;
  Status status = commit_(std::move(request), commit_options, &queue_, &response, context_);
  if (status != plenko::ds::SUCCESS) return status;
  // The item is kept local now: its upload must never run, whatever the commit left queued.
  OperationQueueIterator left = queue_.Find(canceled.id());
  if (left != queue_.end() && left->state() == Operation::FAILED) {
    EraseOperation(left, &queue_, content_cache_, transaction_helper_);
  }
  if (activity_delegate_ != nullptr) {
    transaction_helper_->AddOnCommit([activity_delegate = activity_delegate_, canceled] {
      activity_delegate->CancelUploadEnd(canceled, plenko::ds::SUCCESS);
    });
  }
  return plenko::ds::SUCCESS;
}

Status RevertFlow::TryTransform(OperationQueueIterator it, bool* requeued, bool* preserved) {
  const OpType type = GetOperationType(*it);
  const bool movable_create =
      type == METADATA_CREATE_OR_COPY && !IsTeamPlenkoRoot(it->final_item());
  if (!IsMovableFailure(*it) || (!movable_create && type != CONTENT_UPDATE)) {
    return plenko::ds::UNSUPPORTED;
  }
  std::string root_id;
  Status status = CallSync(&LocalStore::GetRootId, local_store_, context_, &root_id);
  if (status != plenko::ds::SUCCESS) return status;
  if (root_id.empty()) return plenko::ds::UNAVAILABLE_RESOURCE;
  OperationModificationEvent event = StartEvent(*it);
  if (movable_create) {
    status = TransformFailedOperation(it, root_id, &event);
    *requeued = status == plenko::ds::SUCCESS;
  } else {
    status = TransformFailedContentOperation(it, root_id, &event);
    *preserved = status == plenko::ds::SUCCESS;
  }
  if (status == plenko::ds::SUCCESS) events_.push_back(std::move(event));
  return status;
}

Status RevertFlow::TransformFailedOperation(OperationQueueIterator it,
                                           const std::string& root_id,
                                           OperationModificationEvent* event) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, GetOperationType(*it) == METADATA_CREATE_OR_COPY,
                         kCheckRevertTransformIsCreate);
  event->set_item_title(it->final_item().title());
  event->set_operation_type(OperationModificationEvent::METADATA_CREATE_OR_COPY);
  event->set_modification_type(OperationModificationEvent::MOVE_TO_ROOT);
  std::unique_ptr<Item> item;
  Status status = LoadRevertItem(it->final_item().stable_id(), &item);
  if (status != plenko::ds::SUCCESS) return status;
  std::vector<int64_t> root_stable_ids;
  status = CallSync(&LocalStore::MergeStableIds, local_store_, context_, &root_stable_ids,
                    std::vector<std::string>{root_id});
  if (status != plenko::ds::SUCCESS) return status;
  item->clear_parent();
  item->add_parent(root_id);
  item->clear_parent_stable_id();
  item->add_parent_stable_id(root_stable_ids.at(0));
  Item stored;
  status = PersistRevertItem(*item, "TransformFailedOperation", &stored);
  if (status != plenko::ds::SUCCESS) return status;

  Operation delta;
  delta.set_state(Operation::QUEUED);
  *delta.mutable_final_item() = std::move(stored);
  StripItemIdsFromOperation(&delta);
  const std::vector<int64_t> successors(it->successor().begin(), it->successor().end());
  status = queue_.ApplyDelta(it, &delta);
  if (status != plenko::ds::SUCCESS) return status;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, it->final_item().parent_size() == 0,
                         kCheckRevertMovedCreateHasNoParentIds);
  for (int64_t successor_id : successors) {
    OperationQueueIterator successor = queue_.Find(successor_id);
    if (successor == queue_.end()) {
      OMBREL_LOG(ERROR) << "Failed to find successor operation with id " << successor_id;
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kCheckRevertTransformSuccessorFound);
      continue;
    }
    if (GetOperationType(*successor) != CONTENT_UPDATE ||
        successor->state() != Operation::FAILED) {
      continue;
    }
    Operation requeue;
    requeue.set_state(Operation::QUEUED);
    status = queue_.ApplyDelta(successor, &requeue);
    if (status != plenko::ds::SUCCESS) return status;
  }
  return plenko::ds::SUCCESS;
}

Status RevertFlow::TransformFailedContentOperation(OperationQueueIterator it,
                                                  const std::string& root_id,
                                                  OperationModificationEvent* event) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, GetOperationType(*it) == CONTENT_UPDATE,
                         kCheckRevertTransformIsContent);
  const Operation failed = *it;
  std::unique_ptr<Item> item;
  Status status = LoadRevertItem(failed.stable_id(), &item);
  if (status != plenko::ds::SUCCESS) return status;
  if (IsDoNotUpload(*item)) {
    OMBREL_LOG(ERROR) << "Content upload shouldn't exist for item: " << item->ShortDebugString();
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kCheckRevertNoUploadOfDoNotUpload);
    return plenko::ds::REVERT_OPERATION_VALIDATION_ERROR;
  }
  if (!ValidateItemForRevert(*item, metrics_delegate_)) {
    OMBREL_LOG(ERROR) << "Local state for item to revert failed validation.";
    return plenko::ds::REVERT_OPERATION_VALIDATION_ERROR;
  }
  event->set_item_title(item->title());
  event->set_operation_type(OperationModificationEvent::CONTENT_UPDATE);
  event->set_modification_type(OperationModificationEvent::RECREATE_UNDER_PARENT);

  plenko::ds::MutateItemResponse response;
  const bool has_parent = item->parent_size() > 0;
  bool to_root = !has_parent;
  status = CommitCreateUnder(*item, has_parent ? item->parent(0) : root_id, &response);
  if (status == plenko::ds::UNAVAILABLE_RESOURCE && has_parent) {
    to_root = true;
    status = CommitCreateUnder(*item, root_id, &response);
  }
  if (to_root) event->set_modification_type(OperationModificationEvent::MOVE_TO_ROOT);
  if (status != plenko::ds::SUCCESS) return status;

  const Item& created = response.item();
  if (!ValidateItemForRevert(created, metrics_delegate_)) {
    OMBREL_LOG(ERROR) << "Created item for failed content update operation failed validation.";
  }
  status = AdoptFailedContent(failed, created);
  if (status != plenko::ds::SUCCESS) return status;
  if (options_.reset_file_content_on_revert_flow()) return ResetOriginalContent(*item);
  return plenko::ds::SUCCESS;
}

Status RevertFlow::CommitCreateUnder(const Item& item, const std::string& parent,
                                     plenko::ds::MutateItemResponse* response) {
  auto request = std::make_unique<MutateItemRequest>();
  request->set_type(MutateItemRequest::CREATE_ITEM);
  request->set_title(item.title());
  request->set_mime_type(item.mime_type());
  request->add_parent(parent);
  CommitOptions commit_options;
  commit_options.keep_unchanged_local_title = true;
  commit_options.from_revert_flow = true;
  return commit_(std::move(request), commit_options, &queue_, response, context_);
}

// The re-created file takes over the failed upload's content entry and uploads it.
Status RevertFlow::AdoptFailedContent(const Operation& failed, const Item& created) {
  for (OperationQueueIterator queued : queue_.GetOperationsForStableId(created.stable_id())) {
    Operation delta;
    delta.set_failed_try_count(queued->failed_try_count());
    Status status = queue_.ApplyDelta(queued, &delta);
    if (status != plenko::ds::SUCCESS) return status;
  }
  const LocalContentEntry& entry = failed.content_upload().content_entry();
  // The size first: a failure then leaves no upload queued for the new file.
  int64_t size = 0;
  Status status =
      CallSync(&ContentCache::GetEntrySize, content_cache_, context_, &size, entry.id());
  if (status != plenko::ds::SUCCESS) return status;
  Operation upload;
  upload.set_stable_id(created.stable_id());
  upload.set_user_requested(true);
  upload.mutable_content_upload()->set_title(created.title());
  *upload.mutable_content_upload()->mutable_content_entry() = entry;
  status = AppendOrMergeOperation({}, &upload, &queue_, content_cache_, transaction_helper_,
                                  metrics_delegate_, nullptr);
  if (status != plenko::ds::SUCCESS) return status;
  Item adopted = created;
  StoreContentEntry(entry, &adopted);
  SetLocalContentSize(size, &adopted);
  Item stored;
  return PersistRevertItem(adopted, "TransformFailedContentOperation", &stored);
}

Status RevertFlow::ResetOriginalContent(Item original) {
  for (const char* key : {"local-content-size", "local-content-modified-date", "modified-date",
                          "content-entry", "inactive-content-entries", "swap-stable-id"}) {
    ClearLocalOnlyProperty(key, &original);
  }
  Item stored;
  return PersistRevertItem(original, "TransformFailedContentOperation", &stored);
}

std::vector<int64_t> RevertFlow::GetOperationsInPostOrder(OperationQueueIterator it) const {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, it->state() == Operation::FAILED,
                         kCheckRevertWalkStartsFailed);
  std::vector<int64_t> found;
  absl::flat_hash_set<int64_t> seen;
  std::vector<OperationQueueIterator> stack{it};
  while (!stack.empty()) {
    OperationQueueIterator next = stack.back();
    stack.pop_back();
    if (!seen.insert(next->id()).second) continue;
    found.push_back(next->id());
    for (int64_t successor_id : next->successor()) {
      OperationQueueIterator successor = queue_.Find(successor_id);
      if (successor == queue_.end()) {
        OMBREL_LOG(ERROR) << "Failed to find successor operation with id " << successor_id;
        OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kCheckRevertWalkSuccessorFound);
        continue;
      }
      if (GetOperationType(*successor) != CONTENT_UPDATE) {
        OMBREL_CHECK_WITH_CODE(metrics_delegate_, successor->state() == Operation::QUEUED,
                               kCheckRevertSuccessorQueued);
      }
      if (successor->state() == Operation::PROCESSING ||
          successor->state() == Operation::COMPLETED) {
        continue;
      }
      stack.push_back(successor);
    }
  }
  return found;
}

Status RevertFlow::RevertWithDependants(OperationQueueIterator it, bool preserved) {
  const std::vector<int64_t> order = GetOperationsInPostOrder(it);
  for (auto id = order.rbegin(); id != order.rend(); ++id) {
    OperationQueueIterator position = queue_.Find(*id);
    if (position == queue_.end()) continue;
    const Operation operation = *position;
    handled_ids_.insert(operation.id());
    EraseOperation(position, &queue_, content_cache_, transaction_helper_);
    OperationModificationEvent event = StartEvent(operation);
    event.set_modification_type(OperationModificationEvent::REVERT);
    const OpType type = GetOperationType(operation);
    event.set_operation_type(EventOperationType(type));
    Status status = type == CONTENT_UPDATE ? RevertContentOperation(operation, &event)
                                           : RevertMetadataOperation(operation, &event);
    if (status != plenko::ds::SUCCESS) return status;
    if (type != CONTENT_UPDATE && operation.failed_extended_status().reason() ==
                                      "cannotAddParent" &&
        metrics_delegate_ != nullptr) {
      metrics_delegate_->RecordCannotAddParentRevert(
          static_cast<int>(operation.failed_try_count()));
    }
    if (!preserved) events_.push_back(std::move(event));
  }
  return plenko::ds::SUCCESS;
}

Status RevertFlow::RevertMetadataOperation(Operation operation,
                                           OperationModificationEvent* event) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, GetOperationType(operation) != CONTENT_UPDATE,
                         kCheckRevertMetadataNotContent);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, event->has_operation_type(),
                         kCheckRevertEventHasOperationType);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, event->has_modification_type(),
                         kCheckRevertEventHasModificationType);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, event->has_failed_status(),
                         kCheckRevertEventHasFailedStatus);
  Status status = FillItemIdsFromStableIds(local_store_, &operation, context_);
  if (status != plenko::ds::SUCCESS) return status;
  if (!operation.has_initial_item()) {
    if (!operation.has_final_item()) {
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kCheckRevertOperationHasItem);
      return plenko::ds::SUCCESS;
    }
    event->set_item_title(operation.final_item().title());
    return RevertCreate(std::move(operation));
  }
  const Item& initial = operation.initial_item();
  event->set_item_title(initial.title());
  if (operation.has_final_item()) {
    const Item& final_item = operation.final_item();
    if (!final_item.title().empty() && final_item.title() != initial.title()) {
      event->set_renamed_title(final_item.title());
    }
    if (!initial.trashed() && final_item.trashed()) event->set_was_trashed(true);
  }
  event->set_item_id_for_move_revert(initial.id());
  LocalStore::ItemList items;
  items.push_back(std::make_unique<Item>(initial));
  LocalStore::ItemList merged;
  status = CallSync(&LocalStore::MergeLocalProperties, local_store_, context_, &merged,
                    std::move(items));
  if (status != plenko::ds::SUCCESS) return status;
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, merged.size() == 1, kCheckRevertMergedOneItem)) {
    return plenko::ds::REVERT_OPERATION_VALIDATION_ERROR;
  }
  Item stored;
  return PersistRevertItem(*merged[0], "RevertMetadataOperation", &stored);
}

// A create that failed for good is undone by deleting the local item, leaving a tombstone.
Status RevertFlow::RevertCreate(Operation operation) {
  *operation.mutable_initial_item() = operation.final_item();
  operation.clear_final_item();
  auto request = std::make_unique<MutateItemRequest>();
  Status status = FillMutateRequestFromOperation(operation, metrics_delegate_, request.get());
  if (status != plenko::ds::SUCCESS) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, status != plenko::ds::OPERATION_VALIDATION_ERROR,
                           kCheckRevertDeleteRequestValid);
    return status;
  }
  request->set_stable_id(operation.stable_id());
  request->set_store_tombstone(true);
  LocalStore::DeleteOptions delete_options;
  delete_options.send_notifications = true;
  status = CallSync0(&LocalStore::DeleteItem, local_store_, context_, std::move(request),
                     delete_options);
  return status == plenko::ds::UNAVAILABLE_RESOURCE ? plenko::ds::SUCCESS : status;
}

Status RevertFlow::RevertContentOperation(const Operation& operation,
                                          OperationModificationEvent* event) {
  std::unique_ptr<Item> item;
  Status status = LoadRevertItem(operation.stable_id(), &item);
  if (status == plenko::ds::INTERRUPTED) return status;
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Item not found for stable id: " << operation.stable_id();
    item = std::make_unique<Item>();
  } else {
    event->set_item_title(item->title());
  }
  if (options_.lost_and_found_path().empty()) return plenko::ds::SUCCESS;
  const int64_t content_cache_id = operation.content_upload().content_entry().id();
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !content_cache_->CanEvict(content_cache_id),
                         kCheckRevertContentNotEvictable);
  std::string file_name;
  status = CopyContentCacheEntryToLostAndFound(content_cache_id, options_.lost_and_found_path(),
                                               *item, disk_io_executor_, executor_,
                                               content_cache_, &file_name, context_);
  if (status == plenko::ds::INTERRUPTED) return status;
  if (status != plenko::ds::SUCCESS) {
    if (metrics_delegate_ != nullptr) metrics_delegate_->RecordLostAndFoundCopyFailure(status);
    return plenko::ds::SUCCESS;
  }
  event->set_lost_and_found_file_name(file_name);
  event->set_modification_type(OperationModificationEvent::COPY_TO_LOST_AND_FOUND);
  return plenko::ds::SUCCESS;
}

Status RevertFlow::PersistRevertItem(const Item& item, const char* function, Item* stored) {
  std::unique_ptr<Item> written;
  Status status = CallSync(&LocalStore::PersistItem, local_store_, context_, &written, item,
                           RevertPersistOptions(), Location{function, kRevertFlowFile, 0});
  if (status == plenko::ds::SUCCESS && written != nullptr) *stored = *written;
  return status;
}

}  // namespace

bool ValidateItemForRevert(const Item& item, MetricsDelegate* metrics_delegate) {
  if (!item.has_title()) {
    OMBREL_LOG(ERROR) << "Item for failed content update operation has no title.";
    OMBREL_CHECK_WITH_CODE(metrics_delegate, false, kCheckRevertItemHasTitle);
    return false;
  }
  if (!item.has_mime_type()) {
    OMBREL_LOG(ERROR) << "Item for failed content update operation has no mime type.";
    OMBREL_CHECK_WITH_CODE(metrics_delegate, false, kCheckRevertItemHasMimeType);
    return false;
  }
  return true;
}

Status RunRevertFlow(const options::InitializeOptions& options, LocalStore* local_store,
                     Platform* platform, TaskExecutor* executor,
                     ActivityDelegate* activity_delegate, MetricsDelegate* metrics_delegate,
                     ContentCache* content_cache, ContentContextCache* content_context_cache,
                     TransactionHelper* transaction_helper, UploadTracker* upload_tracker,
                     ExecutionContext* context, const RevertCommitFunction& commit) {
  if (metrics_delegate != nullptr) {
    metrics_delegate->NoteLocation(Location{"RunRevertFlow", kRevertFlowFile, 0});
  }
  RevertCommitFunction committer = commit;
  if (!committer) {
    committer = [&](std::unique_ptr<MutateItemRequest> request, CommitOptions commit_options,
                    OperationQueue* queue, plenko::ds::MutateItemResponse* response,
                    ExecutionContext* commit_context) {
      return RunCommitFlow(options, std::move(request), transaction_helper, metrics_delegate,
                           activity_delegate, nullptr, commit_options, upload_tracker,
                           local_store, platform, content_cache, content_context_cache, nullptr,
                           queue, response, commit_context);
    };
  }
  TaskExecutor* disk_io_executor =
      platform != nullptr && platform->disk_io_executor != nullptr
          ? platform->disk_io_executor.get()
          : executor;
  RevertFlow flow(options, local_store, disk_io_executor, executor, activity_delegate,
                  metrics_delegate, content_cache, transaction_helper, std::move(committer),
                  context);
  return flow.Run();
}

}  // namespace sync
}  // namespace ombrel

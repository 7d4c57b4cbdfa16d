// The push task's choice of the operations one run sends: two trash pre-passes that may collapse
// trash operations, then a walk over the queue in order that takes what may go now, skips what may
// not, and stops at the batch and payload limits or at a folder operation that cannot go yet (its
// effect on the folder's contents must not overtake what was skipped before it).

#include <algorithm>
#include <string>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/cloud_store.h"
#include "client/sync/content_context_cache.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/local_store.h"
#include "client/sync/operation_text.h"
#include "client/sync/operation_util.h"
#include "client/sync/push_check_codes.h"
#include "client/sync/push_task.h"

namespace ombrel {
namespace sync {

using plenko::ds::Status;

namespace {

constexpr char kDelayUploadPropertyKey[] = "delay-upload";

// Both items, the initial one not trashed and the final one trashed.
bool IsTrashOperationForPush(const Operation& operation) {
  return operation.has_initial_item() && operation.has_final_item() &&
         !operation.initial_item().trashed() && operation.final_item().trashed();
}

bool IsSharedItemTrashOperationForPush(const Operation& operation) {
  return IsTrashOperationForPush(operation) && operation.has_shared_root_stable_id();
}

// A shared plenko hidden or shown: such an update cannot share a batch.
bool ChangesSharedPlenkoHiddenState(const Operation& operation) {
  return GetOperationType(operation) == METADATA_UPDATE &&
         operation.initial_item().team_plenko_root_data().hidden() !=
             operation.final_item().team_plenko_root_data().hidden();
}

bool IsPushUploadOrCreate(const Operation& operation) {
  const OpType type = GetOperationType(operation);
  return type == CONTENT_UPDATE || type == METADATA_CREATE_OR_COPY;
}

}  // namespace

// The state of one walk over the queue.
struct PushTaskImpl::SelectionWalk {
  bool skipped_before = false;
  int64_t resumable_count = 0;
  int32_t open_empty_file_count = 0;
  int64_t operation_count = 0;
  int64_t payload_bytes = 0;
  absl::flat_hash_set<int64_t> delayed_stable_ids;
  // Ids selected so far: a paired content update met later in the walk is already in the batch.
  absl::flat_hash_set<int64_t> selected_ids;
  // Set by a candidate step: the reason it skipped the operation, or that the selection ends.
  StructuredLogEntry::PushTaskSkipOperationReason skip_reason =
      StructuredLogEntry::UNKNOWN_SKIP_OPERATION_REASON;
  bool end_selection = false;
};

OperationRecency PushTaskImpl::CheckOperationRecency(const Operation& operation,
                                                     absl::Duration upload_idle_delay,
                                                     const ContentContextCache* content_contexts,
                                                     int64_t empty_file_delay_ms, int64_t now_ms) {
  if (upload_idle_delay <= absl::ZeroDuration()) return {};
  const int64_t delay_ms = absl::ToInt64Milliseconds(upload_idle_delay);
  const int64_t elapsed_ms = now_ms - operation.last_local_modification_time();
  if (elapsed_ms < delay_ms) {
    OMBREL_LOG(FINE) << "Operation is too recent as the upload idle delay duration has not passed "
                        "since the last local modification time.";
    return {true, false};
  }
  if (!IsPushUploadOrCreate(operation) || content_contexts == nullptr) return {};
  const std::shared_ptr<ContentContextImpl> open = content_contexts->Find(operation.stable_id());
  if (open == nullptr) return {};
  if (open->needs_flush) {
    OMBREL_LOG(FINE) << "Operation is too recent as content may still be written to the item.";
    return {true, false};
  }
  if (open->content_cache_entry_size > 0) return {};
  const int64_t threshold_ms = empty_file_delay_ms > 0 ? empty_file_delay_ms : 10 * delay_ms;
  if (GetOperationType(operation) == CONTENT_UPDATE || elapsed_ms >= threshold_ms) {
    return {false, true};
  }
  OMBREL_LOG(FINE) << "Create operation with no content is too recent.";
  return {true, true};
}

bool PushTaskImpl::HasRecursivePropagation(const Operation& operation) {
  const OpType type = GetOperationType(operation);
  if (type == METADATA_DELETE) return operation.initial_item().mime_type() == kFolderMimeType;
  if (type != METADATA_UPDATE) return false;
  const plenko::ds::Item& initial = operation.initial_item();
  const plenko::ds::Item& final_item = operation.final_item();
  if (final_item.mime_type() != kFolderMimeType) return false;
  if (initial.trashed() != final_item.trashed()) return true;
  return !std::equal(initial.parent_stable_id().begin(), initial.parent_stable_id().end(),
                     final_item.parent_stable_id().begin(), final_item.parent_stable_id().end());
}

OperationRecency PushTaskImpl::CheckRecency(const Operation& operation) const {
  return CheckOperationRecency(operation, upload_idle_delay_, content_context_cache_,
                               options_.empty_file_with_open_handle_upload_delay_ms(), NowMillis());
}

void PushTaskImpl::SetRerunSoon() {
  if (rerun_task_mode_ != 1) rerun_task_mode_ = 2;
}

Status PushTaskImpl::MarkOperationProcessing(OperationQueueIterator it, OperationQueue* queue) {
  if (it->has_last_local_modification_time() && metrics_delegate_ != nullptr) {
    metrics_delegate_->RecordTimeSinceLastLocalModification(NowMillis() -
                                                            it->last_local_modification_time());
  }
  Operation delta;
  delta.set_state(Operation::PROCESSING);
  return queue->ApplyDelta(it, &delta);
}

void PushTaskImpl::RunSharedTrashPrePass(OperationQueue* queue, bool* ready) {
  *ready = false;
  bool found = false;
  int64_t newest_ms = 0;
  absl::flat_hash_set<int64_t> root_stable_ids;
  std::vector<OperationQueueIterator> roots;
  std::vector<OperationQueueIterator> children;
  for (OperationQueueIterator it : queue->GetSharedRootOperations()) {
    if (!IsSharedItemTrashOperationForPush(*it)) continue;
    found = true;
    newest_ms = std::max(newest_ms, it->last_local_modification_time());
    if (it->stable_id() == it->shared_root_stable_id()) {
      root_stable_ids.insert(it->stable_id());
      roots.push_back(it);
    } else {
      children.push_back(it);
    }
  }
  const int64_t ready_before_ms =
      NowMillis() - absl::ToInt64Milliseconds(recursive_delete_idle_threshold_);
  if (!found || newest_ms >= ready_before_ms) return;
  *ready = true;
  // The trash of the shared root goes as the root's own removal from view; its children's trash
  // would only repeat it.
  for (OperationQueueIterator it : children) {
    if (root_stable_ids.contains(it->shared_root_stable_id())) queue->Erase(it);
  }
  for (OperationQueueIterator it : roots) {
    Operation delta;
    *delta.mutable_final_item() = it->final_item();
    delta.mutable_final_item()->set_trashed(false);
    delta.mutable_final_item()->set_explicitly_trashed(false);
    queue->ApplyDelta(it, &delta);
  }
}

void PushTaskImpl::RunTrashPrePass(OperationQueue* queue, bool* ready) {
  *ready = true;
  if (!collapse_recursive_deletes_) return;
  bool found = false;
  int64_t newest_ms = 0;
  absl::flat_hash_set<int64_t> trashed_folders;
  std::vector<OperationQueueIterator> trash_operations;
  for (OperationQueueIterator it : queue->GetTrashOperations()) {
    if (it->has_shared_root_stable_id()) continue;
    found = true;
    newest_ms = std::max(newest_ms, it->last_local_modification_time());
    if (it->final_item().mime_type() == kFolderMimeType) trashed_folders.insert(it->stable_id());
    trash_operations.push_back(it);
  }
  const int64_t ready_before_ms =
      NowMillis() - absl::ToInt64Milliseconds(recursive_delete_idle_threshold_);
  if (!found || newest_ms >= ready_before_ms) {
    *ready = false;
    return;
  }
  // Only the trash of the folder is pushed: it takes its contents with it.
  for (OperationQueueIterator it : trash_operations) {
    const auto& parents = it->final_item().parent_stable_id();
    const bool in_trashed_folder = std::any_of(
        parents.begin(), parents.end(),
        [&trashed_folders](int64_t parent) { return trashed_folders.contains(parent); });
    if (in_trashed_folder) queue->Erase(it);
  }
}

Status PushTaskImpl::GetContentEntrySize(const Operation& operation, int64_t* size,
                                         ExecutionContext* context) {
  return CallSync(&ContentCache::GetEntrySize, content_cache_, context, size,
                  operation.content_upload().content_entry().id());
}

Status PushTaskImpl::CountResumableUploadsInFlight(const OperationQueue& queue, int64_t* count,
                                                   ExecutionContext* context) {
  for (OperationQueueIterator it : queue.GetUploadingOperations()) {
    int64_t size = 0;
    const Status status = GetContentEntrySize(*it, &size, context);
    if (status == plenko::ds::INTERRUPTED) return status;
    if (status == plenko::ds::SUCCESS && size >= options_.resumable_upload_minimum_size_bytes()) {
      ++*count;
    }
  }
  return plenko::ds::SUCCESS;
}

OperationQueueIterator PushTaskImpl::FindContentUpdateForCreate(const Operation& create,
                                                                const OperationQueue& queue,
                                                                bool* too_recent) {
  *too_recent = false;
  if (GetOperationType(create) != METADATA_CREATE_OR_COPY || create.successor_size() != 1) {
    return queue.end();
  }
  const OperationQueueIterator successor = queue.Find(create.successor(0));
  if (successor == queue.end()) {
    OMBREL_LOG(ERROR) << "Failed to find successor operation with id " << create.successor(0);
    ReportFailedCheck(metrics_delegate_, kCheckPushSuccessorFound, "false", OMBREL_FROM_HERE);
    return queue.end();
  }
  if (successor->state() != Operation::QUEUED || GetOperationType(*successor) != CONTENT_UPDATE ||
      successor->predecessor_size() != 1) {
    return queue.end();
  }
  if (CheckRecency(*successor).too_recent) {
    *too_recent = true;
    return queue.end();
  }
  return successor;
}

Status PushTaskImpl::SelectCandidate(OperationQueueIterator it, OperationQueue* queue,
                                     SelectionWalk* walk, PushSelection* selection,
                                     ExecutionContext* context) {
  const Operation& operation = *it;
  const OperationRecency recency = CheckRecency(operation);
  if (recency.too_recent) {
    SetRerunSoon();
    walk->skip_reason = StructuredLogEntry::FOUND_TOO_RECENT_OPERATION;
    return plenko::ds::SUCCESS;
  }
  if (walk->delayed_stable_ids.contains(operation.stable_id())) {
    walk->skip_reason = StructuredLogEntry::FOUND_DELAYED_OPERATION;
    return plenko::ds::SUCCESS;
  }
  if (ChangesSharedPlenkoHiddenState(operation)) {
    if (walk->operation_count > 0) {
      OMBREL_LOG(FINE) << "Skipping shared plenko hide/unhide operation as it cannot be batched "
                          "with other operations.";
      rerun_task_mode_ = 1;
      walk->skip_reason = StructuredLogEntry::FOUND_HIDDEN_TP_OPERATION;
      return plenko::ds::SUCCESS;
    }
    const Status marked = MarkOperationProcessing(it, queue);
    if (marked != plenko::ds::SUCCESS) return marked;
    selection->selected.push_back(it);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, !recency.open_empty_file,
                           kCheckPushHideAloneNotOpenEmptyFile);
    walk->end_selection = true;
    return plenko::ds::SUCCESS;
  }
  bool pair_too_recent = false;
  const OperationQueueIterator paired =
      FindContentUpdateForCreate(operation, *queue, &pair_too_recent);
  if (pair_too_recent) {
    SetRerunSoon();
    walk->skip_reason = StructuredLogEntry::FOUND_TOO_RECENT_OPERATION;
    return plenko::ds::SUCCESS;
  }
  bool resumable_skip = false;
  Status status = CountResumableCandidate(operation, walk, &resumable_skip, context);
  if (status != plenko::ds::SUCCESS) return status;
  if (resumable_skip) {
    walk->skip_reason = StructuredLogEntry::FOUND_MAX_PARALLEL_RESUMABLE_UPLOAD_OPERATION;
    return plenko::ds::SUCCESS;
  }
  for (OperationQueueIterator chosen : {it, paired}) {
    if (chosen == queue->end()) continue;
    status = MarkOperationProcessing(chosen, queue);
    if (status != plenko::ds::SUCCESS) return status;
    selection->selected.push_back(chosen);
    walk->selected_ids.insert(chosen->id());
    if (GetOperationType(*chosen) != CONTENT_UPDATE) continue;
    int64_t size = 0;
    status = GetContentEntrySize(*chosen, &size, context);
    if (status == plenko::ds::SUCCESS) walk->payload_bytes += size;
    if (status != plenko::ds::SUCCESS && status != plenko::ds::UNAVAILABLE_RESOURCE) return status;
  }
  if (recency.open_empty_file) ++walk->open_empty_file_count;
  ++walk->operation_count;
  return plenko::ds::SUCCESS;
}

Status PushTaskImpl::CountResumableCandidate(const Operation& operation, SelectionWalk* walk,
                                             bool* skip, ExecutionContext* context) {
  *skip = false;
  if (!IsPushUploadOrCreate(operation)) return plenko::ds::SUCCESS;
  bool resumable = operation.content_upload().has_resumable_upload_url();
  if (!resumable && operation.content_upload().content_entry().has_id()) {
    int64_t size = 0;
    const Status status = GetContentEntrySize(operation, &size, context);
    if (status == plenko::ds::INTERRUPTED) return status;
    resumable =
        status == plenko::ds::SUCCESS && size >= options_.resumable_upload_minimum_size_bytes();
  }
  if (!resumable) return plenko::ds::SUCCESS;
  if (walk->resumable_count >= options_.max_parallel_resumable_uploads()) {
    *skip = true;
    return plenko::ds::SUCCESS;
  }
  ++walk->resumable_count;
  return plenko::ds::SUCCESS;
}

Status PushTaskImpl::PrepareSelection(OperationQueue* queue, SelectionWalk* walk,
                                      ExecutionContext* context) {
  const Status counted = CountResumableUploadsInFlight(*queue, &walk->resumable_count, context);
  if (counted != plenko::ds::SUCCESS) return counted;
  if (!queue->empty()) {
    const Operation& first = *queue->begin();
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, first.state() != Operation::UNKNOWN,
                           kCheckPushFirstOperationKnown);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, first.predecessor_size() == 0,
                           kCheckPushFirstOperationWithoutPredecessors);
  }
  if (!options_.enable_delay_upload_local_property()) return plenko::ds::SUCCESS;
  return CallSync(&LocalStore::GetStableIdsByLocalPropertyKey, local_store_, context,
                  &walk->delayed_stable_ids, std::string(kDelayUploadPropertyKey));
}

Status PushTaskImpl::SelectOperationsToProcess(OperationQueue* queue, PushSelection* selection,
                                               ExecutionContext* context) {
  bool shared_trash_ready = false;
  bool trash_ready = false;
  RunSharedTrashPrePass(queue, &shared_trash_ready);
  RunTrashPrePass(queue, &trash_ready);
  StructuredLogEntry& entry = selection->entry;
  entry.set_type(StructuredLogEntry::PUSH_TASK_OPERATION_SELECTION);
  const int32_t max_batch_size = cloud_store_->GetMaxBatchSize();
  SelectionWalk walk;
  Status status = PrepareSelection(queue, &walk, context);
  if (status != plenko::ds::SUCCESS) return status;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, max_batch_size > 0, kCheckPushMaxBatchSizePositive);
  const int64_t max_bytes = options_.max_kbytes_per_push_task_instance() * 1024;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, max_bytes > 0, kCheckPushMaxBytesPositive);

  for (OperationQueueIterator it = queue->begin(); it != queue->end(); ++it) {
    const Operation& operation = *it;
    if (walk.selected_ids.contains(operation.id())) continue;
    if (walk.operation_count >= max_batch_size) {
      entry.set_push_task_break_loop_reason(StructuredLogEntry::REACHED_MAX_BATCH_SIZE);
      break;
    }
    if (walk.payload_bytes >= max_bytes) {
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, walk.operation_count > 0,
                             kCheckPushPayloadAfterSelection);
      entry.set_push_task_break_loop_reason(StructuredLogEntry::REACHED_MAX_PAYLOAD_SIZE);
      break;
    }
    const bool recursive = HasRecursivePropagation(operation);
    if (walk.skipped_before && recursive) {
      OMBREL_LOG(FINE) << "Stopping selection of operations to process due to encountering an "
                          "operation with recursive propagation after previously skipping an "
                          "operation.";
      entry.set_push_task_break_loop_reason(
          StructuredLogEntry::FOUND_OPERATION_WITH_RECURSIVE_PROPAGATION);
      break;
    }
    walk.skip_reason = StructuredLogEntry::UNKNOWN_SKIP_OPERATION_REASON;
    if (!shared_trash_ready && IsSharedItemTrashOperationForPush(operation)) {
      OMBREL_LOG(FINE) << "Skipping shared item trash operation.";
      walk.skip_reason = StructuredLogEntry::FOUND_SHARED_ITEM_TRASH_OPERATION;
    } else if (!trash_ready && IsTrashOperationForPush(operation) &&
               !operation.has_shared_root_stable_id()) {
      OMBREL_LOG(FINE) << "Skipping item trash operation.";
      walk.skip_reason = StructuredLogEntry::FOUND_ITEM_TRASH_OPERATION;
    } else if (operation.state() == Operation::QUEUED && operation.predecessor_size() == 0) {
      status = SelectCandidate(it, queue, &walk, selection, context);
      if (status != plenko::ds::SUCCESS) return status;
      if (walk.end_selection) break;
    } else if (recursive) {
      OMBREL_LOG(FINE) << "Stopping selection of operations to process due to encountering an "
                          "operation with recursive propagation that is not ready to be pushed "
                          "to the cloud.";
      entry.set_push_task_break_loop_reason(
          StructuredLogEntry::FOUND_OPERATION_WITH_RECURSIVE_PROPAGATION);
      break;
    } else if (operation.state() == Operation::QUEUED) {
      OMBREL_LOG(FINE) << "Skipping operation that has predecessors: "
                       << OperationToLogText(operation) << ".";
      walk.skip_reason = StructuredLogEntry::FOUND_OPERATION_WITH_PREDECESSORS;
    } else {
      OMBREL_LOG(FINE) << "Skipping operation that is not in the QUEUED state: "
                       << OperationToLogText(operation);
      walk.skip_reason = StructuredLogEntry::FOUND_NON_QUEUED_OPERATION;
    }
    if (walk.skip_reason == StructuredLogEntry::UNKNOWN_SKIP_OPERATION_REASON) continue;
    entry.set_push_task_skip_operation_reason(walk.skip_reason);
    walk.skipped_before = true;
  }
  if (walk.open_empty_file_count > 0 && metrics_delegate_ != nullptr) {
    metrics_delegate_->RecordOpenEmptyFileUploads(walk.open_empty_file_count);
  }
  return plenko::ds::SUCCESS;
}

}  // namespace sync
}  // namespace ombrel

// Appending a new local change to the operation queue or folding it into queued work, with the
// content-cache dirty counts that queued uploads hold tied to the transaction's outcome.

#include <optional>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/operation_util.h"
#include "client/sync/transaction_callbacks.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;

constexpr uint32_t kMergeUploadWithoutEntryIdCode = 2206416135;
constexpr uint32_t kMatchedUploadWithoutDirtyCountCode = 3455301578;
constexpr uint32_t kCollapseOfItsOwnCreateCode = 1388925301;
constexpr uint32_t kCreateWithoutModificationTimeCode = 692180547;
constexpr uint32_t kCollapseOfUnqueuedOperationCode = 4017738265;
constexpr uint32_t kEmptiedUpdateNotQueuedCode = 2583374910;

bool IsPlainCreate(const Operation& operation) {
  return GetOperationType(operation) == METADATA_CREATE_OR_COPY &&
         !operation.has_source_stable_id();
}

bool IsCopy(const Operation& operation) {
  return GetOperationType(operation) == METADATA_CREATE_OR_COPY &&
         operation.source_stable_id() > 0;
}

// Whether `a` and `b` carry the same etag and the same version (presence and value).
bool SameRevision(const plenko::ds::Item& a, const plenko::ds::Item& b) {
  return a.has_etag() == b.has_etag() && a.etag() == b.etag() &&
         a.has_version() == b.has_version() && a.version() == b.version();
}

Status AppendOrMergeContentUpload(Operation* operation, OperationQueue* queue,
                                  ContentCache* content_cache, TransactionCallbacks* transaction,
                                  MetricsDelegate* metrics_delegate) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate, operation->content_upload().content_entry().has_id(),
                         kMergeUploadWithoutEntryIdCode);
  const int64_t content_cache_id = operation->content_upload().content_entry().id();
  for (OperationQueueIterator it : queue->GetOperationsForStableId(operation->stable_id())) {
    if (GetOperationType(*it) != CONTENT_UPDATE || it->state() != Operation::QUEUED ||
        it->content_upload().content_entry().id() != content_cache_id) {
      continue;
    }
    if (content_cache->SupportsDirtyCounts()) {
      OMBREL_CHECK_WITH_CODE(metrics_delegate, content_cache->HasDirtyCount(content_cache_id),
                             kMatchedUploadWithoutDirtyCountCode);
    }
    // The entry holds new content: an upload session started for the old content must not be
    // resumed with it. An empty session URL ends the queued one.
    operation->mutable_content_upload()->set_resumable_upload_url("");
    return queue->ApplyDelta(it, operation);
  }
  Status status = queue->ApplyDelta(queue->end(), operation);
  if (status != plenko::ds::SUCCESS) return status;
  status = content_cache->IncrementDirtyCount(content_cache_id);
  if (status != plenko::ds::SUCCESS) return status;
  transaction->AddOnRollback(
      [content_cache, content_cache_id] { content_cache->DecrementDirtyCount(content_cache_id); });
  return plenko::ds::SUCCESS;
}

// The most recent queued operation that the appended update may be folded into: a create that a
// move waits for (its destination folder), or the item's latest earlier operation other than a
// content upload.
std::optional<OperationQueueIterator> MostRecentPredecessor(const Operation& appended,
                                                            const OperationQueue& queue) {
  std::optional<OperationQueueIterator> most_recent;
  auto consider = [&](OperationQueueIterator candidate) {
    if (!most_recent.has_value() || candidate->id() > (*most_recent)->id()) {
      most_recent = candidate;
    }
  };
  if (IsMoveOperation(appended)) {
    for (int64_t id : appended.predecessor()) {
      OperationQueueIterator candidate = queue.Find(id);
      if (candidate != queue.end() && GetOperationType(*candidate) == METADATA_CREATE_OR_COPY) {
        consider(candidate);
      }
    }
  }
  for (OperationQueueIterator candidate : queue.GetOperationsForStableId(appended.stable_id())) {
    if (candidate->id() != appended.id() && GetOperationType(*candidate) != CONTENT_UPDATE) {
      consider(candidate);
    }
  }
  return most_recent;
}

// Every queued operation of the item, the appended update aside, must still be waiting: one that
// is being pushed cannot be cancelled from here.
bool AllOthersQueued(const Operation& appended, const OperationQueue& queue,
                     MetricsDelegate* metrics_delegate) {
  bool all_queued = true;
  for (OperationQueueIterator it : queue.GetOperationsForStableId(appended.stable_id())) {
    if (it->id() == appended.id()) continue;
    all_queued &= OMBREL_CHECK_WITH_CODE(metrics_delegate, it->state() == Operation::QUEUED,
                                         kCollapseOfUnqueuedOperationCode);
  }
  return all_queued;
}

bool CanMergeInto(const MergeOperationOptions& options, const Operation& target,
                  const Operation& update, const OperationQueue& queue,
                  MetricsDelegate* metrics_delegate) {
  const OpType type = GetOperationType(target);
  if (target.state() != Operation::QUEUED || type == CONTENT_UPDATE ||
      type == METADATA_DELETE || IsCopy(target) || target.stable_id() != update.stable_id() ||
      OperationChangesDSSOnlyFields(target) != OperationChangesDSSOnlyFields(update)) {
    return false;
  }
  // The merged update would pair the queued initial item with the new final item; when the item
  // changed revision in between, the two must stay separate operations.
  if (target.has_initial_item() && !SameRevision(target.initial_item(), update.final_item())) {
    return false;
  }
  return options.allow_merge_with_child_successors ||
         !HasChildSuccessor(target, queue, metrics_delegate);
}

Status AppendOrMergeUpdate(const MergeOperationOptions& options, Operation* operation,
                           OperationQueue* queue, ContentCache* content_cache,
                           TransactionCallbacks* transaction, MetricsDelegate* metrics_delegate,
                           bool* deleted_item_from_operation_queue) {
  const Status status = queue->ApplyDelta(queue->end(), operation);
  if (status != plenko::ds::SUCCESS) return status;
  const Operation& appended = queue->back();
  const int64_t appended_id = appended.id();
  const std::optional<OperationQueueIterator> most_recent =
      MostRecentPredecessor(appended, *queue);
  if (!most_recent.has_value()) return plenko::ds::SUCCESS;

  if (deleted_item_from_operation_queue != nullptr &&
      ShouldCollapseCreateAndTrashIntoNoOp(options, *queue, metrics_delegate) &&
      AllOthersQueued(appended, *queue, metrics_delegate)) {
    const int64_t stable_id = appended.stable_id();
    queue->Erase(queue->Find(appended_id));
    for (OperationQueueIterator it : queue->GetOperationsForStableId(stable_id)) {
      EraseOperation(it, queue, content_cache, transaction);
    }
    *deleted_item_from_operation_queue = true;
    return plenko::ds::SUCCESS;
  }

  const OperationQueueIterator target = *most_recent;
  if (!CanMergeInto(options, *target, appended, *queue, metrics_delegate)) {
    return plenko::ds::SUCCESS;
  }
  Operation delta;
  *delta.mutable_final_item() = std::move(*operation->mutable_final_item());
  operation->clear_final_item();
  delta.set_user_requested(operation->user_requested());
  queue->Erase(queue->Find(appended_id));
  const Status merged = queue->ApplyDelta(target, &delta);
  if (merged == plenko::ds::SUCCESS && GetOperationType(*target) == METADATA_UPDATE &&
      !target->has_update_last_viewed_by_me_date_millis() && !target->update_all_metadata() &&
      ItemsEqual(target->initial_item(), target->final_item())) {
    // The two changes undo each other: nothing is left to send.
    OMBREL_CHECK_WITH_CODE(metrics_delegate, target->state() == Operation::QUEUED,
                           kEmptiedUpdateNotQueuedCode);
    queue->Erase(target);
  }
  return merged;
}

}  // namespace

Status AppendOrMergeOperation(MergeOperationOptions options, Operation* operation,
                              OperationQueue* queue, ContentCache* content_cache,
                              TransactionCallbacks* transaction, MetricsDelegate* metrics_delegate,
                              bool* deleted_item_from_operation_queue) {
  operation->set_last_local_modification_time(absl::ToUnixMillis(absl::Now()));
  switch (GetOperationType(*operation)) {
    case CONTENT_UPDATE:
      return AppendOrMergeContentUpload(operation, queue, content_cache, transaction,
                                        metrics_delegate);
    case METADATA_UPDATE:
      return AppendOrMergeUpdate(options, operation, queue, content_cache, transaction,
                                 metrics_delegate, deleted_item_from_operation_queue);
    case METADATA_CREATE_OR_COPY:
    case METADATA_DELETE:
      break;
  }
  return queue->ApplyDelta(queue->end(), operation);
}

bool ShouldCollapseCreateAndTrashIntoNoOp(const MergeOperationOptions& options,
                                          const OperationQueue& queue,
                                          MetricsDelegate* metrics_delegate) {
  if (queue.empty()) return false;
  const Operation& new_op = queue.back();
  if (GetOperationType(new_op) != METADATA_UPDATE || !new_op.final_item().trashed()) return false;
  std::optional<OperationQueueIterator> create;
  for (OperationQueueIterator it : queue.GetOperationsForStableId(new_op.stable_id())) {
    if (IsPlainCreate(*it)) {
      create = it;
      break;
    }
  }
  if (!create.has_value()) return false;
  const Operation& create_op = **create;
  OMBREL_CHECK_WITH_CODE(metrics_delegate, create_op.id() != new_op.id(),
                         kCollapseOfItsOwnCreateCode);
  OMBREL_CHECK_WITH_CODE(metrics_delegate, create_op.has_last_local_modification_time(),
                         kCreateWithoutModificationTimeCode);
  const absl::Duration age =
      absl::Now() - absl::FromUnixMillis(create_op.last_local_modification_time());
  if (metrics_delegate != nullptr) {
    metrics_delegate->RecordCreateTrashInterval(absl::ToInt64Milliseconds(age));
  }
  // A threshold of zero turns the collapse off, and a create stamped in the future (the clock
  // was set back) is not young: neither may cancel a create that the user still wants.
  return options.create_trash_collapse_threshold > absl::ZeroDuration() &&
         age >= absl::ZeroDuration() && age < options.create_trash_collapse_threshold &&
         create_op.state() == Operation::QUEUED && create_op.has_last_local_modification_time() &&
         !HasChildSuccessor(create_op, queue, metrics_delegate);
}

void EraseOperation(OperationQueueIterator it, OperationQueue* queue, ContentCache* content_cache,
                    TransactionCallbacks* transaction) {
  if (GetOperationType(*it) == CONTENT_UPDATE) {
    const int64_t content_cache_id = it->content_upload().content_entry().id();
    transaction->AddOnCommit([content_cache, content_cache_id] {
      content_cache->DecrementDirtyCount(content_cache_id);
    });
  }
  queue->Erase(it);
}

}  // namespace sync
}  // namespace ombrel

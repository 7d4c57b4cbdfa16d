// Appending and merging deltas, and the dependency links between queued operations.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_queue_impl.h"
#include "client/sync/operation_util.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;

constexpr uint32_t kInvalidDeltaCode = 2119630680;
constexpr uint32_t kAppendWithoutStableIdCode = 2011070366;
constexpr uint32_t kUploadWithoutEntryIdCode = 88563551;
constexpr uint32_t kMergeChangesIdCode = 1563705223;
constexpr uint32_t kMergeChangesStableIdCode = 4241864778;
constexpr uint32_t kMergeChangesSourceStableIdCode = 474578401;
constexpr uint32_t kQueuedAuthorizedIdIncompleteCode = 1894213500;
constexpr uint32_t kDeltaAuthorizedIdInvalidCode = 3600606096;
constexpr uint32_t kPathToUnqueuedOperationCode = 3814598731;
constexpr uint32_t kNegativePredecessorIdCode = 1174384243;
constexpr uint32_t kNegativeSuccessorIdCode = 3857113238;
constexpr uint32_t kSelfLinkCode = 1239991718;
constexpr uint32_t kChangeWithoutHostCode = 2741906353;

// Whether an item of `a` has a parent that `b` has (an absent item has none).
bool SharesParentStableId(const Item& a, const Item& b) {
  if (a.parent_stable_id_size() == 1 && b.parent_stable_id_size() == 1) {
    return a.parent_stable_id(0) == b.parent_stable_id(0);
  }
  for (int64_t parent : a.parent_stable_id()) {
    if (std::find(b.parent_stable_id().begin(), b.parent_stable_id().end(), parent) !=
        b.parent_stable_id().end()) {
      return true;
    }
  }
  return false;
}

bool SameParents(const Item& a, const Item& b) {
  return std::equal(a.parent_stable_id().begin(), a.parent_stable_id().end(),
                    b.parent_stable_id().begin(), b.parent_stable_id().end());
}

// A delta never brings an item state older than the queued one.
void KeepNewerItem(bool (Operation::*has)() const, const Item& (Operation::*get)() const,
                   Item* (Operation::*mutable_get)(), const Operation& queued, Operation* delta) {
  if (!(queued.*has)() || !(delta->*has)()) return;
  const Item& queued_item = (queued.*get)();
  const Item& delta_item = (delta->*get)();
  if (queued_item.has_version() && delta_item.has_version() &&
      delta_item.version() < queued_item.version()) {
    *(delta->*mutable_get)() = queued_item;
  }
}

void MergeAuthorizedItemIds(const Operation& delta, Operation* merged,
                            MetricsDelegate* metrics_delegate) {
  if (delta.authorized_item_id_size() == 0) return;
  if (merged->authorized_item_id_size() == 0) {
    *merged->mutable_authorized_item_id() = delta.authorized_item_id();
    return;
  }
  std::vector<std::string> order;
  absl::flat_hash_map<std::string, std::string> keys;
  auto put = [&](const std::string& id, const std::string& key) {
    if (keys.insert_or_assign(id, key).second) order.push_back(id);
  };
  for (const auto& entry : merged->authorized_item_id()) {
    if (entry.id().empty() || entry.resource_key().empty()) {
      ReportFailedCheck(metrics_delegate, kQueuedAuthorizedIdIncompleteCode, "false",
                        OMBREL_FROM_HERE);
      continue;
    }
    put(entry.id(), entry.resource_key());
  }
  for (const auto& entry : delta.authorized_item_id()) {
    if (entry.id().empty() || absl::StartsWith(entry.id(), kLocalIdPrefix)) {
      ReportFailedCheck(metrics_delegate, kDeltaAuthorizedIdInvalidCode, "false",
                        OMBREL_FROM_HERE);
      continue;
    }
    if (entry.resource_key().empty()) continue;
    auto existing = keys.find(entry.id());
    if (existing != keys.end() && existing->second != entry.resource_key()) {
      OMBREL_LOG(INFO) << "Resource key mismatch between existing operation and operation delta, "
                          "using resource key in operation delta.";
    }
    put(entry.id(), entry.resource_key());
  }
  merged->clear_authorized_item_id();
  for (const std::string& id : order) {
    auto* entry = merged->add_authorized_item_id();
    entry->set_id(id);
    entry->set_resource_key(keys[id]);
  }
}

// The fields of `delta` that its author states, applied to `merged` (a copy of the queued
// operation).
void MergeStatedFields(const Operation& delta, Operation* merged,
                       MetricsDelegate* metrics_delegate) {
  if (delta.has_id()) {
    if (merged->has_id() && merged->id() != delta.id()) {
      ReportFailedCheck(metrics_delegate, kMergeChangesIdCode, "false", OMBREL_FROM_HERE);
    }
    merged->set_id(delta.id());
  }
  OMBREL_CHECK_WITH_CODE(metrics_delegate,
                         !delta.has_stable_id() || delta.stable_id() == merged->stable_id(),
                         kMergeChangesStableIdCode);
  OMBREL_CHECK_WITH_CODE(
      metrics_delegate,
      !delta.has_source_stable_id() || delta.source_stable_id() == merged->source_stable_id(),
      kMergeChangesSourceStableIdCode);
  if (delta.reset_prefetched_id()) {
    merged->clear_prefetched_id();
  } else if (delta.has_prefetched_id()) {
    merged->set_prefetched_id(delta.prefetched_id());
  }
  merged->set_user_requested(merged->user_requested() || delta.user_requested());
  if (delta.has_initial_item()) *merged->mutable_initial_item() = delta.initial_item();
  if (delta.has_final_item()) *merged->mutable_final_item() = delta.final_item();
  if (delta.has_state()) merged->set_state(delta.state());
  if (delta.has_last_local_modification_time()) {
    merged->set_last_local_modification_time(delta.last_local_modification_time());
  }
  if (delta.has_failed_status()) merged->set_failed_status(delta.failed_status());
  if (delta.has_failure_source()) merged->set_failure_source(delta.failure_source());
  if (delta.has_failed_extended_status()) {
    *merged->mutable_failed_extended_status() = delta.failed_extended_status();
  }
  if (delta.has_failed_try_count()) merged->set_failed_try_count(delta.failed_try_count());
  if (delta.has_precondition_failed_count()) {
    merged->set_precondition_failed_count(delta.precondition_failed_count());
  }
  if (delta.has_shared_root_stable_id()) {
    merged->set_shared_root_stable_id(delta.shared_root_stable_id());
  }
  if (delta.has_content_upload()) {
    const ContentUpload& from = delta.content_upload();
    ContentUpload* to = merged->mutable_content_upload();
    if (from.has_content_entry()) to->mutable_content_entry()->MergeFrom(from.content_entry());
    // An empty session URL ends the queued session: new content must not resume the old one.
    if (from.has_resumable_upload_url()) {
      if (from.resumable_upload_url().empty()) {
        to->clear_resumable_upload_url();
      } else {
        to->set_resumable_upload_url(from.resumable_upload_url());
      }
    }
    if (from.has_title()) to->set_title(from.title());
  }
  if (delta.has_request_descriptor()) {
    const auto& from = delta.request_descriptor();
    auto* to = merged->mutable_request_descriptor();
    if (from.has_retry_count()) {
      to->set_retry_count(to->retry_count() + from.retry_count());
      to->clear_last_attempt_time_ms();
    }
    if (from.has_last_attempt_time_ms()) to->set_last_attempt_time_ms(from.last_attempt_time_ms());
  }
  MergeAuthorizedItemIds(delta, merged, metrics_delegate);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Deltas

bool OperationQueue::Impl::ValidateOperationDelta(const Operation& delta) const {
  struct Rule {
    bool failed;
    const char* message;
  };
  const Item& initial = delta.initial_item();
  const Item& final_item = delta.final_item();
  const Rule rules[] = {
      {initial.property_size() > 0,
       "Operation delta validation failed: initial item has local properties."},
      {final_item.property_size() > 0,
       "Operation delta validation failed: final item has local properties."},
      {initial.parent_size() > 0,
       "Operation delta validation failed: initial item has parent item ids."},
      {final_item.parent_size() > 0,
       "Operation delta validation failed: final item has parent item ids."},
      {delta.predecessor_size() > 0, "Operation delta validation failed: predecessor links found."},
      {delta.successor_size() > 0, "Operation delta validation failed: successor links found."},
      {!delta.item_id().empty(), "Operation delta validation failed: item id set on operation."},
      {!delta.source_item_id().empty(),
       "Operation delta validation failed: source item id set on operation."},
      {delta.has_initial_item() && !initial.has_stable_id(),
       "Operation delta validation failed: initial item has no stable id."},
      {delta.has_initial_item() && initial.title().empty(),
       "Operation delta validation failed: initial item title is empty."},
      {delta.has_final_item() && !final_item.has_stable_id(),
       "Operation delta validation failed: final item has no stable id."},
      {delta.has_final_item() && final_item.title().empty(),
       "Operation delta validation failed: final item title is empty."},
      {delta.has_failed_status() && !delta.has_failure_source(),
       "Operation delta validation failed: failed status is set but not failure source."},
      {delta.has_failure_source() && !delta.has_failed_status(),
       "Operation delta validation failed: failure source is set but not failed status."},
      {delta.has_failed_extended_status() && !delta.has_failed_status(),
       "Operation delta validation failed: failed extended status is set but not failed status."},
      {delta.has_failed_extended_status() && !delta.has_failure_source(),
       "Operation delta validation failed: failed extended status is set but not failure "
       "source."},
  };
  bool valid = true;
  for (const Rule& rule : rules) {
    if (!rule.failed) continue;
    OMBREL_LOG(ERROR) << rule.message;
    valid = false;
  }
  return valid;
}

Status OperationQueue::Impl::ApplyDelta(OperationQueueIterator position, Operation* delta) {
  if (!ValidateOperationDelta(*delta)) {
    ReportFailedCheck(metrics_delegate_, kInvalidDeltaCode, "false", OMBREL_FROM_HERE);
    return plenko::ds::INVALID_ARGUMENT;
  }
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, local_store_ != nullptr,
                              kChangeWithoutHostCode)) {
    return plenko::ds::PRECONDITION_FAILED;
  }
  // The stored form needs an item id (queued items carry it empty): an item without one would make
  // the stored queue unreadable at every later load.
  for (Item* item : {delta->has_initial_item() ? delta->mutable_initial_item() : nullptr,
                     delta->has_final_item() ? delta->mutable_final_item() : nullptr}) {
    if (item != nullptr && !item->has_id()) item->set_id("");
  }
  if (position == operations().end()) return AppendDelta(delta);
  return MergeDelta(logged_operation_list_.Mutable(position), delta);
}

Status OperationQueue::Impl::AppendDelta(Operation* delta) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, delta->stable_id() > 0, kAppendWithoutStableIdCode);
  if (!delta->has_id()) {
    delta->set_id(local_store_->AllocateOperationId());
  } else if (id_operation_map_.contains(delta->id())) {
    // Writing it would replace the queued operation with that id in the store.
    OMBREL_LOG(ERROR) << "Refusing to append an operation whose id " << delta->id()
                      << " is already queued.";
    return plenko::ds::INVALID_ARGUMENT;
  } else {
    // Later appends must not be given this id again.
    local_store_->RaiseLargestOperationId(delta->id());
  }
  if (delta->has_content_upload()) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, delta->content_upload().content_entry().has_id(),
                           kUploadWithoutEntryIdCode);
  }
  // Items whose etag or version disagree cannot be queued: refuse them instead of storing a
  // broken operation.
  if (!CheckOperationConsistency(*delta)) return plenko::ds::INVALID_ARGUMENT;
  // Reported as it was before any link was added.
  std::optional<Operation> reported;
  if (activity_delegate_ != nullptr) reported = *delta;

  logged_operation_list_.OpenJournal();
  const Status status = AddOperationDependencies(delta);
  if (status != plenko::ds::SUCCESS) {
    RemoveParentsAddedBy(delta->id());
    logged_operation_list_.RollBackJournal();
    delta->clear_predecessor();
    return status;
  }
  logged_operation_list_.CloseJournal();
  if (!CheckOperationConsistency(*delta)) std::abort();
  MutableOperationIterator it = logged_operation_list_.Append(*delta);
  AddOperationToMaps(it, options_.force_cloud_recreate_order());
  if (reported.has_value()) {
    activity_delegate_->OnOperationQueued(*reported, size(), stable_id_count(),
                                          IsContentUpdateAfterQueuedCreate(*reported));
  }
  return plenko::ds::SUCCESS;
}

Status OperationQueue::Impl::MergeDelta(MutableOperationIterator it, Operation* delta) {
  const Operation& queued = *it;
  KeepNewerItem(&Operation::has_initial_item, &Operation::initial_item,
                &Operation::mutable_initial_item, queued, delta);
  KeepNewerItem(&Operation::has_final_item, &Operation::final_item,
                &Operation::mutable_final_item, queued, delta);
  const bool parents_changed =
      (delta->has_initial_item() || delta->has_final_item()) &&
      !(SameParents(queued.initial_item(), delta->initial_item()) &&
        SameParents(queued.final_item(), delta->final_item()));
  const std::string old_title = queued.initial_item().title();

  Operation merged = queued;
  MergeStatedFields(*delta, &merged, metrics_delegate_);
  // A merge whose items end up with different etags or versions would break the queue: refuse it.
  if (!CheckOperationConsistency(merged)) return plenko::ds::INVALID_ARGUMENT;

  if (activity_delegate_ != nullptr) {
    activity_delegate_->OnContentUploadStateChanged(queued, *delta,
                                                    IsContentUpdateAfterQueuedCreate(queued));
  }
  delta->clear_initial_item();
  delta->clear_final_item();
  delta->clear_failed_extended_status();

  if (parents_changed) return RelinkMergedOperation(it, std::move(merged), old_title);
  // The parents stay: so do the links and the parents the operation recorded.
  RemoveOperationFromMaps(it, old_title, /*remove_parents=*/false);
  logged_operation_list_.Update(it, merged);
  AddOperationToMaps(it, options_.force_cloud_recreate_order());
  return plenko::ds::SUCCESS;
}

// The item moved: the operation's links are computed again for its new place, its former
// successors are linked after it again, and every changed neighbour is logged. When the new links
// cannot be computed, the operation, its neighbours and the mutation log are put back as they were.
Status OperationQueue::Impl::RelinkMergedOperation(MutableOperationIterator it, Operation merged,
                                                   const std::string& old_title) {
  const bool with_title = options_.force_cloud_recreate_order();
  logged_operation_list_.OpenJournal();
  // The parents the operation recorded leave with it; kept to be put back on failure.
  auto recorded = parent_map_.added_by_operation.find(it->id());
  const std::optional<std::pair<int64_t, std::vector<int64_t>>> recorded_parents =
      recorded == parent_map_.added_by_operation.end()
          ? std::nullopt
          : std::make_optional(recorded->second);
  const int64_t id = it->id();
  DetachOperation(it);
  RemoveOperationFromMaps(it, old_title, /*remove_parents=*/true);
  logged_operation_list_.Touch(it);
  it->Clear();
  it->set_id(-1);

  const std::vector<int64_t> successors(merged.successor().begin(), merged.successor().end());
  merged.clear_predecessor();
  merged.clear_successor();
  const Status status = AddOperationDependencies(&merged);
  if (status != plenko::ds::SUCCESS) {
    RemoveParentsAddedBy(merged.id());
    logged_operation_list_.RollBackJournal();
    if (recorded_parents.has_value()) {
      std::vector<int64_t>& parents = parent_map_.operation_parents[recorded_parents->first];
      parents.insert(parents.end(), recorded_parents->second.begin(),
                     recorded_parents->second.end());
      parent_map_.added_by_operation[id] = *recorded_parents;
    }
    AddOperationToMaps(it, with_title);
    return status;
  }
  logged_operation_list_.CloseJournal();
  logged_operation_list_.Update(it, merged);
  AddOperationToMaps(it, with_title);
  for (int64_t successor_id : successors) {
    auto found = id_operation_map_.find(successor_id);
    if (found == id_operation_map_.end()) continue;
    MutableOperationIterator successor = found->second;
    AddDependency(it, &*successor, /*force=*/true);
    logged_operation_list_.Update(successor, *successor);
  }
  if (activity_delegate_ != nullptr) activity_delegate_->OnOperationChanged(*it);
  return plenko::ds::SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Dependencies

Status OperationQueue::Impl::AddOperationDependencies(Operation* operation) {
  UpdateParentMap(*operation);
  const int64_t subject = OperationSubject(*operation);
  std::vector<int64_t> items;
  const Status ancestors_status = GetItemAncestors(subject, &items);
  if (ancestors_status != plenko::ds::SUCCESS) return ancestors_status;
  items.push_back(subject);
  for (int64_t item : items) {
    auto found = stable_id_operations_map_.find(item);
    if (found == stable_id_operations_map_.end()) continue;
    const std::vector<MutableOperationIterator> candidates = found->second;
    for (MutableOperationIterator candidate : candidates) {
      const Status status = AddDependency(candidate, operation, /*force=*/false);
      if (status != plenko::ds::SUCCESS) return status;
    }
  }
  auto copies = source_stable_id_operations_map_.find(subject);
  if (copies != source_stable_id_operations_map_.end()) {
    const std::vector<MutableOperationIterator> candidates = copies->second;
    for (MutableOperationIterator candidate : candidates) {
      const Status status = AddDependency(candidate, operation, /*force=*/false);
      if (status != plenko::ds::SUCCESS) return status;
    }
  }
  if (options_.force_cloud_recreate_order()) {
    for (MutableOperationIterator removal : GetRequiredRemovals(*operation)) {
      const Status status = AddDependency(removal, operation, /*force=*/true);
      if (status != plenko::ds::SUCCESS) return status;
    }
  }
  return plenko::ds::SUCCESS;
}

Status OperationQueue::Impl::GetItemAncestors(int64_t stable_id,
                                              std::vector<int64_t>* ancestors) const {
  std::vector<int64_t> stack = {stable_id};
  absl::flat_hash_set<int64_t> visited;
  while (!stack.empty()) {
    const int64_t item = stack.back();
    stack.pop_back();
    if (!visited.insert(item).second) {
      if (item == stable_id) {
        OMBREL_LOG(ERROR) << "Cycle detected when visiting item " << stable_id;
        return plenko::ds::CYCLE_DETECTED;
      }
      continue;
    }
    absl::flat_hash_set<int64_t> seen;
    for (int64_t parent : parent_map_.ParentsOf(item)) {
      if (!seen.insert(parent).second) continue;
      ancestors->push_back(parent);
      stack.push_back(parent);
    }
  }
  return plenko::ds::SUCCESS;
}

std::vector<MutableOperationIterator> OperationQueue::Impl::GetRequiredRemovals(
    const Operation& operation) const {
  std::vector<MutableOperationIterator> removals;
  const bool both_items = operation.has_initial_item() && operation.has_final_item();
  if (GetOperationType(operation) != METADATA_CREATE_OR_COPY &&
      (!both_items || operation.initial_item().title() == operation.final_item().title())) {
    return removals;
  }
  const std::string& key = operation.final_item().title();
  auto found = title_operations_map_.find(key);
  if (found == title_operations_map_.end()) return removals;
  for (MutableOperationIterator candidate : found->second) {
    if (SharesParentStableId(operation.final_item(), candidate->initial_item())) {
      OMBREL_LOG(FINE) << "Found required removal for " << key;
      removals.push_back(candidate);
    } else {
      OMBREL_LOG(FINE) << "Removal does not have a common parent for " << key;
    }
  }
  return removals;
}

Status OperationQueue::Impl::PathExistsBetweenOperations(const Operation& predecessor,
                                                         const Operation& successor,
                                                         bool* exists) const {
  *exists = false;
  std::vector<const Operation*> stack = {&successor};
  absl::flat_hash_set<const Operation*> visited;
  while (!stack.empty()) {
    const Operation* operation = stack.back();
    stack.pop_back();
    if (!visited.insert(operation).second) {
      if (operation == &successor) {
        OMBREL_LOG(ERROR) << "Cycle detected when visiting operation " << successor.id();
        return plenko::ds::CYCLE_DETECTED;
      }
      continue;
    }
    if (operation == &predecessor) {
      *exists = true;
      return plenko::ds::SUCCESS;
    }
    for (int64_t id : operation->predecessor()) {
      auto found = id_operation_map_.find(id);
      if (found == id_operation_map_.end()) {
        // A link to an operation that is not queued: the links cannot be trusted any more.
        ReportFailedCheck(metrics_delegate_, kPathToUnqueuedOperationCode,
                          "it != id_operation_map.end()", OMBREL_FROM_HERE);
        std::abort();
      }
      stack.push_back(&*found->second);
    }
  }
  return plenko::ds::SUCCESS;
}

Status OperationQueue::Impl::AddDependency(MutableOperationIterator predecessor,
                                           Operation* successor, bool force) {
  if (predecessor->id() >= successor->id()) return plenko::ds::SUCCESS;
  const OpType type = GetOperationType(*predecessor);
  if (!force && (type == METADATA_UPDATE || type == CONTENT_UPDATE) &&
      predecessor->stable_id() != OperationSubject(*successor)) {
    return plenko::ds::SUCCESS;
  }
  bool exists = false;
  const Status status = PathExistsBetweenOperations(*predecessor, *successor, &exists);
  if (status != plenko::ds::SUCCESS || exists) return status;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, predecessor->id() >= 0, kNegativePredecessorIdCode);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, successor->id() >= 0, kNegativeSuccessorIdCode);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, predecessor->id() != successor->id(), kSelfLinkCode);
  successor->add_predecessor(predecessor->id());
  logged_operation_list_.Touch(predecessor);
  predecessor->add_successor(successor->id());
  logged_operation_list_.Update(predecessor, *predecessor);
  return plenko::ds::SUCCESS;
}

}  // namespace sync
}  // namespace ombrel

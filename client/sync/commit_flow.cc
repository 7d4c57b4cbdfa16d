// The commit flow: one object per mutation request that merges the request's ids with the local
// store's stable ids, applies the request to the stored item and records the operation that will
// upload it (see commit_flow.h for the contract with the caller). This file holds the entry, the
// id merge, copies, deletes and the recording of the operation; creates, updates and cancels of
// uploads have files of their own (commit_flow_internal.h).

#include "client/sync/commit_flow.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/commit_flow_delegate.h"
#include "client/sync/commit_flow_internal.h"
#include "client/sync/content_context_cache.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/local_store.h"
#include "client/sync/mutation_util.h"
#include "client/sync/notification_helper.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_util.h"
#include "client/sync/transaction_helper.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::Item;
using plenko::ds::Status;

constexpr char kCommitCreationTimeProperty[] = "crtime";
// The creation date some applications write for "unknown" (1984-01-24 08:00:00 UTC): it never
// replaces a real one.
constexpr int64_t kPlaceholderCreationMillis = 443779200000;

// Appends the stable id of every entry of `ids` (taken from `stable_ids` at `*next`) to `out`.
void AppendStableIds(int count, const std::vector<int64_t>& stable_ids, size_t* next,
                     google::protobuf::RepeatedField<int64_t>* out) {
  for (int i = 0; i < count; ++i) out->Add(stable_ids[(*next)++]);
}

// Rebuilds `ids` from the item ids mapped to `stable_ids`; an unmapped stable id yields "".
void RebuildIds(const google::protobuf::RepeatedField<int64_t>& stable_ids,
                const absl::flat_hash_map<int64_t, std::string>& map,
                google::protobuf::RepeatedPtrField<std::string>* ids) {
  ids->Clear();
  for (int64_t stable_id : stable_ids) {
    auto it = map.find(stable_id);
    *ids->Add() = it == map.end() ? std::string() : it->second;
  }
}

// Replaces each id of `ids` by the id now mapped to its stable id. A caller may name a folder by
// the local id it was given before the folder reached the cloud; the item lists the cloud id by
// then, and a stale id would match nothing there (a move would keep the old parent).
void RefreshIds(const google::protobuf::RepeatedField<int64_t>& stable_ids,
                const absl::flat_hash_map<int64_t, std::string>& map,
                google::protobuf::RepeatedPtrField<std::string>* ids) {
  if (stable_ids.size() != ids->size()) return;
  for (int i = 0; i < ids->size(); ++i) {
    auto it = map.find(stable_ids[i]);
    if (it != map.end() && !it->second.empty()) *ids->Mutable(i) = it->second;
  }
}

std::string MappedId(int64_t stable_id, const absl::flat_hash_map<int64_t, std::string>& map) {
  auto it = map.find(stable_id);
  return it == map.end() ? std::string() : it->second;
}

}  // namespace

namespace commit_flow_internal {

LocalStore::PersistOptions LocalOperationPersistOptions() {
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  options.file_name_uniqueness = true;
  options.send_notifications = true;
  return options;
}

bool IsCloudId(const std::string& id) {
  return !id.empty() && !absl::StartsWith(id, kLocalIdPrefix);
}

void LogParentTimeFailure(Status status) {
  OMBREL_LOG(ERROR) << "Failed to update parent metadata with status "
                    << "Status::" << plenko::ds::Status_Name(status);
}

Status PersistItemSync(const Item& item, LocalStore::PersistOptions options,
                       const char* function, LocalStore* local_store, ExecutionContext* context,
                       std::unique_ptr<Item>* stored) {
  return CallSync(&LocalStore::PersistItem, local_store, context, stored, item, options,
                  Location{function, kCommitFlowFile, 0});
}

Status LoadItemByStableId(int64_t stable_id, LocalStore* local_store, ExecutionContext* context,
                          std::unique_ptr<Item>* item) {
  return CallSync(&LocalStore::GetItemByStableId, local_store, context, item, stable_id);
}

absl::flat_hash_set<int64_t> ParentStableIdSet(const Item& item) {
  return absl::flat_hash_set<int64_t>(item.parent_stable_id().begin(),
                                      item.parent_stable_id().end());
}

Status CommitFlow::Run(ExecutionContext* context) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, transaction_helper_->holds_transaction(),
                         kCheckCommitHasTransaction);
  // Without a request there is nothing to commit, and every step below reads it.
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, request_, kCheckCommitHasRequest)) {
    return plenko::ds::COMMIT_FLOW_ERROR;
  }
  const Status merged = MergeIdsIntoRequest(context);
  if (merged != plenko::ds::SUCCESS) return merged;
  return ProcessRequest(context);
}

Status CommitFlow::MergeIdsIntoRequest(ExecutionContext* context) {
  MutateItemRequest& request = *request_;
  std::vector<std::string> item_ids;
  const bool merge_id = request.has_id() && !request.has_stable_id();
  const bool merge_source = request.has_source_id() && !request.has_source_stable_id();
  const bool merge_target =
      request.has_shortcut_target_id() && !request.has_shortcut_target_stable_id();
  if (merge_id) item_ids.push_back(request.id());
  if (merge_source) item_ids.push_back(request.source_id());
  if (merge_target) item_ids.push_back(request.shortcut_target_id());
  for (const auto* list : {&request.parent(), &request.parents_to_add(),
                           &request.parents_to_remove(), &request.workspace_to_add(),
                           &request.workspace_to_remove()}) {
    item_ids.insert(item_ids.end(), list->begin(), list->end());
  }
  const size_t wanted = item_ids.size();
  std::vector<int64_t> stable_ids;
  Status status = CallSync(&LocalStore::MergeStableIds, local_store_, context, &stable_ids,
                           std::move(item_ids));
  if (status != plenko::ds::SUCCESS) return status;
  // Reading past the answer would be undefined: a short answer fails the commit.
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, wanted == stable_ids.size(),
                              kCheckMergedStableIdCount)) {
    return plenko::ds::COMMIT_FLOW_ERROR;
  }

  size_t next = 0;
  if (merge_id) request.set_stable_id(stable_ids[next++]);
  if (merge_source) request.set_source_stable_id(stable_ids[next++]);
  if (merge_target) request.set_shortcut_target_stable_id(stable_ids[next++]);
  AppendStableIds(request.parent_size(), stable_ids, &next, request.mutable_parent_stable_id());
  AppendStableIds(request.parents_to_add_size(), stable_ids, &next,
                  request.mutable_parent_stable_ids_to_add());
  AppendStableIds(request.parents_to_remove_size(), stable_ids, &next,
                  request.mutable_parent_stable_ids_to_remove());
  AppendStableIds(request.workspace_to_add_size(), stable_ids, &next,
                  request.mutable_workspace_to_add_stable_id());
  AppendStableIds(request.workspace_to_remove_size(), stable_ids, &next,
                  request.mutable_workspace_to_remove_stable_id());

  // The stable ids the request brought itself name the item for sure; its item ids may be stale
  // (a local id replaced by the cloud id after an upload).
  std::vector<int64_t> lookup;
  const bool lookup_id = request.has_stable_id() && !merge_id;
  const bool lookup_source = request.has_source_stable_id() && !merge_source;
  const bool lookup_target = request.has_shortcut_target_stable_id() && !merge_target;
  if (lookup_id) lookup.push_back(request.stable_id());
  if (lookup_source) lookup.push_back(request.source_stable_id());
  if (lookup_target) lookup.push_back(request.shortcut_target_stable_id());
  const bool lookup_parents = request.parent_size() == 0 && request.parents_to_add_size() == 0 &&
                              request.parents_to_remove_size() == 0;
  const bool lookup_workspaces =
      request.workspace_to_add_size() == 0 && request.workspace_to_remove_size() == 0;
  for (const auto* list : {&request.parent_stable_id(), &request.parent_stable_ids_to_add(),
                           &request.parent_stable_ids_to_remove(),
                           &request.workspace_to_add_stable_id(),
                           &request.workspace_to_remove_stable_id()}) {
    lookup.insert(lookup.end(), list->begin(), list->end());
  }
  absl::flat_hash_map<int64_t, std::string> map;
  status = CallSync(&LocalStore::GetItemIds, local_store_, context, &map, std::move(lookup));
  if (status != plenko::ds::SUCCESS) return status;

  if (request.has_id() && lookup_id) request.set_id(MappedId(request.stable_id(), map));
  if (request.has_source_id() && lookup_source) {
    request.set_source_id(MappedId(request.source_stable_id(), map));
  }
  if (lookup_target) {
    request.set_shortcut_target_id(MappedId(request.shortcut_target_stable_id(), map));
  }
  const auto ids_from_stable_ids = [&map](bool rebuild, const auto& stable_ids, auto* ids) {
    if (rebuild) {
      RebuildIds(stable_ids, map, ids);
    } else {
      RefreshIds(stable_ids, map, ids);
    }
  };
  ids_from_stable_ids(lookup_parents, request.parent_stable_id(), request.mutable_parent());
  ids_from_stable_ids(lookup_parents, request.parent_stable_ids_to_add(),
                      request.mutable_parents_to_add());
  ids_from_stable_ids(lookup_parents, request.parent_stable_ids_to_remove(),
                      request.mutable_parents_to_remove());
  ids_from_stable_ids(lookup_workspaces, request.workspace_to_add_stable_id(),
                      request.mutable_workspace_to_add());
  ids_from_stable_ids(lookup_workspaces, request.workspace_to_remove_stable_id(),
                      request.mutable_workspace_to_remove());
  return plenko::ds::SUCCESS;
}

Status CommitFlow::ProcessRequest(ExecutionContext* context) {
  local_operation_.Clear();
  local_operation_.set_user_requested(true);
  if (request_->has_request_descriptor()) {
    *local_operation_.mutable_request_descriptor() = request_->request_descriptor();
  }
  const MutateItemRequest::Type type = request_->type();
  if (type == MutateItemRequest::CREATE_ITEM) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, !request_->has_id(), kCheckCreateHasNoId);
    return ProcessCreateRequest(context);
  }
  const int64_t key =
      type == MutateItemRequest::COPY_ITEM ? request_->source_stable_id() : request_->stable_id();
  if (key < 1) {
    OMBREL_LOG(ERROR) << "Missing stable id on request.";
    return plenko::ds::MISSING_STABLE_ID;
  }
  std::unique_ptr<Item> item;
  const Status loaded = LoadItemByStableId(key, local_store_, context, &item);
  if (loaded == plenko::ds::UNAVAILABLE_RESOURCE && IsLocalPropertyOnlyUpdate(*request_) &&
      options_.schema_group() != options::FS) {
    // Local-only properties may be recorded ahead of the item itself (outside the file system's
    // store, which always holds the items it shows).
    item_missing_from_local_store_ = true;
    Item bare;
    if (request_->has_id()) bare.set_id(request_->id());
    bare.set_stable_id(key);
    return ProcessUpdateRequest(std::move(bare), context);
  }
  if (loaded != plenko::ds::SUCCESS) return loaded;
  switch (type) {
    case MutateItemRequest::COPY_ITEM:
      return ProcessCopyRequest(*item, context);
    case MutateItemRequest::DELETE_ITEM:
      return ProcessDeleteRequest(*item, context);
    case MutateItemRequest::UPDATE_ITEM:
      return ProcessUpdateRequest(*item, context);
    default:
      return plenko::ds::COMMIT_FLOW_ERROR;
  }
}

Status CommitFlow::ProcessCopyRequest(const Item& source, ExecutionContext* context) {
  int64_t counter = 0;
  Status status = CallSync(&LocalStore::IncrementLocalCounterByDelta, local_store_, context,
                           &counter, int64_t{1});
  if (status != plenko::ds::SUCCESS) return status;
  bool in_team_plenko = false;
  if (request_->parent_stable_id_size() == 1) {
    std::unique_ptr<Item> parent;
    status = LoadItemByStableId(request_->parent_stable_id(0), local_store_, context, &parent);
    if (status != plenko::ds::SUCCESS) return status;
    in_team_plenko = parent->has_team_plenko_stable_id();
  }
  request_->set_mime_type(source.mime_type());
  if (!request_->has_title()) request_->set_title(source.title());

  const std::string new_id = absl::StrCat(kLocalIdPrefix, counter);
  Item copy;
  if (!OMBREL_CHECK_WITH_CODE(
          metrics_delegate_, ItemFromMutateItemRequest(*request_, new_id, in_team_plenko, &copy),
          kCheckCopyItemBuilt)) {
    return plenko::ds::COMMIT_FLOW_ERROR;
  }
  copy.set_stable_id(counter);
  if (copy.mime_type() == kShortcutMimeType && source.has_shortcut_details()) {
    const plenko::ds::ShortcutDetails& from = source.shortcut_details();
    plenko::ds::ShortcutDetails* to = copy.mutable_shortcut_details();
    if (from.has_target_id()) to->set_target_id(from.target_id());
    if (from.has_target_mime_type()) to->set_target_mime_type(from.target_mime_type());
    if (from.has_target_lookup_status()) to->set_target_lookup_status(from.target_lookup_status());
  }
  *local_operation_.mutable_final_item() = std::move(copy);
  local_operation_.set_source_item_id(request_->source_id());
  local_operation_.set_source_stable_id(request_->source_stable_id());
  local_operation_.set_item_id(new_id);
  local_operation_.set_stable_id(counter);
  status = MergeStableIdsIntoItem(local_operation_.mutable_final_item(), local_store_, context);
  if (status != plenko::ds::SUCCESS) return status;

  std::unique_ptr<Item> stored;
  status = PersistItemSync(local_operation_.final_item(),
                           LocalOperationPersistOptions(), "ProcessCopyRequest",
                           local_store_, context, &stored);
  if (status != plenko::ds::SUCCESS) return status;
  status = CallSync0(&LocalStore::MarkStableIdAsLocal, local_store_, context, counter, true);
  if (status != plenko::ds::SUCCESS) return status;
  return OnItemPersistedToStorage(stored.get(), commit_options_, context);
}

Status CommitFlow::ProcessDeleteRequest(const Item& item, ExecutionContext* context) {
  if (item.capabilities().has_can_delete() && !item.capabilities().can_delete()) {
    return plenko::ds::PERMISSION_DENIED;
  }
  local_operation_.set_item_id(item.id());
  local_operation_.set_stable_id(item.stable_id());
  *local_operation_.mutable_initial_item() = item;

  auto request = std::make_unique<MutateItemRequest>(*request_);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                         request_->type() == MutateItemRequest::DELETE_ITEM,
                         kCheckDeleteRequestType);
  request->set_type(MutateItemRequest::DELETE_ITEM);
  request->set_store_tombstone(true);
  const bool shared_root = item.has_stable_id()
                               ? item.stable_id() == item.team_plenko_stable_id()
                               : item.id() == item.team_plenko_id();
  if (shared_root) request->set_is_team_plenko(true);
  std::vector<std::unique_ptr<MutateItemRequest>> requests;
  requests.push_back(std::move(request));
  LocalStore::DeleteOptions delete_options;
  delete_options.send_notifications = true;
  Status status = CallSync0(&LocalStore::DeleteItems, local_store_, context, std::move(requests),
                           delete_options);
  if (status != plenko::ds::SUCCESS) return status;

  status = UpdateModificationTime(ParentStableIdSet(item), local_store_, context);
  if (status == plenko::ds::INTERRUPTED) return status;
  // The delete stands even when its folders keep their old modification date.
  if (status != plenko::ds::SUCCESS) LogParentTimeFailure(status);
  return OnItemPersistedToStorage(nullptr, commit_options_, context);
}

Status CommitFlow::OnItemPersistedToStorage(const Item* item, CommitOptions options,
                                            ExecutionContext* context) {
  if (item != nullptr) {
    *local_operation_.mutable_final_item() = *item;
    const Status guarded = GuardContentEntry(*item);
    if (guarded != plenko::ds::SUCCESS) return guarded;
  }
  const bool initial_do_not_upload =
      local_operation_.has_initial_item() && IsDoNotUpload(local_operation_.initial_item());
  const bool final_do_not_upload = item != nullptr && IsDoNotUpload(*item);
  if (final_do_not_upload || (item == nullptr && initial_do_not_upload) ||
      IsLocalPropertyOnlyUpdate(*request_)) {
    return CommitLocalOnlyChange(item);
  }

  Status status = MergeResourceKeysIntoOperation(context);
  if (status != plenko::ds::SUCCESS) return status;

  bool deleted_item_from_operation_queue = false;
  status = InsertLocalOperation(options.merge_options, local_operation_, operation_queue_,
                                content_cache_, transaction_helper_, metrics_delegate_,
                                &deleted_item_from_operation_queue);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, !deleted_item_from_operation_queue,
                           kCheckNotDeletedFromQueueOnFailure);
    OMBREL_LOG(ERROR) << "Could not merge local operation into operation queue: "
                      << "Status::" << plenko::ds::Status_Name(status);
    return status;
  }
  if (deleted_item_from_operation_queue) {
    // Only an update that trashes its item cancels its queue; without the item there is nothing
    // to mark for deletion, so the commit fails instead of reading it.
    if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, item != nullptr, kCheckCollapsedItemPresent)) {
      return plenko::ds::COMMIT_FLOW_ERROR;
    }
    status = ProcessItemDeletedFromOperationQueue(*item, delegate_, local_store_, context);
    if (status != plenko::ds::SUCCESS) return status;
    response_->Clear();
    response_->set_status(plenko::ds::SUCCESS);
    response_->set_item_id(item->id());
    response_->set_stable_id(item->stable_id());
    *response_->mutable_item() = *item;
    return plenko::ds::SUCCESS;
  }
  if (item != nullptr && delegate_ != nullptr) return AnswerFromDelegate(*item, context);
  AnswerWithOperation();
  return plenko::ds::SUCCESS;
}

Status CommitFlow::GuardContentEntry(const Item& item) {
  const int64_t content_id = GetContentCacheId(item);
  if (content_id < 1) return plenko::ds::SUCCESS;
  ContentCache* cache = content_cache_;
  if (request_->has_trashed() && request_->trashed()) {
    transaction_helper_->AddOnCommit([cache, content_id] { cache->UnlockEntry(content_id); });
    return plenko::ds::SUCCESS;
  }
  if (!IsDoNotUpload(item)) return plenko::ds::SUCCESS;
  // Content that is never uploaded has no other copy: it must not be evicted.
  const Status locked = cache->LockEntry(content_id);
  if (locked != plenko::ds::SUCCESS) return locked;
  transaction_helper_->AddOnRollback([cache, content_id] { cache->UnlockEntry(content_id); });
  return plenko::ds::SUCCESS;
}

Status CommitFlow::CommitLocalOnlyChange(const Item* item) {
  if (request_->type() == MutateItemRequest::UPDATE_ITEM && item != nullptr) {
    ApplyDatesToQueuedCreates(*item);
  }
  if (item != nullptr) {
    MaybeSetLastWriteTimeOnContentContext(*item, transaction_helper_, content_context_cache_);
  }
  response_->Clear();
  response_->set_status(plenko::ds::SUCCESS);
  response_->set_item_id(local_operation_.item_id());
  response_->set_stable_id(local_operation_.stable_id());
  const bool delete_of_do_not_upload = item == nullptr;
  if (delete_of_do_not_upload) return plenko::ds::SUCCESS;
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, local_operation_.has_final_item(),
                              kCheckLocalChangeHasFinalItem)) {
    return plenko::ds::SUCCESS;
  }
  Item bare;
  bare.set_id(local_operation_.item_id());
  bare.set_stable_id(local_operation_.final_item().stable_id());
  if (!ItemsEqual(local_operation_.final_item(), bare)) {
    *response_->mutable_item() = std::move(*local_operation_.mutable_final_item());
  }
  return plenko::ds::SUCCESS;
}

void CommitFlow::ApplyDatesToQueuedCreates(const Item& final_item) {
  const plenko::ds::LocalOnlyProperty* created =
      FindLocalOnlyProperty(kCommitCreationTimeProperty, final_item);
  const plenko::ds::LocalOnlyProperty* modified =
      FindLocalOnlyProperty(kLocalContentModifiedDateProperty, final_item);
  if (created == nullptr && modified == nullptr) return;
  for (OperationQueueIterator it :
       operation_queue_->GetOperationsForStableId(final_item.stable_id())) {
    if (it->state() != Operation::QUEUED ||
        GetOperationType(*it) != METADATA_CREATE_OR_COPY || !it->has_final_item()) {
      continue;
    }
    Operation delta;
    Item* dated = delta.mutable_final_item();
    *dated = it->final_item();
    if (created != nullptr && created->int64_value() != kPlaceholderCreationMillis) {
      dated->set_create_date_millis(created->int64_value());
    }
    if (modified != nullptr) dated->set_modified_date_millis(modified->int64_value());
    const Status applied = operation_queue_->ApplyDelta(it, &delta);
    if (applied != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Could not date queued create: Status::"
                        << plenko::ds::Status_Name(applied);
    }
  }
}

Status CommitFlow::MergeResourceKeysIntoOperation(ExecutionContext* context) {
  absl::flat_hash_map<std::string, std::string> keys;
  absl::flat_hash_set<int64_t> related;
  for (const Item* item : {local_operation_.has_initial_item() ? &local_operation_.initial_item()
                                                               : nullptr,
                           local_operation_.has_final_item() ? &local_operation_.final_item()
                                                             : nullptr}) {
    if (item == nullptr) continue;
    if (IsCloudId(item->id()) && item->has_resource_key()) keys[item->id()] = item->resource_key();
    related.insert(item->parent_stable_id().begin(), item->parent_stable_id().end());
    if (item->has_single_parent_stable_id()) related.insert(item->single_parent_stable_id());
  }
  if (local_operation_.has_source_stable_id()) related.insert(local_operation_.source_stable_id());

  // An item that is gone adds no key; any other failed load ends the merge.
  Status load = plenko::ds::SUCCESS;
  for (int64_t stable_id : related) {
    std::unique_ptr<Item> loaded;
    const Status status = LoadItemByStableId(stable_id, local_store_, context, &loaded);
    if (status == plenko::ds::UNAVAILABLE_RESOURCE) continue;
    if (status != plenko::ds::SUCCESS) {
      load = status;
      break;
    }
    if (IsCloudId(loaded->id()) && loaded->has_resource_key()) {
      keys[loaded->id()] = loaded->resource_key();
    }
  }
  for (const auto& record : request_->authorized_item_id()) {
    if (record.id().empty()) {
      OMBREL_LOG(ERROR) << "Provided authorized item ID is missing item ID";
    } else if (!IsCloudId(record.id())) {
      OMBREL_LOG(ERROR) << "Provided authorized item ID has a local item ID";
    } else if (record.resource_key().empty()) {
      OMBREL_LOG(ERROR) << "Provided authorized item ID is missing resource key";
    } else {
      keys[record.id()] = record.resource_key();
    }
  }
  for (const auto& [id, resource_key] : keys) {
    auto* record = local_operation_.add_authorized_item_id();
    record->set_id(id);
    record->set_resource_key(resource_key);
  }
  if (load != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Could not merge resource keys into local operation";
  }
  return load;
}

Status CommitFlow::AnswerFromDelegate(const Item& item, ExecutionContext* context) {
  CommitFlowDelegate::Result result;
  Status status = delegate_->OnOperationQueued(item, *request_, operation_queue_,
                                               transaction_helper_, &result, context);
  if (status != plenko::ds::SUCCESS) return status;
  if (!result.handled) {
    AnswerWithOperation();
    return plenko::ds::SUCCESS;
  }
  if (result.stable_id_to_delete > 0) {
    status = DeleteObsoleteItem(result.stable_id_to_delete, context);
    if (status != plenko::ds::SUCCESS) return status;
  }
  // A handled commit answers with one of the delegate's changes; with none there is no answer.
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, !result.item_changes.empty(),
                              kCheckHandledHasChanges)) {
    return plenko::ds::COMMIT_FLOW_ERROR;
  }
  const plenko::ds::ItemChange* chosen = result.item_changes.front().get();
  for (const auto& change : result.item_changes) {
    if (!change->has_item() || !change->item().trashed()) {
      chosen = change.get();
      break;
    }
  }
  response_->Clear();
  response_->set_status(plenko::ds::SUCCESS);
  response_->set_item_id(chosen->item_id());
  response_->set_stable_id(chosen->stable_id());
  if (chosen->has_item()) *response_->mutable_item() = chosen->item();
  if (chosen->has_swapped_stable_id_one()) {
    response_->set_swapped_stable_id_one(chosen->swapped_stable_id_one());
  }
  if (chosen->has_swapped_stable_id_two()) {
    response_->set_swapped_stable_id_two(chosen->swapped_stable_id_two());
  }
  if (notification_helper_ != nullptr) {
    notification_helper_->AddChanges(std::move(result.item_changes));
  }
  return plenko::ds::SUCCESS;
}

Status CommitFlow::DeleteObsoleteItem(int64_t stable_id, ExecutionContext* context) {
  std::unique_ptr<Item> obsolete;
  const Status status = LoadItemByStableId(stable_id, local_store_, context, &obsolete);
  if (status != plenko::ds::SUCCESS) return status;
  return ProcessItemDeletedFromOperationQueue(*obsolete, delegate_, local_store_, context);
}

void CommitFlow::AnswerWithOperation() {
  response_->Clear();
  response_->set_status(plenko::ds::SUCCESS);
  response_->set_item_id(local_operation_.item_id());
  response_->set_stable_id(local_operation_.stable_id());
  if (local_operation_.has_final_item()) {
    *response_->mutable_item() = local_operation_.final_item();
  }
}

}  // namespace commit_flow_internal

Status RunCommitFlow(const options::InitializeOptions& options,
                     std::unique_ptr<MutateItemRequest> request,
                     TransactionHelper* transaction_helper, MetricsDelegate* metrics_delegate,
                     ActivityDelegate* activity_delegate, NotificationHelper* notification_helper,
                     CommitOptions commit_options, UploadTracker* upload_tracker,
                     LocalStore* local_store, Platform* platform, ContentCache* content_cache,
                     ContentContextCache* content_context_cache, CommitFlowDelegate* delegate,
                     OperationQueue* operation_queue, plenko::ds::MutateItemResponse* response,
                     ExecutionContext* context) {
  if (metrics_delegate != nullptr) {
    metrics_delegate->NoteLocation(Location{"RunCommitFlow", commit_flow_internal::kCommitFlowFile, 0});
  }
  commit_flow_internal::CommitFlow flow(options, commit_options, transaction_helper, metrics_delegate,
                  activity_delegate, notification_helper, upload_tracker, local_store, platform,
                  content_cache, content_context_cache, delegate, operation_queue,
                  std::move(request), response);
  return flow.Run(context);
}

Status UpdateModificationTime(const absl::flat_hash_set<int64_t>& stable_ids,
                              LocalStore* local_store, ExecutionContext* context) {
  if (stable_ids.empty()) return plenko::ds::SUCCESS;
  const int64_t now = absl::ToUnixMillis(absl::Now());
  LocalStore::UpdateItemLocalPropertiesOptions options;
  options.send_notifications = true;
  for (int64_t stable_id : stable_ids) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE_ITEM);
    request.set_stable_id(stable_id);
    plenko::ds::LocalOnlyProperty* property = request.add_property_to_set();
    property->set_key(commit_flow_internal::kLocalContentModifiedDateProperty);
    property->set_int64_value(now);
    const Status status = local_store->UpdateItemLocalPropertiesSync(
        Location{"UpdateModificationTime", commit_flow_internal::kCommitFlowFile, 0}, request, options, context);
    if (status != plenko::ds::SUCCESS && status != plenko::ds::UNAVAILABLE_RESOURCE) {
      return status;
    }
  }
  return plenko::ds::SUCCESS;
}

Status MergeStableIdsIntoItem(Item* item, LocalStore* local_store, ExecutionContext* context) {
  std::vector<std::string> ids(item->parent().begin(), item->parent().end());
  const bool has_target =
      item->has_shortcut_details() && item->shortcut_details().has_target_id();
  if (has_target) ids.push_back(item->shortcut_details().target_id());
  ids.insert(ids.end(), item->workspace_id().begin(), item->workspace_id().end());
  const size_t wanted = ids.size();
  std::vector<int64_t> stable_ids;
  const Status status =
      CallSync(&LocalStore::MergeStableIds, local_store, context, &stable_ids, std::move(ids));
  if (status != plenko::ds::SUCCESS) return status;
  if (stable_ids.size() != wanted) return plenko::ds::COMMIT_FLOW_ERROR;
  size_t next = 0;
  item->clear_parent_stable_id();
  AppendStableIds(item->parent_size(), stable_ids, &next, item->mutable_parent_stable_id());
  if (has_target) item->mutable_shortcut_details()->set_target_stable_id(stable_ids[next++]);
  item->clear_workspace_stable_id();
  AppendStableIds(item->workspace_id_size(), stable_ids, &next,
                  item->mutable_workspace_stable_id());
  return plenko::ds::SUCCESS;
}

Status InsertLocalOperation(MergeOperationOptions options, const Operation& new_operation,
                            OperationQueue* operation_queue, ContentCache* content_cache,
                            TransactionHelper* transaction_helper,
                            MetricsDelegate* metrics_delegate,
                            bool* deleted_item_from_operation_queue) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate, new_operation.has_stable_id(),
                         kCheckOperationHasStableId);
  const bool is_create = GetOperationType(new_operation) == METADATA_CREATE_OR_COPY;
  for (OperationQueueIterator it :
       operation_queue->GetOperationsForStableId(new_operation.stable_id())) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate, it->stable_id() == new_operation.stable_id(),
                           kCheckQueuedStableIdMatches);
    if (GetOperationType(*it) == METADATA_DELETE) {
      OMBREL_LOG(ERROR) << "Cannot mutate an item that has been deleted";
      return plenko::ds::COMMIT_OPERATION_VALIDATION_ERROR;
    }
    if (is_create) {
      OMBREL_LOG(ERROR) << "Cannot create an item twice";
      return plenko::ds::COMMIT_OPERATION_VALIDATION_ERROR;
    }
  }
  Operation queued = new_operation;
  StripItemIdsFromOperation(&queued);
  return AppendOrMergeOperation(options, &queued, operation_queue, content_cache,
                                transaction_helper, metrics_delegate,
                                deleted_item_from_operation_queue);
}

Status ProcessItemDeletedFromOperationQueue(Item item, CommitFlowDelegate* delegate,
                                            LocalStore* local_store, ExecutionContext* context) {
  if (delegate != nullptr) delegate->OnItemDeletedFromOperationQueue(item.stable_id(), local_store);
  SetBoolLocalOnlyProperty("delete-item-on-startup", true, &item);
  SetBoolLocalOnlyProperty("do-not-upload", true, &item);
  item.set_trashed(true);
  std::unique_ptr<Item> stored;
  return commit_flow_internal::PersistItemSync(
      item, commit_flow_internal::LocalOperationPersistOptions(),
      "ProcessItemDeletedFromOperationQueue", local_store, context, &stored);
}

void MaybeSetLastWriteTimeOnContentContext(const Item& item,
                                           TransactionHelper* transaction_helper,
                                           ContentContextCache* content_context_cache) {
  const plenko::ds::LocalOnlyProperty* modified =
      FindLocalOnlyProperty(commit_flow_internal::kLocalContentModifiedDateProperty, item);
  if (modified == nullptr || content_context_cache == nullptr) return;
  const int64_t stable_id = item.stable_id();
  const absl::Time when = absl::FromUnixMillis(modified->int64_value());
  transaction_helper->AddOnCommit([content_context_cache, stable_id, when] {
    std::shared_ptr<ContentContextImpl> open = content_context_cache->Find(stable_id);
    if (open != nullptr) open->last_write_time = when;
  });
}

}  // namespace sync
}  // namespace ombrel

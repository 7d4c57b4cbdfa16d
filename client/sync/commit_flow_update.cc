// The update path of the commit flow: renames, moves, trashing, flags and local-only properties
// of a stored item. The request is checked, offered to the file-dance delegate, merged into a copy
// of the item, the do-not-upload bit and shared-store membership are made consistent with the new
// place, and the copy is stored for the common tail to queue the update.

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "client/base/execution_context.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"
#include "client/sync/commit_flow_delegate.h"
#include "client/sync/commit_flow_internal.h"
#include "client/sync/do_not_upload.h"
#include "client/sync/mutation_util.h"
#include "client/sync/notification_helper.h"
#include "client/sync/update_request_checks.h"

namespace ombrel {
namespace sync {
namespace commit_flow_internal {

using plenko::ds::Item;
using plenko::ds::Status;

namespace {

constexpr char kUpdateModifiedDateProperty[] = "modified-date";
constexpr char kUnsubscribedByClientProperty[] = "unsubscribed-by-client";
// The merge codes the request-into-item merge hands to the metrics delegate for a commit and for
// a revert.
constexpr int32_t kCommitItemMergeSource = 2;
constexpr int32_t kRevertItemMergeSource = 5;

std::set<int64_t> OrderedParentStableIds(const Item& item) {
  return std::set<int64_t>(item.parent_stable_id().begin(), item.parent_stable_id().end());
}

bool NamesDoNotUpload(const MutateItemRequest& request) {
  for (const plenko::ds::LocalOnlyProperty& property : request.property_to_set()) {
    if (property.key() == kDoNotUploadProperty) return true;
  }
  for (const std::string& key : request.property_to_remove()) {
    if (key == kDoNotUploadProperty) return true;
  }
  return false;
}

}  // namespace

Status CommitFlow::ProcessUpdateRequest(Item item, ExecutionContext* context) {
  Status status = CheckUpdateRequest(item, options_, commit_options_, *request_,
                                     metrics_delegate_, local_store_, context);
  if (status != plenko::ds::SUCCESS) return status;
  status = RunUpdatingHook(&item, context);
  if (status != plenko::ds::SUCCESS) return status;
  MaybeProcessCancelUploadRequest();

  Item updated = item;
  ParentMergeOptions merge;
  merge.keep_parent_count = options_.trim_parents_during_commit();
  merge.source = commit_options_.from_revert_flow ? kRevertItemMergeSource : kCommitItemMergeSource;
  if (!ApplyMutateRequestToItem(*request_, merge, metrics_delegate_, &updated)) {
    OMBREL_LOG(ERROR) << "Could not merge mutate request into item";
    return plenko::ds::COMMIT_FLOW_ERROR;
  }
  // An item the user unsubscribed from and that no folder holds any more is gone for this client.
  if (updated.parent_size() == 0 && updated.has_subscribed() && !updated.subscribed()) {
    updated.set_is_tombstone(true);
  }
  const std::set<int64_t> old_parents = OrderedParentStableIds(item);
  const std::set<int64_t> new_parents = OrderedParentStableIds(updated);
  const bool moved = old_parents != new_parents;
  SetInt64LocalOnlyProperty(kUpdateModifiedDateProperty, absl::ToUnixMillis(absl::Now()),
                            &updated);
  local_operation_.set_item_id(item.id());
  local_operation_.set_stable_id(item.stable_id());
  *local_operation_.mutable_initial_item() = item;
  *local_operation_.mutable_final_item() = std::move(updated);
  if (request_->has_shared_root_stable_id()) {
    local_operation_.set_shared_root_stable_id(request_->shared_root_stable_id());
  }
  if (request_->has_confirmed()) local_operation_.set_confirmed(request_->confirmed());

  MergeOperationOptions merge_options = commit_options_.merge_options;
  const bool title_or_place_changed = request_->has_title() || moved;
  const bool handles_bit =
      (options_.compute_do_not_upload_automatically() && title_or_place_changed) ||
      NamesDoNotUpload(*request_);
  if (handles_bit && (options_.enable_do_not_upload_folders() ||
                      local_operation_.final_item().mime_type() != kFolderMimeType)) {
    status = MaybeUpdateDoNotUpload(item, &merge_options, context);
    if (status != plenko::ds::SUCCESS) return status;
  }
  Item* final_item = local_operation_.mutable_final_item();
  if (moved) {
    status = UpdateMoveOperation(item, final_item, context);
    if (status != plenko::ds::SUCCESS) return status;
  }
  status = MergeStableIdsIntoItem(final_item, local_store_, context);
  if (status != plenko::ds::SUCCESS) return status;
  if (request_->update_last_viewed_by_me_date_millis()) {
    local_operation_.set_update_last_viewed_by_me_date_millis(true);
    UpdateViewedByMeDates(absl::Now(), final_item);
  }

  std::unique_ptr<Item> stored;
  status = PersistUpdatedItem(context, &stored);
  if (status != plenko::ds::SUCCESS) return status;
  if (!IsLocalPropertyOnlyUpdate(*request_)) {
    absl::flat_hash_set<int64_t> parents(old_parents.begin(), old_parents.end());
    parents.insert(new_parents.begin(), new_parents.end());
    status = UpdateModificationTime(parents, local_store_, context);
    if (status == plenko::ds::INTERRUPTED) return status;
    // The update stands even when its folders keep their old modification date.
    if (status != plenko::ds::SUCCESS) LogParentTimeFailure(status);
  }
  CommitOptions options = commit_options_;
  options.merge_options = merge_options;
  return OnItemPersistedToStorage(stored.get(), options, context);
}

Status CommitFlow::RunUpdatingHook(Item* item, ExecutionContext* context) {
  if (delegate_ == nullptr) return plenko::ds::SUCCESS;
  CommitFlowDelegate::UpdateResult result;
  Status status = delegate_->OnItemUpdating(*item, *request_, operation_queue_,
                                            transaction_helper_, &result, context);
  if (status != plenko::ds::SUCCESS) return status;
  // A save dance may widen a move into every folder of the original.
  if (result.rewritten_request != nullptr) *request_ = std::move(*result.rewritten_request);
  if (!result.handled) return plenko::ds::SUCCESS;
  if (notification_helper_ != nullptr) {
    notification_helper_->AddChanges(std::move(result.item_changes));
  }
  if (result.stable_id_to_delete > 0) {
    status = DeleteObsoleteItem(result.stable_id_to_delete, context);
    if (status != plenko::ds::SUCCESS) return status;
  }
  if (result.redirect_stable_id < 1) return plenko::ds::SUCCESS;
  // The rest of the update applies to the item the delegate names.
  std::unique_ptr<Item> redirected;
  status = LoadItemByStableId(result.redirect_stable_id, local_store_, context, &redirected);
  if (status != plenko::ds::SUCCESS) return status;
  request_->set_stable_id(result.redirect_stable_id);
  request_->set_id(redirected->id());
  *item = std::move(*redirected);
  return plenko::ds::SUCCESS;
}

Status CommitFlow::MaybeUpdateDoNotUpload(const Item& item, MergeOperationOptions* merge_options,
                                          ExecutionContext* context) {
  const bool was_do_not_upload = IsDoNotUpload(item);
  // Releasing a folder queues its children's creates behind it; its own update must still merge
  // into its create.
  if (was_do_not_upload) merge_options->allow_merge_with_child_successors = true;
  DoNotUploadServices services;
  services.options = &options_;
  services.platform = platform_;
  services.local_store = local_store_;
  services.content_cache = content_cache_;
  services.transaction_helper = transaction_helper_;
  services.operation_queue = operation_queue_;
  services.metrics_delegate = metrics_delegate_;
  services.upload_tracker = upload_tracker_;
  return UpdateDoNotUploadBit(services, was_do_not_upload, request_.get(), &local_operation_,
                              context);
}

Status CommitFlow::UpdateMoveOperation(const Item& item, Item* updated,
                                       ExecutionContext* context) {
  // The new place decides the shared store; a single new parent inside one brings the item in.
  updated->clear_team_plenko_id();
  updated->clear_team_plenko_stable_id();
  if (updated->parent_stable_id_size() == 1) {
    const int64_t parent_stable_id = updated->parent_stable_id(0);
    std::unique_ptr<Item> parent;
    const Status status = LoadItemByStableId(parent_stable_id, local_store_, context, &parent);
    if (status != plenko::ds::SUCCESS && status != plenko::ds::UNAVAILABLE_RESOURCE) {
      OMBREL_LOG(INFO) << "Failed to get new parent info stable_id=" << parent_stable_id
                       << ", Status=" << "Status::" << plenko::ds::Status_Name(status);
      return status;
    }
    if (status == plenko::ds::SUCCESS && parent->has_team_plenko_id()) {
      updated->set_team_plenko_id(parent->team_plenko_id());
      updated->set_team_plenko_stable_id(parent->team_plenko_stable_id());
    }
  }
  if (updated->has_team_plenko_stable_id()) {
    updated->set_owned_by_me(false);
  } else if (item.has_team_plenko_stable_id()) {
    updated->set_owned_by_me(true);
  }
  return plenko::ds::SUCCESS;
}

Status CommitFlow::PersistUpdatedItem(ExecutionContext* context, std::unique_ptr<Item>* stored) {
  Item item = local_operation_.final_item();
  const bool local_only = IsLocalPropertyOnlyUpdate(*request_);
  LocalStore::PersistOptions options = LocalOperationPersistOptions();
  // An unchanged item keeps its local title and a renamed one gets a new one, computed from the
  // title; with unique file names the user's name itself is the local title, and the cloud gets
  // the platform's form of it.
  if (options_.file_name_uniqueness() && request_->has_title()) {
    SetStringLocalOnlyProperty(kLocalTitleProperty, item.title(), &item);
    item.set_title(platform_->delegate->GetCloudTitle(item));
    options.generate_local_title = false;
  }
  if (request_->has_subscribed()) {
    if (request_->subscribed()) {
      ClearLocalOnlyProperty(kUnsubscribedByClientProperty, &item);
    } else {
      SetBoolLocalOnlyProperty(kUnsubscribedByClientProperty, true, &item);
    }
  }
  options.result_of_local_operation = local_only;
  // Properties kept ahead of a missing item announce nothing: there is no item to show.
  options.send_notifications = !item_missing_from_local_store_;
  if (request_->has_unpin_ancestors()) options.unpin_ancestors = request_->unpin_ancestors();
  return PersistItemSync(item, options, "ProcessUpdateRequest", local_store_, context, stored);
}

}  // namespace commit_flow_internal
}  // namespace sync
}  // namespace ombrel

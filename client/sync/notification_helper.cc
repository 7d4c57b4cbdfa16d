#include "client/sync/notification_helper.h"

#include <utility>

#include "absl/container/flat_hash_map.h"

namespace ombrel {
namespace sync {

using plenko::ds::ItemChange;

bool NotificationHelper::IsLocal(bool has_stable_id, int64_t stable_id) const {
  if (!stable_id_filter_.has_value()) return true;
  return has_stable_id && stable_id_filter_->contains(stable_id);
}

void NotificationHelper::AddChange(std::unique_ptr<ItemChange> change) {
  if (change == nullptr) return;
  if (IsLocal(change->has_stable_id(), change->stable_id())) {
    change->set_result_of_local_operation(true);
  }
  changes_.push_back(std::move(change));
}

void NotificationHelper::AddChanges(std::vector<std::unique_ptr<ItemChange>> changes) {
  for (auto& change : changes) AddChange(std::move(change));
}

void NotificationHelper::AddWorkspaceChanges(
    std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> changes) {
  for (auto& change : changes) {
    if (change == nullptr) continue;
    if (IsLocal(change->has_workspace_stable_id(), change->workspace_stable_id())) {
      change->set_result_of_local_operation(true);
    }
    workspace_changes_.push_back(std::move(change));
  }
}

void NotificationHelper::SendNotifications() {
  std::vector<std::unique_ptr<ItemChange>> changes;
  changes.swap(changes_);
  std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> workspace_changes;
  workspace_changes.swap(workspace_changes_);
  if (muted_ || target_ == nullptr) return;
  if (!changes.empty()) {
    auto response = std::make_unique<plenko::ds::ListChangesResponse>();
    response->set_status(plenko::ds::SUCCESS);
    for (auto& change : MergeChangesByStableId(std::move(changes))) {
      response->mutable_item_change()->AddAllocated(change.release());
    }
    target_->OnItemChanges(std::move(response));
  }
  if (!workspace_changes.empty()) target_->OnWorkspaceChanges(std::move(workspace_changes));
}

std::vector<std::unique_ptr<ItemChange>> MergeChangesByStableId(
    std::vector<std::unique_ptr<ItemChange>> changes) {
  std::vector<std::unique_ptr<ItemChange>> merged;
  merged.reserve(changes.size());
  absl::flat_hash_map<int64_t, size_t> index_by_stable_id;
  for (auto& change : changes) {
    if (change == nullptr) continue;
    if (!change->has_stable_id() || change->stable_id() == 0) {
      merged.push_back(std::move(change));
      continue;
    }
    auto [it, inserted] = index_by_stable_id.emplace(change->stable_id(), merged.size());
    if (inserted) {
      merged.push_back(std::move(change));
      continue;
    }
    std::unique_ptr<ItemChange>& first = merged[it->second];
    const bool all_local =
        first->result_of_local_operation() && change->result_of_local_operation();
    std::unique_ptr<plenko::ds::Item> old_item;
    if (first->has_old_item()) old_item.reset(first->release_old_item());
    first = std::move(change);
    if (old_item != nullptr) {
      first->set_allocated_old_item(old_item.release());
    } else {
      first->clear_old_item();
    }
    if (all_local) {
      first->set_result_of_local_operation(true);
    } else {
      first->clear_result_of_local_operation();
    }
  }
  return merged;
}

}  // namespace sync
}  // namespace ombrel

#include "client/sync/notification_helper.h"

#include <algorithm>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/match.h"
#include "client/common/item_util.h"

namespace ombrel {
namespace sync {

using plenko::ds::ItemChange;

namespace {

// Swap records and local-property records describe one step each; folding would lose it.
bool FoldsWithOthers(const ItemChange& change) {
  if (!change.has_stable_id() || change.stable_id() == 0) return false;
  if (change.has_swapped_stable_id_one() || change.has_swapped_stable_id_two()) return false;
  return change.local_property_change_size() == 0;
}

// `later` replaces `earlier`: it keeps the earlier record's old item and the local ids that
// observers learned from it.
void TakeOverIdentity(ItemChange* earlier, ItemChange* later) {
  if (absl::StartsWith(earlier->item_id(), kLocalIdPrefix)) {
    later->set_item_id(earlier->item_id());
  }
  if (absl::StartsWith(earlier->team_plenko_id(), kLocalIdPrefix)) {
    later->set_team_plenko_id(earlier->team_plenko_id());
  }
  const bool all_local = earlier->result_of_local_operation() && later->result_of_local_operation();
  if (earlier->has_old_item()) {
    later->set_allocated_old_item(earlier->release_old_item());
  } else {
    later->clear_old_item();
  }
  if (all_local) {
    later->set_result_of_local_operation(true);
  } else {
    later->clear_result_of_local_operation();
  }
}

}  // namespace

bool NotificationHelper::IsLocal(bool has_stable_id, int64_t stable_id) const {
  if (kind_ == kLocalMutation) return true;
  return has_stable_id && local_operation_stable_ids_.contains(stable_id);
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

void NotificationHelper::AddWorkspaceChange(std::unique_ptr<plenko::ds::WorkspaceChange> change) {
  if (change == nullptr) return;
  if (IsLocal(change->has_workspace_stable_id(), change->workspace_stable_id())) {
    change->set_result_of_local_operation(true);
  }
  workspace_changes_.push_back(std::move(change));
}

void NotificationHelper::AddWorkspaceChanges(
    std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> changes) {
  for (auto& change : changes) AddWorkspaceChange(std::move(change));
}

void NotificationHelper::SortByChangeOrder(
    std::vector<std::unique_ptr<ItemChange>>* changes) const {
  if (change_order_.empty()) return;
  auto position = [this](const ItemChange& change) -> int64_t {
    auto it = change_order_.find(change.item_id());
    return it == change_order_.end() ? -1 : it->second;
  };
  std::stable_sort(
      changes->begin(), changes->end(),
      [&position](const std::unique_ptr<ItemChange>& a, const std::unique_ptr<ItemChange>& b) {
        return position(*a) < position(*b);
      });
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
    response->set_client_initiated(kind_ == kLocalMutation);
    SortByChangeOrder(&changes);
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
    if (!FoldsWithOthers(*change)) {
      merged.push_back(std::move(change));
      continue;
    }
    auto [it, inserted] = index_by_stable_id.emplace(change->stable_id(), merged.size());
    if (inserted) {
      merged.push_back(std::move(change));
      continue;
    }
    std::unique_ptr<ItemChange>& first = merged[it->second];
    TakeOverIdentity(first.get(), change.get());
    first = std::move(change);
  }
  return merged;
}

}  // namespace sync
}  // namespace ombrel

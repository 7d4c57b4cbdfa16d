// The shared-store merge (see merge_shared_stores.h): one object per call, holding the root
// changes it took out of the cloud changes.

#include "client/sync/merge_shared_stores.h"

#include <set>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/match.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/local_data_source.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/local_store.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_util.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::Item;
using plenko::ds::ItemChange;
using plenko::ds::Status;

constexpr int64_t kSharedStoreChangeIdForceReset = -2;
constexpr int64_t kSharedStoreChangeIdUnspecified = -1;
constexpr int64_t kSharedStoreChangeIdNeverSynced = 0;

// The change describes a shared store's root: it names the shared store and no item.
bool IsRootChangeOfSharedStore(const ItemChange& change) {
  return !change.team_plenko_id().empty() && change.item_id().empty();
}

bool IsAcceptedBatchStatus(Status status) {
  return status == plenko::ds::SUCCESS || status == plenko::ds::PARTIAL_RESULTS;
}

LocalStore::PersistOptions SharedStorePersistOptions() {
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  options.file_name_uniqueness = true;
  options.send_notifications = true;
  return options;
}

std::unique_ptr<MutateItemRequest> DeleteSharedStoreRequest(int64_t stable_id) {
  auto request = std::make_unique<MutateItemRequest>();
  request->set_type(MutateItemRequest::DELETE_ITEM);
  request->set_stable_id(stable_id);
  request->set_is_team_plenko(true);
  return request;
}

class SharedStoreMerge {
 public:
  SharedStoreMerge(const SharedStoreMergeState& state, const OperationQueue& queue,
                   LocalStore* local_store, MetricsDelegate* metrics_delegate,
                   ExecutionContext* context)
      : state_(state),
        queue_(queue),
        local_store_(local_store),
        metrics_delegate_(metrics_delegate),
        context_(context) {}

  Status Run(const SharedStoreCapabilityPropagation& propagate);

 private:
  void TakeRootChanges();
  void SortOutDeletions();
  Status DeleteReplacedRoots();
  Status PersistListedRoots();
  Status DeleteDeletedRoots();
  Status RequeueRootChanges();
  Status ResetForCloud();
  Status UpdateRootProperties();
  // Records the new change id on `root`; true when the property changed.
  bool SetRootChangeId(const std::string& id, int64_t new_change_id, Item* root);
  Status DeleteItems(std::vector<std::unique_ptr<MutateItemRequest>> requests) {
    LocalStore::DeleteOptions options;
    options.send_notifications = true;
    return CallSync0(&LocalStore::DeleteItems, local_store_, context_, std::move(requests),
                     options);
  }

  const SharedStoreMergeState& state_;
  const OperationQueue& queue_;
  LocalStore* const local_store_;
  MetricsDelegate* const metrics_delegate_;
  ExecutionContext* const context_;

  std::vector<std::unique_ptr<ItemChange>> root_changes_;
  absl::flat_hash_set<int64_t> keep_stable_ids_;
  absl::flat_hash_set<int64_t> deleted_stable_ids_;
  absl::flat_hash_set<std::string> deleted_ids_;
  absl::flat_hash_map<int64_t, int64_t> listed_versions_;
  LocalStore::ItemList roots_to_persist_;
  // The listed roots as stored, by shared-store id.
  absl::flat_hash_map<std::string, Item> persisted_roots_;
};

Status SharedStoreMerge::Run(const SharedStoreCapabilityPropagation& propagate) {
  TakeRootChanges();
  std::vector<const ItemChange*> changes;
  for (const auto& change : root_changes_) changes.push_back(change.get());
  Status status = propagate(changes, &keep_stable_ids_, context_);
  if (status == plenko::ds::INTERRUPTED) return status;
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Error in propagating capabilities for shared plenkos: "
                      << "Status::" << plenko::ds::Status_Name(status);
  }
  SortOutDeletions();
  for (const std::string& id : deleted_ids_) state_.shared_stores_to_reset->erase(id);
  for (Status (SharedStoreMerge::*step)() :
       {&SharedStoreMerge::DeleteReplacedRoots, &SharedStoreMerge::PersistListedRoots,
        &SharedStoreMerge::DeleteDeletedRoots, &SharedStoreMerge::RequeueRootChanges,
        &SharedStoreMerge::ResetForCloud, &SharedStoreMerge::UpdateRootProperties}) {
    status = (this->*step)();
    if (status != plenko::ds::SUCCESS) return status;
  }
  return plenko::ds::SUCCESS;
}

void SharedStoreMerge::TakeRootChanges() {
  std::deque<std::unique_ptr<ItemChange>> remaining;
  for (std::unique_ptr<ItemChange>& change : *state_.cloud_changes) {
    if (IsRootChangeOfSharedStore(*change)) {
      root_changes_.push_back(std::move(change));
    } else {
      remaining.push_back(std::move(change));
    }
  }
  *state_.cloud_changes = std::move(remaining);
}

// A shared store deleted and listed again in one listing stays deleted exactly when its latest
// deletion is at least as recent as the listing of its root.
void SharedStoreMerge::SortOutDeletions() {
  absl::flat_hash_map<int64_t, int64_t> deletion_change_ids;
  for (const auto& change : root_changes_) {
    const int64_t stable_id = change->team_plenko_stable_id();
    if (change->deleted()) {
      deleted_stable_ids_.insert(stable_id);
      deleted_ids_.insert(change->team_plenko_id());
      int64_t& latest = deletion_change_ids[stable_id];
      latest = std::max(latest, change->change_id());
      continue;
    }
    if (change->has_item()) {
      listed_versions_[stable_id] = change->item().version();
      roots_to_persist_.push_back(std::unique_ptr<Item>(change->release_item()));
    }
    auto deletion = deletion_change_ids.find(stable_id);
    if (deletion == deletion_change_ids.end() || deletion->second < change->change_id()) {
      deleted_stable_ids_.erase(stable_id);
      deleted_ids_.erase(change->team_plenko_id());
    }
  }
}

Status SharedStoreMerge::DeleteReplacedRoots() {
  if (!state_.replace_roots) return plenko::ds::SUCCESS;
  LocalStore::ItemList stored;
  Status status = CallSync(&LocalStore::GetAllTeamPlenkos, local_store_, context_, &stored);
  if (status != plenko::ds::SUCCESS) return status;
  std::vector<std::unique_ptr<MutateItemRequest>> requests;
  for (const auto& root : stored) {
    // Roots created here and not yet known to the cloud are never listed.
    if (absl::StartsWith(root->id(), kLocalIdPrefix)) continue;
    auto listed = listed_versions_.find(root->team_plenko_stable_id());
    if (listed != listed_versions_.end() && root->version() >= listed->second) continue;
    requests.push_back(DeleteSharedStoreRequest(root->team_plenko_stable_id()));
  }
  status = DeleteItems(std::move(requests));
  if (IsAcceptedBatchStatus(status)) return plenko::ds::SUCCESS;
  OMBREL_LOG(ERROR)
      << "Error deleting all shared plenkos when replacing shared plenko roots with status "
      << "Status::" << plenko::ds::Status_Name(status);
  return status == plenko::ds::INTERRUPTED ? status : plenko::ds::SUCCESS;
}

Status SharedStoreMerge::PersistListedRoots() {
  LocalStore::PersistOptions options = SharedStorePersistOptions();
  options.mark_team_plenkos_cached = state_.replace_roots;
  std::vector<LocalStore::ChangedItem> written;
  Status status = CallSync(&LocalStore::PersistItems, local_store_, context_, &written,
                           std::move(roots_to_persist_), options,
                           Location{"ProcessTeamPlenkos", "merge_shared_stores", 0});
  if (!IsAcceptedBatchStatus(status)) {
    OMBREL_LOG(ERROR) << "Failed to save shared plenkos with status "
                      << "Status::" << plenko::ds::Status_Name(status);
    return status;
  }
  for (const LocalStore::ChangedItem& record : written) {
    if (record.new_item != nullptr) {
      persisted_roots_[record.new_item->team_plenko_id()] = *record.new_item;
    }
  }
  return plenko::ds::SUCCESS;
}

Status SharedStoreMerge::DeleteDeletedRoots() {
  if (deleted_stable_ids_.empty()) return plenko::ds::SUCCESS;
  std::vector<std::unique_ptr<MutateItemRequest>> requests;
  for (int64_t stable_id : deleted_stable_ids_) {
    requests.push_back(DeleteSharedStoreRequest(stable_id));
  }
  const Status status = DeleteItems(std::move(requests));
  if (IsAcceptedBatchStatus(status)) return plenko::ds::SUCCESS;
  OMBREL_LOG(ERROR) << "Failed to delete shared plenkos with status "
                    << "Status::" << plenko::ds::Status_Name(status);
  return status;
}

// Every deleted shared store is emptied; each listed root goes back to the item merge once.
Status SharedStoreMerge::RequeueRootChanges() {
  LocalDataSource::SharedPlenkosResetOptions reset;
  absl::flat_hash_set<std::string> requeued;
  for (std::unique_ptr<ItemChange>& change : root_changes_) {
    if (change->deleted()) {
      reset.team_plenko_stable_ids.insert(change->team_plenko_stable_id());
      continue;
    }
    auto root = persisted_roots_.find(change->team_plenko_id());
    if (root != persisted_roots_.end()) *change->mutable_item() = root->second;
    if (state_.replace_roots || !requeued.insert(change->team_plenko_id()).second) continue;
    if (root != persisted_roots_.end()) change->set_stable_id(root->second.stable_id());
    state_.cloud_changes->push_back(std::move(change));
  }
  if (reset.team_plenko_stable_ids.empty()) return plenko::ds::SUCCESS;
  reset.stable_ids_to_keep = keep_stable_ids_;
  reset.report_deleted_items = true;
  return CallSync0(&LocalStore::ResetSharedPlenkos, local_store_, context_, reset);
}

// Shared stores whose change feed the cloud reset lose their contents, except items with queued
// operations.
Status SharedStoreMerge::ResetForCloud() {
  if (state_.shared_stores_to_reset->empty()) return plenko::ds::SUCCESS;
  LocalDataSource::SharedPlenkosResetOptions reset;
  for (const std::string& id : *state_.shared_stores_to_reset) {
    std::unique_ptr<Item> root;
    Status status = CallSync(&LocalStore::GetItem, local_store_, context_, &root, id);
    // A shared store that is not stored has nothing to reset.
    if (status == plenko::ds::UNAVAILABLE_RESOURCE) continue;
    if (status != plenko::ds::SUCCESS) return status;
    const int64_t stable_id = root->stable_id();
    if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, stable_id > 0,
                                kCheckSharedStoreStableIdPositive)) {
      continue;
    }
    reset.team_plenko_stable_ids.insert(stable_id);
  }
  Status status =
      CollectQueuedStableIds(queue_, local_store_, &reset.stable_ids_to_keep, context_);
  if (status != plenko::ds::SUCCESS) return status;
  reset.reset_properties = true;
  status = CallSync0(&LocalStore::ResetSharedPlenkos, local_store_, context_, reset);
  if (status != plenko::ds::SUCCESS) return status;
  *state_.reset_stable_ids = std::move(reset.team_plenko_stable_ids);
  return plenko::ds::SUCCESS;
}

Status SharedStoreMerge::UpdateRootProperties() {
  std::set<std::string> ids;
  for (const auto& [id, change_id] : *state_.change_ids) ids.insert(id);
  for (const auto& [id, cache_type] : *state_.cache_types) ids.insert(id);
  LocalStore::ItemList roots_to_update;
  for (const std::string& id : ids) {
    std::unique_ptr<Item> root;
    Status status = CallSync(&LocalStore::GetItem, local_store_, context_, &root, id);
    if (status == plenko::ds::UNAVAILABLE_RESOURCE) continue;
    if (status != plenko::ds::SUCCESS) return status;
    auto change_id = state_.change_ids->find(root->id());
    auto cache_type = state_.cache_types->find(root->id());
    const bool have_change_id = change_id != state_.change_ids->end();
    const bool have_cache_type = cache_type != state_.cache_types->end();
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, have_change_id || have_cache_type,
                           kCheckSharedStoreHasChangeIdOrCacheType);
    bool changed = false;
    if (have_cache_type) {
      changed = SetInt64LocalOnlyProperty("tp-cache-type", static_cast<int64_t>(cache_type->second),
                                          root.get());
      SetBoolLocalOnlyProperty("tp-active", true, root.get());
    }
    if (have_change_id) changed |= SetRootChangeId(id, change_id->second, root.get());
    if (changed) roots_to_update.push_back(std::move(root));
  }
  const Status status = local_store_->PersistItemsSync(
      std::move(roots_to_update), SharedStorePersistOptions(),
      Location{"UpdateTeamPlenkoRootProperties", "merge_shared_stores", 0}, context_, nullptr);
  return status == plenko::ds::PARTIAL_RESULTS ? plenko::ds::SUCCESS : status;
}

bool SharedStoreMerge::SetRootChangeId(const std::string& id, int64_t new_change_id,
                                       Item* root) {
  const plenko::ds::LocalOnlyProperty* stored = FindLocalOnlyProperty("tp-change-id", *root);
  const int64_t old_change_id = stored != nullptr && stored->has_int64_value()
                                    ? stored->int64_value()
                                    : kSharedStoreChangeIdUnspecified;
  if (new_change_id < old_change_id) {
    OMBREL_LOG(ERROR) << "New shared plenko change id " << new_change_id
                      << " is less than old shared plenko change id " << old_change_id;
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kCheckSharedStoreChangeIdNotLower);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, new_change_id != kSharedStoreChangeIdForceReset,
                           kCheckSharedStoreChangeIdNotForceReset);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, new_change_id != kSharedStoreChangeIdUnspecified,
                           kCheckSharedStoreChangeIdNotUnspecified);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, new_change_id != kSharedStoreChangeIdNeverSynced,
                           kCheckSharedStoreChangeIdNotNeverSynced);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, new_change_id > 0,
                           kCheckSharedStoreChangeIdPositive);
  }
  // A reset marker or "never synced" is no position in the change feed: storing it would make the
  // next fetch start over or skip changes, so the old position stays.
  if (new_change_id <= 0 || new_change_id == old_change_id) return false;
  StructuredLogEntry::CloudMerge::ChangeId* entry =
      state_.cloud_merge_log_entry->mutable_cloud_merge()->add_largest_change_id();
  entry->set_team_plenko_id(id);
  entry->set_previous_local_change_id(old_change_id);
  entry->set_change_id(new_change_id);
  OMBREL_LOG(FINE) << "Setting largest change id for shared plenko " << id << " from "
                   << old_change_id << " to " << new_change_id;
  return SetInt64LocalOnlyProperty("tp-change-id", new_change_id, root);
}

}  // namespace

Status ProcessTeamPlenkos(const SharedStoreMergeState& state, const OperationQueue& queue,
                          LocalStore* local_store, MetricsDelegate* metrics_delegate,
                          const SharedStoreCapabilityPropagation& propagate,
                          ExecutionContext* context) {
  SharedStoreMerge merge(state, queue, local_store, metrics_delegate, context);
  return merge.Run(propagate);
}

}  // namespace sync
}  // namespace ombrel

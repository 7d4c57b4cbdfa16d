// The update checks (see update_request_checks.h). A capability that the item or a parent carries
// and that is false forbids its action; an absent one allows it, except where a rule says so.

#include "client/sync/update_request_checks.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/match.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/local_store.h"
#include "client/sync/mutation_util.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::Capabilities;
using plenko::ds::Item;
using plenko::ds::Status;

// The merge codes the parent merge hands to the metrics delegate for a commit and for a revert.
constexpr int32_t kCommitParentMergeSource = 1;
constexpr int32_t kRevertParentMergeSource = 6;

// A capability that forbids: carried and false.
bool Forbids(bool carried, bool value) { return carried && !value; }

Status Deny(const std::string& message, bool error_level) {
  if (error_level) {
    OMBREL_LOG(ERROR) << message;
  } else {
    OMBREL_LOG(INFO) << message;
  }
  return plenko::ds::PERMISSION_DENIED;
}

// The fields of a shared store's root that an update may set only with their capability.
Status CheckSharedStoreFields(const Item& item, const MutateItemRequest& request) {
  const Capabilities& caps = item.capabilities();
  const struct {
    bool sets;
    bool forbidden;
    const char* capability;
  } rules[] = {
      {request.has_title(), Forbids(caps.has_can_rename(), caps.can_rename()), "can_rename"},
      {request.has_copy_requires_writer_permission(),
       Forbids(caps.has_can_change_copy_requires_writer_permission_restriction(),
               caps.can_change_copy_requires_writer_permission_restriction()),
       "can_change_copy_requires_writer_permission_restriction"},
      {request.has_disallow_plenko_desk(),
       Forbids(caps.has_can_change_disallow_plenko_desk_restriction(),
               caps.can_change_disallow_plenko_desk_restriction()),
       "can_change_disallow_plenko_desk_restriction"},
      {request.has_domain_users_only(),
       Forbids(caps.has_can_change_domain_users_only_restriction(),
               caps.can_change_domain_users_only_restriction()),
       "can_change_domain_users_only_restriction"},
      {request.has_team_members_only(),
       Forbids(caps.has_can_change_team_members_only_restriction(),
               caps.can_change_team_members_only_restriction()),
       "can_change_team_members_only_restriction"},
  };
  for (const auto& rule : rules) {
    if (rule.sets && rule.forbidden) {
      return Deny(std::string(rule.capability) + " capability missing on " + item.id(), true);
    }
  }
  return plenko::ds::SUCCESS;
}

Status CheckCapabilitiesForUpdate(const Item& item, const MutateItemRequest& request) {
  if (request.is_team_plenko()) return CheckSharedStoreFields(item, request);
  const Capabilities& caps = item.capabilities();
  // Trashing the root of a shared item on behalf of its store is decided by the store.
  if (request.has_trashed() && request.trashed() && !request.has_shared_root_stable_id() &&
      Forbids(caps.has_can_trash(), caps.can_trash())) {
    return Deny("can_trash capability missing on " + item.id(), true);
  }
  if (request.has_title() && Forbids(caps.has_can_edit(), caps.can_edit())) {
    return Deny("Request to update title of non-editable item denied.", true);
  }
  return plenko::ds::SUCCESS;
}

bool ItemIsInSharedStore(const Item& item) {
  return item.team_plenko_stable_id() > 0 || !item.team_plenko_id().empty();
}

bool IsOwnSharedStoreRoot(const Item& item) {
  return item.has_stable_id() ? item.stable_id() == item.team_plenko_stable_id()
                              : item.id() == item.team_plenko_id();
}

bool CanMoveIntoSharedStore(const Item& item) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // Services still send this capability for items of other owners; without it such an item stays.
  return item.capabilities().has_can_move_item_into_team_plenko() &&
         item.capabilities().can_move_item_into_team_plenko();
#pragma GCC diagnostic pop
}

// One run of the checks of the parent changes.
class UpdateParentChecker {
 public:
  UpdateParentChecker(const Item& item, const options::InitializeOptions& options,
                      MetricsDelegate* metrics_delegate, std::set<int64_t> old_parents,
                      std::set<int64_t> new_parents)
      : item_(item),
        options_(options),
        metrics_delegate_(metrics_delegate),
        old_parents_(std::move(old_parents)),
        new_parents_(std::move(new_parents)) {}

  Status CheckCanRemoveMyPlenkoParent() const;
  Status CheckChangedParents(LocalStore* local_store, ExecutionContext* context);

 private:
  Status CheckAddedParent(const Item& parent);
  Status CheckSharedStoreParent(const Item& parent);
  Status CheckCanAddMyPlenkoParent() const;
  Status CheckRemoveParentStatus(const Item& parent) const;

  const Item& item_;
  const options::InitializeOptions& options_;
  MetricsDelegate* const metrics_delegate_;
  const std::set<int64_t> old_parents_;
  const std::set<int64_t> new_parents_;
  // The shared store of the first added parent that belongs to one.
  std::optional<int64_t> shared_store_;
};

Status UpdateParentChecker::CheckCanRemoveMyPlenkoParent() const {
  // The file dance removes and re-adds parents on its own; its updates are not refused here.
  if (options_.enable_file_dance() || item_.has_team_plenko_id() ||
      new_parents_.size() >= old_parents_.size()) {
    return plenko::ds::SUCCESS;
  }
  const Capabilities& caps = item_.capabilities();
  if (caps.has_can_remove_my_plenko_parent()) {
    if (caps.can_remove_my_plenko_parent()) return plenko::ds::SUCCESS;
    return Deny("Can't remove parent of " + item_.id() + ".", false);
  }
  if (item_.mime_type() == kShortcutMimeType) {
    return Deny("Removing parents of shortcut items is not allowed.", false);
  }
  return plenko::ds::SUCCESS;
}

Status UpdateParentChecker::CheckChangedParents(LocalStore* local_store,
                                                ExecutionContext* context) {
  absl::flat_hash_set<int64_t> changed;
  for (int64_t id : old_parents_) {
    if (!new_parents_.contains(id)) changed.insert(id);
  }
  for (int64_t id : new_parents_) {
    if (!old_parents_.contains(id)) changed.insert(id);
  }
  if (changed.empty()) return plenko::ds::SUCCESS;
  LocalStore::StableIdItems loaded;
  const Status status = CallSync(&LocalStore::GetItemsByStableIdAdapter, local_store, context,
                                 &loaded, std::move(changed));
  if (status != plenko::ds::SUCCESS) return status;
  // Added parents first, then removed ones: a move within a shared store is told apart from a
  // move out of it by the store the added parents name.
  for (bool added : {true, false}) {
    for (size_t i = 0; i < loaded.items.size(); ++i) {
      const Item& parent = *loaded.items[i];
      if (new_parents_.contains(parent.stable_id()) != added) continue;
      if (loaded.statuses[i] == plenko::ds::UNAVAILABLE_RESOURCE) continue;
      if (loaded.statuses[i] != plenko::ds::SUCCESS) return loaded.statuses[i];
      const Status checked = added ? CheckAddedParent(parent) : CheckRemoveParentStatus(parent);
      if (checked != plenko::ds::SUCCESS) return checked;
    }
  }
  return plenko::ds::SUCCESS;
}

Status UpdateParentChecker::CheckAddedParent(const Item& parent) {
  const Status status = parent.has_team_plenko_stable_id() ? CheckSharedStoreParent(parent)
                                                           : CheckCanAddMyPlenkoParent();
  if (status != plenko::ds::SUCCESS) return status;
  const Capabilities& caps = parent.capabilities();
  if (Forbids(caps.has_can_add_children(), caps.can_add_children())) {
    return Deny("Can't add children to " + parent.id() + ".", false);
  }
  return plenko::ds::SUCCESS;
}

Status UpdateParentChecker::CheckSharedStoreParent(const Item& parent) {
  const bool second_store = new_parents_.size() < 2
                                ? shared_store_.has_value()
                                : shared_store_.has_value() || item_.has_team_plenko_id();
  if (second_store) {
    OMBREL_LOG(INFO) << "Shared plenko items can't be multi-parented.";
    if (metrics_delegate_ != nullptr) metrics_delegate_->RecordTeamPlenkoMultiparentingRefused();
    return plenko::ds::INVALID_ARGUMENT;
  }
  shared_store_ = parent.team_plenko_stable_id();
  if (item_.has_team_plenko_stable_id()) return plenko::ds::SUCCESS;
  // The item moves into a shared store: the service takes only files its user owns or may move.
  if (item_.mime_type() == kFolderMimeType && !item_.id().empty() &&
      !absl::StartsWith(item_.id(), kLocalIdPrefix)) {
    OMBREL_LOG(INFO) << "Can't move folder " << item_.id() << " into TP.";
    return plenko::ds::CANT_MOVE_FOLDER_INTO_TP;
  }
  if (!item_.owned_by_me() && !CanMoveIntoSharedStore(item_)) {
    OMBREL_LOG(INFO) << "Can't move unowned item " << item_.id() << " into TP.";
    return plenko::ds::CANT_MOVE_UNOWNED_ITEM_INTO_TP;
  }
  return plenko::ds::SUCCESS;
}

Status UpdateParentChecker::CheckCanAddMyPlenkoParent() const {
  if (!options_.plenko_api_options().enforce_single_parent() ||
      item_.team_plenko_stable_id() != 0) {
    return plenko::ds::SUCCESS;
  }
  bool refused = false;
  if (old_parents_.empty()) {
    refused = new_parents_.size() > 1;
    const Capabilities& caps = item_.capabilities();
    if (!refused && Forbids(caps.has_can_add_my_plenko_parent(), caps.can_add_my_plenko_parent())) {
      OMBREL_LOG(INFO) << "Cannot add My Plenko parent since canAddMyPlenkoParent is false for an "
                          "orphan item.";
      if (metrics_delegate_ != nullptr) metrics_delegate_->RecordOrphanMyPlenkoParentRefused();
      return plenko::ds::NO_PERMISSION_TO_ADD_TO_MY_PLENKO;
    }
  } else {
    refused = new_parents_.size() > old_parents_.size();
  }
  if (!refused) return plenko::ds::SUCCESS;
  OMBREL_LOG(INFO) << "My Plenko items can't be multi-parented.";
  if (metrics_delegate_ != nullptr) metrics_delegate_->RecordMyPlenkoMultiparentingRefused();
  return plenko::ds::MULTIPARENTING_NOT_ALLOWED;
}

Status UpdateParentChecker::CheckRemoveParentStatus(const Item& parent) const {
  const Capabilities& caps = parent.capabilities();
  if (ItemIsInSharedStore(item_) && !IsOwnSharedStoreRoot(item_)) {
    const bool stays = shared_store_.has_value() && *shared_store_ == parent.team_plenko_stable_id();
    if (stays && caps.has_can_trash_children()) {
      if (caps.can_trash_children()) return plenko::ds::SUCCESS;
      return Deny("Can't move item " + item_.id() + " within shared plenko.", false);
    }
    if (!stays && caps.has_can_delete_children()) {
      if (caps.can_delete_children()) return plenko::ds::SUCCESS;
      return Deny("Can't move item " + item_.id() + " out of shared plenko.", false);
    }
  }
  if (Forbids(caps.has_can_remove_children(), caps.can_remove_children())) {
    return Deny("Can't remove children of " + parent.id() + ".", false);
  }
  return plenko::ds::SUCCESS;
}

}  // namespace

Status CheckUpdateRequest(const Item& item, const options::InitializeOptions& options,
                          const CommitOptions& commit_options, const MutateItemRequest& request,
                          MetricsDelegate* metrics_delegate, LocalStore* local_store,
                          ExecutionContext* context) {
  if (item.mime_type() == kShortcutMimeType && request.has_mime_type()) {
    OMBREL_LOG(ERROR) << "Shortcut mime type can't be changed";
    return plenko::ds::INVALID_ARGUMENT;
  }
  Status status = CheckCapabilitiesForUpdate(item, request);
  if (status != plenko::ds::SUCCESS) return status;

  ParentMergeOptions merge_options;
  merge_options.keep_parent_count = options.trim_parents_during_commit();
  merge_options.source = commit_options.from_revert_flow ? kRevertParentMergeSource
                                                         : kCommitParentMergeSource;
  google::protobuf::RepeatedField<int64_t> merged = item.parent_stable_id();
  if (!MergeParentStableIds(request, merge_options, metrics_delegate, &merged)) {
    OMBREL_LOG(ERROR) << "Could not merge mutate request into item parents.";
    return plenko::ds::COMMIT_FLOW_ERROR;
  }
  UpdateParentChecker checker(
      item, options, metrics_delegate,
      std::set<int64_t>(item.parent_stable_id().begin(), item.parent_stable_id().end()),
      std::set<int64_t>(merged.begin(), merged.end()));
  status = checker.CheckCanRemoveMyPlenkoParent();
  if (status != plenko::ds::SUCCESS) return status;
  return checker.CheckChangedParents(local_store, context);
}

}  // namespace sync
}  // namespace ombrel

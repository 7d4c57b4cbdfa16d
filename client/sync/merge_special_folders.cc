// The special-folder merge (see merge_special_folders.h).

#include "client/sync/merge_special_folders.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/match.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/local_store.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::ItemChange;
using plenko::ds::Status;

using ChangePredicate = bool (*)(const ItemChange&);
using FolderLister = void (LocalStore::*)(LocalStore::ItemsCallback);

bool ChangeHasFolderFeature(const ItemChange& change, const char* feature) {
  const plenko::ds::Item& item = change.has_old_item() ? change.old_item() : change.item();
  for (const std::string& present : item.folder_features()) {
    if (present == feature) return true;
  }
  return false;
}

// What the store writes the listed folders with: the merge's options, and the note that the
// listing of the kind is complete.
struct SpecialFolderKind {
  ChangePredicate predicate;
  FolderLister lister;
  bool machine_roots;
  bool external_media_roots;
  bool arbitrary_sync_folders;
};

Status ReplaceSpecialFolders(const SpecialFolderKind& kind, CloudChangeList* cloud_changes,
                             LocalStore* local_store, MetricsDelegate* metrics_delegate,
                             ExecutionContext* context) {
  absl::flat_hash_map<int64_t, int64_t> listed_versions;
  LocalStore::ItemList folders_to_persist;
  CloudChangeList remaining;
  for (std::unique_ptr<ItemChange>& change : *cloud_changes) {
    // A change without an item has nothing to store: the item merge deals with it.
    if (!kind.predicate(*change) || (!change->deleted() && !change->has_item())) {
      remaining.push_back(std::move(change));
      continue;
    }
    if (change->deleted()) {
      OMBREL_LOG(ERROR) << "Should only have additions/updates when replacing special folders";
      OMBREL_CHECK_WITH_CODE(metrics_delegate, false, kCheckSpecialFoldersNoDeletion);
      remaining.push_back(std::move(change));
      continue;
    }
    listed_versions[change->stable_id()] = change->item().version();
    folders_to_persist.push_back(std::unique_ptr<plenko::ds::Item>(change->release_item()));
  }
  *cloud_changes = std::move(remaining);

  LocalStore::ItemList stored;
  Status status = CallSync(kind.lister, local_store, context, &stored);
  if (status != plenko::ds::SUCCESS) return status;
  std::vector<std::unique_ptr<MutateItemRequest>> deletions;
  for (const auto& folder : stored) {
    if (absl::StartsWith(folder->id(), kLocalIdPrefix)) continue;
    auto listed = listed_versions.find(folder->stable_id());
    if (listed != listed_versions.end() && folder->version() >= listed->second) continue;
    auto request = std::make_unique<MutateItemRequest>();
    request->set_type(MutateItemRequest::DELETE_ITEM);
    request->set_stable_id(folder->stable_id());
    deletions.push_back(std::move(request));
  }
  LocalStore::DeleteOptions delete_options;
  delete_options.send_notifications = true;
  status = CallSync0(&LocalStore::DeleteItems, local_store, context, std::move(deletions),
                     delete_options);
  if (status != plenko::ds::SUCCESS && status != plenko::ds::PARTIAL_RESULTS) {
    OMBREL_LOG(ERROR)
        << "Error deleting all special folders when replacing special folders with status "
        << "Status::" << plenko::ds::Status_Name(status);
    if (status == plenko::ds::INTERRUPTED) return status;
  }

  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  options.file_name_uniqueness = true;
  options.send_notifications = true;
  options.mark_machine_roots_state_2 = kind.machine_roots;
  options.mark_machine_roots_state_1 = kind.external_media_roots;
  options.mark_arbitrary_sync_folders_cached = kind.arbitrary_sync_folders;
  const Location location{"ReplaceSpecialFolders", "merge_special_folders", 0};
  status = local_store->PersistItemsSync(std::move(folders_to_persist), options, location, context,
                                         nullptr);
  if (status == plenko::ds::SUCCESS || status == plenko::ds::PARTIAL_RESULTS) {
    return plenko::ds::SUCCESS;
  }
  OMBREL_LOG(ERROR) << "Failed to save special folders with status "
                    << "Status::" << plenko::ds::Status_Name(status);
  return status;
}

}  // namespace

bool IsMachineRootChange(const ItemChange& change) {
  return ChangeHasFolderFeature(change, kMachineRoot);
}

bool IsExternalMediaRootChange(const ItemChange& change) {
  return ChangeHasFolderFeature(change, kExternalMedia);
}

bool IsArbitrarySyncFolderChange(const ItemChange& change) {
  return ChangeHasFolderFeature(change, kArbitrarySync);
}

Status ProcessMachineRoots(bool replace_machine_roots, bool replace_external_media_roots,
                           CloudChangeList* cloud_changes, LocalStore* local_store,
                           MetricsDelegate* metrics_delegate, ExecutionContext* context) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate,
                         !(replace_machine_roots && replace_external_media_roots),
                         kCheckSpecialFoldersOneRootKind);
  if (replace_machine_roots) {
    return ReplaceSpecialFolders(
        {&IsMachineRootChange, &LocalStore::GetAllMachineRoots, true, false, false},
        cloud_changes, local_store, metrics_delegate, context);
  }
  if (replace_external_media_roots) {
    return ReplaceSpecialFolders(
        {&IsExternalMediaRootChange, &LocalStore::GetAllExternalMediaRoots, false, true, false},
        cloud_changes, local_store, metrics_delegate, context);
  }
  return plenko::ds::SUCCESS;
}

Status ProcessArbitrarySyncFolders(bool replace, CloudChangeList* cloud_changes,
                                   LocalStore* local_store, MetricsDelegate* metrics_delegate,
                                   ExecutionContext* context) {
  if (!replace) return plenko::ds::SUCCESS;
  return ReplaceSpecialFolders(
      {&IsArbitrarySyncFolderChange, &LocalStore::GetAllArbitrarySyncFolders, false, false, true},
      cloud_changes, local_store, metrics_delegate, context);
}

}  // namespace sync
}  // namespace ombrel

// Path resolution: volume paths walked one component at a time with Lookup, and items turned into
// paths by climbing their parents in the local store up to a folder the volume shows.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/ombrel/ombrel.h"
#include "fs/core/stream/ombrel_fs_delegate.h"
#include "fs/core/stream/ombrel_fs_impl.h"
#include "fs/core/stream/sync_ombrel.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;

std::string JoinSuffix(const std::string& head, const std::string& suffix) {
  return suffix.empty() ? head : filesystem::JoinPath(head, suffix);
}

bool IsTrashedLocally(const Item& item) {
  const plenko::ds::LocalOnlyProperty* property = FindLocalOnlyProperty("trashed-locally", item);
  return property && property->bool_value();
}

bool IsSharedPlenkoRoot(const Item& item) {
  if (item.has_team_plenko_stable_id() && item.has_stable_id()) {
    return item.team_plenko_stable_id() == item.stable_id();
  }
  return item.has_team_plenko_id() && item.team_plenko_id() == item.id();
}

bool IsMachineRoot(const Item& item) {
  for (const std::string& feature : item.folder_features()) {
    if (feature == kMachineRoot) return true;
  }
  return false;
}

}  // namespace

void OmbrelFSImpl::LookupParentEntryIdAndChildNameByPath(const ClientId& client,
                                                         const std::string& path,
                                                         PathCallback callback) {
  PathCallback logged = [callback = std::move(callback)](Status status, EntryId parent,
                                                         const std::string& child) {
    OMBREL_LOG(FINE) << "callback( Status::" << plenko::ds::Status_Name(status) << ", " << parent
                     << ", " << child << ")";
    callback(status, parent, child);
  };
  if (path.empty() || path == "/") {
    logged(plenko::ds::SUCCESS, EntryId(), "");
    return;
  }
  if (path[0] != '/') {
    logged(plenko::ds::INVALID_ARGUMENT, EntryId(), "");
    return;
  }
  LookupParentEntryIdAndChildNameByPathInternal(client, entry_id::kFSRoot, path, 1, logged);
}

void OmbrelFSImpl::LookupParentEntryIdAndChildNameByPathInternal(const ClientId& client,
                                                                 EntryId parent,
                                                                 const std::string& path,
                                                                 int64_t start,
                                                                 const PathCallback& callback) {
  for (size_t slash = path.find('/', start); slash != std::string::npos;
       slash = path.find('/', start)) {
    // The cell receives the answer of a lookup that answers before returning; a later answer
    // finds it gone and carries the walk on itself.
    auto cell = std::make_shared<EntryId>();
    const auto next = static_cast<int64_t>(slash + 1);
    Lookup(client, parent, path.substr(start, slash - start),
           [this, weak = std::weak_ptr<EntryId>(cell), callback, client, path, next](
               Status status, EntryId id) {
             // A success without an entry would end the walk without an answer.
             if (status == plenko::ds::SUCCESS && id.value() < 1) {
               status = plenko::ds::UNAVAILABLE_RESOURCE;
             }
             if (status != plenko::ds::SUCCESS) {
               callback(status, EntryId(), "");
               return;
             }
             if (auto answered = weak.lock()) {
               *answered = id;
               return;
             }
             LookupParentEntryIdAndChildNameByPathInternal(client, id, path, next, callback);
           });
    const EntryId found = *cell;
    cell.reset();
    if (found.value() < 1) return;
    parent = found;
    start = next;
  }
  const std::string child = path.substr(start);
  if (child.empty()) {
    callback(plenko::ds::INVALID_ARGUMENT, EntryId(), "");
    return;
  }
  callback(plenko::ds::SUCCESS, parent, child);
}

void OmbrelFSImpl::LookupByPath(const ClientId& client, const std::string& path,
                                const EntryIdCallback& callback) {
  LookupParentEntryIdAndChildNameByPath(
      client, path,
      [this, client, path, callback](Status status, EntryId parent, const std::string& child) {
        if (status != plenko::ds::SUCCESS) {
          OMBREL_LOG(FINE) << "Lookup " << path
                           << " failed with status: Status::" << plenko::ds::Status_Name(status);
          callback(status, EntryId());
          return;
        }
        if (parent.value() < 1) {
          OMBREL_LOG(FINE) << "Lookup " << path << ": parent_id is null";
          callback(plenko::ds::SUCCESS, entry_id::kFSRoot);
          return;
        }
        Lookup(client, parent, child, callback);
      });
}

std::string OmbrelFSImpl::GetMountPath() { return delegate_ ? delegate_->GetMountPath() : ""; }

std::string OmbrelFSImpl::GetAbsolutePath(const std::string& relative) {
  return filesystem::JoinPath(GetMountPath(), relative);
}

Status OmbrelFSImpl::GetPathByStableId(StableId id, std::string* path) {
  std::string relative;
  const Status status = GetRelativePathByStableId(id, &relative);
  if (status != plenko::ds::SUCCESS) return status;
  *path = GetAbsolutePath(relative);
  return plenko::ds::SUCCESS;
}

Status OmbrelFSImpl::GetRelativePathByStableId(StableId id, std::string* path) {
  Status status = GetBrowsablePathByStableId(id, path);
  if (status != plenko::ds::UNAVAILABLE_RESOURCE) return status;
  if (virtual_folders_ && virtual_folders_->GetRelativePath(id, &status, path)) return status;
  OMBREL_LOG(ERROR) << "Virtual Folder path handling not enabled";
  return plenko::ds::UNAVAILABLE_RESOURCE;
}

Status OmbrelFSImpl::GetBrowsablePathByStableId(StableId id, std::string* path) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  SoftAssert(id >= 1, "stable_id.valid()");
  if (!ombrel_) return plenko::ds::TEMPORARILY_UNAVAILABLE;
  SyncOmbrel store(ombrel_);
  // Pairs of (item to visit, path found below it); the last pushed is visited next.
  std::vector<std::pair<StableId, std::string>> stack = {{id, ""}};
  absl::flat_hash_set<StableId> visited;
  std::string best;
  while (!stack.empty()) {
    auto [visiting, suffix] = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(visiting).second) {
      OMBREL_LOG(ERROR) << "Cycle detected when exploring path for: [StableId: value=" << visiting
                        << "]";
      continue;
    }
    Item item;
    const Status status = store.GetItemByStableId(visiting, &item);
    if (status == plenko::ds::UNAVAILABLE_RESOURCE) continue;
    if (status != plenko::ds::SUCCESS) return status;
    if (item.stable_id() == root_stable_id_) {
      if (!options_.stream_my_plenko()) continue;
      *path = JoinSuffix(VirtualFolderName(entry_id::kMyPlenko), suffix);
      return plenko::ds::SUCCESS;
    }
    if (IsTrashedLocally(item) && trash_folder_) {
      *path = trash_folder_->GetPathForItem(item);
      return plenko::ds::SUCCESS;
    }
    const std::string here = JoinSuffix(GetLocalTitle(item), suffix);
    if (best.empty()) best = GetVirtualFolderCandidate(item, here);
    for (StableId parent : item.parent_stable_id()) {
      if (SoftAssert(parent >= 1, "parent_stable_id.valid()")) stack.emplace_back(parent, here);
    }
  }
  if (best.empty()) return plenko::ds::UNAVAILABLE_RESOURCE;
  *path = std::move(best);
  return plenko::ds::SUCCESS;
}

std::string OmbrelFSImpl::GetVirtualFolderCandidate(const Item& item, const std::string& here) {
  if (IsSharedPlenkoRoot(item)) return filesystem::JoinPath(VirtualFolderName(entry_id::kSharedPlenkos), here);
  if (IsMachineRoot(item)) return filesystem::JoinPath(VirtualFolderName(entry_id::kComputers), here);
  if (!virtual_folders_ || !virtual_folders_->IsShortcutTarget(item.stable_id())) return "";
  const std::string target = options_.feature_config().account().shortcut_links_use_item_id()
                                 ? item.id()
                                 : std::to_string(item.stable_id());
  return filesystem::JoinPath(filesystem::JoinPath(VirtualFolderName(entry_id::kShortcutTargetsById), target), here);
}

std::string OmbrelFSImpl::VirtualFolderName(EntryId folder) const {
  return virtual_folders_ ? virtual_folders_->GetFolderName(folder) : "";
}

void OmbrelFSImpl::GetPathByItemId(const std::string& item_id,
                                   std::function<void(Status, const std::string&)> callback) {
  if (!ombrel_) {
    callback(plenko::ds::TEMPORARILY_UNAVAILABLE, "");
    return;
  }
  plenko::ds::GetStableIdRequest request;
  request.set_item_id(item_id);
  ombrel_->GetStableId(request, [this, callback = std::move(callback)](
                                    const plenko::ds::GetStableIdResponse& response) {
    if (response.status() != plenko::ds::SUCCESS) {
      callback(response.status(), "");
      return;
    }
    std::string path;
    const Status status = GetPathByStableId(response.stable_id(), &path);
    callback(status, status == plenko::ds::SUCCESS ? path : "");
  });
}

Status OmbrelFSImpl::GetShortcutTargetPath(EntryId shortcut, std::string* path) {
  if (shortcut_manager_) return shortcut_manager_->GetShortcutTargetPath(shortcut, path);
  OMBREL_LOG(ERROR) << "Shortcut target path handling not enabled";
  return plenko::ds::UNSUPPORTED;
}

Status OmbrelFSImpl::GetPathByEntryId(EntryId entry, std::string* path) {
  if (virtual_folders_ && virtual_folders_->IsTopLevelVirtualFolder(entry)) {
    *path = GetAbsolutePath(virtual_folders_->GetFolderName(entry));
    return plenko::ds::SUCCESS;
  }
  const Entry* cached = GetCachedEntry(entry);
  if (!cached) {
    OMBREL_LOG(ERROR) << "Can't get entry by id.";
    return plenko::ds::UNAVAILABLE_RESOURCE;
  }
  if (cached->stable_id <= 0) {
    OMBREL_LOG(ERROR) << "Entry doesn't have stable id.";
    return plenko::ds::UNAVAILABLE_RESOURCE;
  }
  return GetPathByStableId(cached->stable_id, path);
}

}  // namespace ombrel::fs

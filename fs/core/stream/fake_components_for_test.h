// Scriptable doubles of the view components the file system consults. Each records what it was
// asked and, unless a test scripts it otherwise, declines every request and adds nothing, so that
// the file system's own path runs.
#ifndef FS_CORE_STREAM_FAKE_COMPONENTS_FOR_TEST_H_
#define FS_CORE_STREAM_FAKE_COMPONENTS_FOR_TEST_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "client/common/item_util.h"
#include "fs/core/stream/change_replayer.h"
#include "fs/core/stream/query_manager.h"
#include "fs/core/stream/trash_folder.h"
#include "fs/core/stream/virtual_folders.h"
#include "fs/core/stream/xattr_progress.h"

namespace ombrel::fs {

class FakeQueryManager : public QueryManager {
 public:
  struct FolderQuery {
    Priority priority;
    StableId folder;
  };

  void ClearRefreshedFolders() override {}
  void MaybeQueryRootItem(StableId, std::function<void(plenko::ds::Status)> callback) override {
    callback(plenko::ds::SUCCESS);
  }
  void NotifyItemChange(const plenko::ds::ItemChange&) override {}
  void MaybeQueryFolder(const ClientId&, Priority priority, StableId folder,
                        std::function<void(plenko::ds::Status)> callback) override {
    folder_queries.push_back({priority, folder});
    callback(folder_status);
  }
  void MaybeQueryFolderItem(const ClientId&, Priority priority, const plenko::ds::Item& folder,
                            std::function<void(plenko::ds::Status)> callback) override {
    prefetches.push_back({priority, folder.stable_id()});
    callback(plenko::ds::SUCCESS);
  }
  void RefreshFolderItemSoon(const ClientId&, const plenko::ds::Item& folder) override {
    refreshes.push_back(folder.stable_id());
  }

  // What MaybeQueryFolder answers.
  plenko::ds::Status folder_status = plenko::ds::SUCCESS;
  std::vector<FolderQuery> folder_queries;
  std::vector<FolderQuery> prefetches;
  std::vector<StableId> refreshes;
};

class FakeChangeReplayer : public ChangeReplayer {
 public:
  // Leaves every metadata update to the file system.
  bool MaybeUpdateMetadata(const ClientId&, EntryId, const EntryMetadata&,
                           const OmbrelFS::MetadataFlagSet&,
                           const std::function<void(plenko::ds::Status)>&) override {
    return false;
  }
  void OnItemChange(const plenko::ds::ItemChange&) override {}
  bool MaybeLookupAll(const ClientId&, EntryId folder, DirEntriesCallback callback) override {
    if (!take_listing) return false;
    callback(plenko::ds::SUCCESS, {DirEntry(EntryMetadata{folder}, "replayed")});
    return true;
  }

  bool take_listing = false;
};

class FakeTrashFolder : public TrashFolder {
 public:
  void OnItemChange(const plenko::ds::ItemChange&) override {}
  bool MaybeLookupAll(EntryId folder, DirEntriesCallback callback) override {
    if (folder != entry_id::kTrashes) return false;
    callback(plenko::ds::SUCCESS, {DirEntry(EntryMetadata{entry_id::kUserTrashes}, "user")});
    return true;
  }
  void AddRootEntry(ItemDirEntries* listing) override {
    listing->emplace_back(DirEntry(EntryMetadata{entry_id::kTrashes}, ".Trashes"), nullptr);
  }
  std::string GetPathForItem(const plenko::ds::Item& item) override {
    return ".Trashes/501/" + GetLocalTitle(item);
  }
};

class FakeVirtualFolders : public VirtualFolders {
 public:
  // Leaves every metadata update to the file system.
  bool MaybeUpdateMetadata(const ClientId&, EntryId, const EntryMetadata&,
                           const OmbrelFS::MetadataFlagSet&,
                           const std::function<void(plenko::ds::Status)>&) override {
    return false;
  }
  void OnItemChange(const plenko::ds::ItemChange&) override {}
  bool MaybeLookupAll(const ClientId&, EntryId, ItemDirEntriesCallback) override { return false; }
  void AddLocalFolderMirrorEntries(ItemDirEntries* listing) override {
    for (const auto& [id, name] : mirrors) {
      listing->emplace_back(DirEntry(EntryMetadata{id}, name), nullptr);
    }
  }
  void AdjustListing(EntryId folder, ItemDirEntries*) override { adjusted.push_back(folder); }
  bool IsShortcutTarget(StableId id) override { return shortcut_targets.contains(id); }
  bool IsTopLevelVirtualFolder(EntryId entry) override { return names.contains(entry); }
  std::string GetFolderName(EntryId entry) override {
    auto it = names.find(entry);
    return it == names.end() ? "" : it->second;
  }
  bool GetRelativePath(StableId, plenko::ds::Status*, std::string*) override { return false; }

  absl::flat_hash_map<EntryId, std::string> names = {{entry_id::kMyPlenko, "My Plenko"},
                                                     {entry_id::kSharedPlenkos, "Shared plenkos"},
                                                     {entry_id::kComputers, "Computers"},
                                                     {entry_id::kShortcutTargetsById,
                                                      ".shortcut-targets-by-id"}};

  std::vector<std::pair<EntryId, std::string>> mirrors;
  std::vector<EntryId> adjusted;
  absl::flat_hash_set<StableId> shortcut_targets;
};

class FakeXattrProgress : public XattrProgress {
 public:
  void OnEntryGone(const Entry&) override {}
  void OnEntryMoved(const Entry&, const std::vector<StableId>&) override {}
  bool IsItemDownloading(StableId id) override { return downloading.contains(id); }

  absl::flat_hash_set<StableId> downloading;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_FAKE_COMPONENTS_FOR_TEST_H_

// An in-memory file system behind the OmbrelFS interface, for the bridge's tests: a tree of folders
// and files with their content, answering on the calling thread before each operation returns (as
// the real one does for cached answers). Tests seed it, script one failure per operation name,
// read the calls it received with their callers, and fire kernel-cache invalidations. Operations
// the bridge never calls fail the test.
//
// Thread safety: every method may be called from any thread; callbacks run without the lock held.

#ifndef FS_FUSE_FAKE_OMBREL_FS_FOR_TEST_H_
#define FS_FUSE_FAKE_OMBREL_FS_FOR_TEST_H_

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/time/clock.h"
#include "fs/core/stream/ombrel_fs.h"
#include "gtest/gtest.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace ombrel::fs {

class FakeOmbrelFS : public OmbrelFS {
 public:
  struct Call {
    std::string operation;
    ClientId client;
  };

  FakeOmbrelFS() {
    Node root;
    root.metadata = FolderMetadata(entry_id::kFSRoot);
    nodes_[entry_id::kFSRoot.value()] = root;
  }

  // Seeding. Each answers the new entry's id.
  EntryId AddFolder(EntryId parent, const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    return AddNodeLocked(parent, name, FolderMetadata(EntryId(next_id_)), "");
  }
  EntryId AddFile(EntryId parent, const std::string& name, const std::string& content) {
    std::lock_guard<std::mutex> lock(mu_);
    EntryMetadata metadata;
    metadata.type = kFile;
    metadata.attr_mask = kAttrRead | kAttrWrite;
    metadata.link_count = 1;
    return AddNodeLocked(parent, name, metadata, content);
  }
  // An entry of any kind, with `content` as its bytes (a link's text for kind kSymlink).
  EntryId AddEntry(EntryId parent, const std::string& name, EntryMetadata metadata,
                   const std::string& content) {
    std::lock_guard<std::mutex> lock(mu_);
    return AddNodeLocked(parent, name, metadata, content);
  }
  void SetShortcutTarget(EntryId shortcut, const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    shortcut_targets_[shortcut.value()] = path;
  }
  void SetSymlinkReadSupported(bool supported) { symlink_read_supported_ = supported; }
  void SetSymlinkToShortcutSupported(bool supported) { symlink_to_shortcut_supported_ = supported; }
  // Changes a file's bytes behind the kernel's back, as a change from the cloud does; its times
  // stay as they were.
  void ReplaceContent(EntryId file, const std::string& content) {
    std::lock_guard<std::mutex> lock(mu_);
    nodes_[file.value()].content = content;
  }
  // A listing element that the tree does not hold, as a peer's item names can arrive.
  void AddRawListingEntry(EntryId folder, DirEntry entry) {
    std::lock_guard<std::mutex> lock(mu_);
    raw_listing_[folder.value()].push_back(std::move(entry));
  }
  // The next call of `operation` answers `status` and changes nothing.
  void FailNext(const std::string& operation, plenko::ds::Status status) {
    std::lock_guard<std::mutex> lock(mu_);
    failures_[operation] = status;
  }

  // Inspection.
  std::optional<std::string> ContentOf(EntryId entry) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = nodes_.find(entry.value());
    if (it == nodes_.end()) return std::nullopt;
    return it->second.content;
  }
  std::optional<EntryId> ChildOf(EntryId parent, const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    const int64_t child = FindChildLocked(parent.value(), name);
    if (child == 0) return std::nullopt;
    return EntryId(child);
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  // Calls the invalidation callback the bridge installed, as the file system does from any thread.
  bool Invalidate(EntryId entry) {
    std::function<void(EntryId)> observer;
    {
      std::lock_guard<std::mutex> lock(mu_);
      observer = observer_;
    }
    if (!observer) return false;
    observer(entry);
    return true;
  }

  // The operations the bridge uses.
  void SetCloudChangeObserver(std::function<void(EntryId)> observer) override {
    std::lock_guard<std::mutex> lock(mu_);
    observer_ = std::move(observer);
  }
  void GetStorageSpaceUsage(
      const std::function<void(plenko::ds::Status, StorageSpaceUsage)>& callback) override {
    StorageSpaceUsage usage;
    usage.quota_total_blocks = 1000;
    usage.quota_free_blocks = 400;
    usage.disk_total_blocks = 2000;
    usage.disk_free_blocks = 300;
    const plenko::ds::Status status = Begin("GetStorageSpaceUsage", ClientId());
    callback(status, status == plenko::ds::SUCCESS ? usage : StorageSpaceUsage());
  }
  plenko::ds::Status GetMetadata(const ClientId& client, EntryId entry,
                                 EntryMetadata* out) const override {
    auto* self = const_cast<FakeOmbrelFS*>(this);
    const plenko::ds::Status status = self->Begin("GetMetadata", client);
    if (status != plenko::ds::SUCCESS) return status;
    std::lock_guard<std::mutex> lock(self->mu_);
    auto it = self->nodes_.find(entry.value());
    if (it == self->nodes_.end()) return plenko::ds::UNAVAILABLE_RESOURCE;
    *out = MetadataOf(it->second);
    return plenko::ds::SUCCESS;
  }
  int64_t GetAllocatedIdCount() override {
    std::lock_guard<std::mutex> lock(mu_);
    return next_id_;
  }
  int64_t GetFreeIdCount() override {
    std::lock_guard<std::mutex> lock(mu_);
    return INT64_MAX - next_id_;
  }
  void Lookup(const ClientId& client, EntryId parent, const std::string& name,
              EntryIdCallback callback) override {
    plenko::ds::Status status = Begin("Lookup", client);
    int64_t child = 0;
    if (status == plenko::ds::SUCCESS) {
      std::lock_guard<std::mutex> lock(mu_);
      status = FolderStatusLocked(parent.value());
      if (status == plenko::ds::SUCCESS) child = FindChildLocked(parent.value(), name);
      if (status == plenko::ds::SUCCESS && child == 0) status = plenko::ds::UNAVAILABLE_RESOURCE;
    }
    callback(status, EntryId(child));
  }
  void LookupAll(const ClientId& client, EntryId folder, DirEntriesCallback callback) override {
    plenko::ds::Status status = Begin("LookupAll", client);
    std::vector<DirEntry> entries;
    if (status == plenko::ds::SUCCESS) {
      std::lock_guard<std::mutex> lock(mu_);
      status = FolderStatusLocked(folder.value());
      for (const auto& [id, node] : nodes_) {
        if (id != entry_id::kFSRoot.value() && node.parent == folder.value()) {
          entries.emplace_back(MetadataOf(node), node.name);
        }
      }
      const auto raw = raw_listing_.find(folder.value());
      if (raw != raw_listing_.end()) {
        entries.insert(entries.end(), raw->second.begin(), raw->second.end());
      }
    }
    if (status != plenko::ds::SUCCESS) entries.clear();
    callback(status, std::move(entries));
  }
  void Create(const ClientId& client, EntryId parent, std::string name, EntryMetadata metadata,
              MetadataFlagSet flags, EntryIdCallback callback) override {
    metadata.size = 0;
    CreateNode("Create", client, parent, name, metadata, "", callback);
  }
  void Rename(const ClientId& client, EntryId old_parent, EntryId entry, EntryId new_parent,
              std::string new_name, RenameFlags flags, bool confirmed,
              StatusCallback callback) override {
    plenko::ds::Status status = Begin("Rename", client);
    if (status == plenko::ds::SUCCESS) {
      std::lock_guard<std::mutex> lock(mu_);
      status = FolderStatusLocked(new_parent.value());
      if (status == plenko::ds::SUCCESS && nodes_.count(entry.value()) == 0) {
        status = plenko::ds::UNAVAILABLE_RESOURCE;
      }
      const int64_t target = FindChildLocked(new_parent.value(), new_name);
      if (status == plenko::ds::SUCCESS && target != 0 && target != entry.value()) {
        // The replaced target goes to the trash whole, children and all.
        if (flags == kRenameNoReplace)
          status = plenko::ds::FILE_EXISTS;
        else
          RemoveSubtreeLocked(target);
      }
      if (status == plenko::ds::SUCCESS) {
        Node& node = nodes_[entry.value()];
        node.parent = new_parent.value();
        node.name = new_name;
      }
    }
    callback(status);
  }
  void Remove(const ClientId& client, EntryId entry, EntryId parent, bool confirmed,
              const StatusCallback& callback) override {
    plenko::ds::Status status = Begin("Remove", client);
    if (status == plenko::ds::SUCCESS) {
      std::lock_guard<std::mutex> lock(mu_);
      if (nodes_.count(entry.value()) == 0)
        status = plenko::ds::UNAVAILABLE_RESOURCE;
      else
        RemoveSubtreeLocked(entry.value());
    }
    callback(status);
  }
  void UpdateMetadata(const ClientId& client, EntryId entry, EntryMetadata metadata,
                      MetadataFlagSet flags, StatusCallback callback) override {
    plenko::ds::Status status = Begin("UpdateMetadata", client);
    if (status == plenko::ds::SUCCESS) {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = nodes_.find(entry.value());
      if (it == nodes_.end())
        status = plenko::ds::UNAVAILABLE_RESOURCE;
      else
        ApplyLocked(metadata, flags, &it->second);
    }
    callback(status);
  }
  void Open(const ClientId& client, EntryId entry, HandleCallback callback) override {
    plenko::ds::Status status = Begin("Open", client);
    int64_t handle = 0;
    if (status == plenko::ds::SUCCESS) {
      std::lock_guard<std::mutex> lock(mu_);
      if (nodes_.count(entry.value()) == 0) {
        status = plenko::ds::UNAVAILABLE_RESOURCE;
      } else {
        handle = next_id_++;
        handles_[handle] = entry.value();
      }
    }
    callback(status, handle);
  }
  void Close(int64_t handle, StatusCallback callback) override {
    plenko::ds::Status status = Begin("Close", ClientId());
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (handles_.erase(handle) == 0) status = plenko::ds::UNAVAILABLE_RESOURCE;
    }
    callback(status);
  }
  void Read(const ClientId& client, int64_t handle, int64_t size, int64_t offset,
            DataCallback callback) override {
    plenko::ds::Status status = Begin("Read", client);
    std::string data;
    if (status == plenko::ds::SUCCESS) {
      std::lock_guard<std::mutex> lock(mu_);
      Node* node = NodeOfHandleLocked(handle);
      if (node == nullptr)
        status = plenko::ds::UNAVAILABLE_RESOURCE;
      else if (offset < static_cast<int64_t>(node->content.size()))
        data = node->content.substr(offset, size);
    }
    Buffer buffer = Buffer::ForOverwrite(data.size());
    if (!data.empty()) std::memcpy(buffer.data(), data.data(), data.size());
    callback(status, std::move(buffer));
  }
  void Write(const ClientId& client, int64_t handle, Buffer data, int64_t offset,
             StatusCallback callback) override {
    plenko::ds::Status status = Begin("Write", client);
    if (status == plenko::ds::SUCCESS) {
      std::lock_guard<std::mutex> lock(mu_);
      Node* node = NodeOfHandleLocked(handle);
      if (node == nullptr) {
        status = plenko::ds::UNAVAILABLE_RESOURCE;
      } else {
        const size_t end = offset + data.size();
        if (node->content.size() < end) node->content.resize(end, '\0');
        node->content.replace(offset, data.size(), data.AsStringView());
      }
    }
    callback(status);
  }
  void Flush(const ClientId& client, int64_t handle, StatusCallback callback) override {
    callback(Begin("Flush", client));
  }
  void ListExtendedAttributes(
      EntryId entry,
      std::function<void(plenko::ds::Status, std::set<std::string>)> callback) override {
    plenko::ds::Status status = Begin("ListExtendedAttributes", ClientId());
    std::set<std::string> names;
    if (status == plenko::ds::SUCCESS) {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = nodes_.find(entry.value());
      if (it == nodes_.end())
        status = plenko::ds::UNAVAILABLE_RESOURCE;
      else
        for (const auto& [name, value] : it->second.xattrs) names.insert(name);
    }
    callback(status, std::move(names));
  }
  void RemoveExtendedAttribute(EntryId entry, const char* name, StatusCallback callback) override {
    plenko::ds::Status status = Begin("RemoveExtendedAttribute", ClientId());
    if (status == plenko::ds::SUCCESS) {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = nodes_.find(entry.value());
      if (it == nodes_.end())
        status = plenko::ds::UNAVAILABLE_RESOURCE;
      else if (it->second.xattrs.erase(name) == 0)
        status = plenko::ds::MISSING_ATTRIBUTE;
    }
    callback(status);
  }
  void GetExtendedAttribute(
      const ClientId& client, EntryId entry, const std::string& name,
      std::function<void(plenko::ds::Status, const std::string&)> callback) override {
    plenko::ds::Status status = Begin("GetExtendedAttribute", client);
    std::string value;
    if (status == plenko::ds::SUCCESS) {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = nodes_.find(entry.value());
      if (it == nodes_.end()) {
        status = plenko::ds::UNAVAILABLE_RESOURCE;
      } else {
        auto attr = it->second.xattrs.find(name);
        if (attr == it->second.xattrs.end())
          status = plenko::ds::MISSING_ATTRIBUTE;
        else
          value = attr->second;
      }
    }
    callback(status, value);
  }
  void SetExtendedAttribute(const ClientId& client, EntryId entry, const char* name,
                            const void* value, unsigned long size,
                            StatusCallback callback) override {
    plenko::ds::Status status = Begin("SetExtendedAttribute", client);
    if (status == plenko::ds::SUCCESS) {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = nodes_.find(entry.value());
      if (it == nodes_.end())
        status = plenko::ds::UNAVAILABLE_RESOURCE;
      else
        it->second.xattrs[name] = std::string(static_cast<const char*>(value), size);
    }
    callback(status);
  }
  bool IsCaseSensitive() override { return true; }
  void CreateWithContent(const ClientId& client, EntryId parent, std::string name,
                         EntryMetadata metadata, std::string content,
                         EntryIdCallback callback) override {
    CreateNode("CreateWithContent", client, parent, name, metadata, content, callback);
  }
  void ReadContent(const ClientId& client, EntryId entry, int64_t size, int64_t offset,
                   DataCallback callback) override {
    plenko::ds::Status status = Begin("ReadContent", client);
    std::string data;
    if (status == plenko::ds::SUCCESS) {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = nodes_.find(entry.value());
      if (it == nodes_.end())
        status = plenko::ds::UNAVAILABLE_RESOURCE;
      else if (offset < static_cast<int64_t>(it->second.content.size()))
        data = it->second.content.substr(offset, size);
    }
    Buffer buffer = Buffer::ForOverwrite(data.size());
    if (!data.empty()) std::memcpy(buffer.data(), data.data(), data.size());
    callback(status, std::move(buffer));
  }
  plenko::ds::Status GetShortcutTargetPath(EntryId shortcut, std::string* path) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = shortcut_targets_.find(shortcut.value());
    if (it == shortcut_targets_.end()) return plenko::ds::UNAVAILABLE_RESOURCE;
    *path = it->second;
    return plenko::ds::SUCCESS;
  }
  bool IsSymlinkToShortcutSupported() override { return symlink_to_shortcut_supported_; }
  // Paths relative to the volume's root, without a leading slash.
  void LookupByPath(const ClientId& client, const std::string& path,
                    const EntryIdCallback& callback) override {
    plenko::ds::Status status = Begin("LookupByPath", client);
    int64_t current = entry_id::kFSRoot.value();
    if (status == plenko::ds::SUCCESS) {
      std::lock_guard<std::mutex> lock(mu_);
      std::stringstream components(path);
      for (std::string name; std::getline(components, name, '/');) {
        if (name.empty()) continue;
        current = FindChildLocked(current, name);
        if (current == 0) break;
      }
      if (current == 0) status = plenko::ds::UNAVAILABLE_RESOURCE;
    }
    callback(status, EntryId(status == plenko::ds::SUCCESS ? current : 0));
  }
  // The shortcut record a create asked for, by the new entry's id.
  EntryMetadata MetadataAsCreated(EntryId entry) {
    std::lock_guard<std::mutex> lock(mu_);
    return nodes_[entry.value()].metadata;
  }
  bool IsSymlinkReadSupported() override { return symlink_read_supported_; }
  // A record of the entry as the tree holds it now, valid until the next call for that entry.
  const Entry* GetCachedEntry(EntryId entry) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = nodes_.find(entry.value());
    if (it == nodes_.end()) return nullptr;
    auto record = std::make_unique<Entry>(entry.value(), it->second.name, 0,
                                          std::vector<EntryId>{EntryId(it->second.parent)}, 1,
                                          MetadataOf(it->second), false);
    const Entry* result = record.get();
    cached_[entry.value()] = std::move(record);
    return result;
  }

  // Operations the bridge never calls.
  void Init(const Options& options, MessageLoop* loop, Platform* platform,
            OmbrelFSDelegate* delegate, SharedConfig* shared_config,
            MetricsRecorder* metrics_recorder, std::shared_ptr<CloudDataSource> cloud_store,
            StatusCallback callback) override {
    return Unexpected<void>("Init");
  }
  void Shutdown() override { return Unexpected<void>("Shutdown"); }
  bool IsIdle() override { return Unexpected<bool>("IsIdle"); }
  void SetChangeReplayerDelegate(ChangeReplayerDelegate* delegate) override {
    return Unexpected<void>("SetChangeReplayerDelegate");
  }
  void OnMachineRootIDDetermined(std::string id) override {
    return Unexpected<void>("OnMachineRootIDDetermined");
  }
  void StopChangeReplay() override { return Unexpected<void>("StopChangeReplay"); }
  void GetRootId(std::function<void(std::string)> callback) override {
    return Unexpected<void>("GetRootId");
  }
  void UpdateQuotaInfo(const std::function<void(bool)>& callback) override {
    return Unexpected<void>("UpdateQuotaInfo");
  }
  plenko::ds::Status GetContentCacheDiskSpace(ContentCacheDiskSpace* out) override {
    return Unexpected<plenko::ds::Status>("GetContentCacheDiskSpace");
  }
  void LookupParentEntryIdAndChildNameByPath(
      const ClientId& client, const std::string& path,
      std::function<void(plenko::ds::Status, EntryId, const std::string&)> callback) override {
    return Unexpected<void>("LookupParentEntryIdAndChildNameByPath");
  }
  void LookupAllWithItems(const ClientId& client, EntryId folder,
                          ItemDirEntriesCallback callback) override {
    return Unexpected<void>("LookupAllWithItems");
  }
  plenko::ds::Status GetPathByStableId(StableId id, std::string* path) override {
    return Unexpected<plenko::ds::Status>("GetPathByStableId");
  }
  plenko::ds::Status GetBrowsablePathByStableId(StableId id, std::string* path) override {
    return Unexpected<plenko::ds::Status>("GetBrowsablePathByStableId");
  }
  void GetPathByItemId(
      const std::string& item_id,
      std::function<void(plenko::ds::Status, const std::string&)> callback) override {
    return Unexpected<void>("GetPathByItemId");
  }
  std::string GetMountPath() override { return Unexpected<std::string>("GetMountPath"); }
  std::string GetAbsolutePath(const std::string& relative) override {
    return Unexpected<std::string>("GetAbsolutePath");
  }
  std::string GetTitleFromEntryCache(StableId id) override {
    return Unexpected<std::string>("GetTitleFromEntryCache");
  }
  bool IsItemDownloading(StableId id) override { return Unexpected<bool>("IsItemDownloading"); }
  void LookupOrCreate(
      const ClientId& client, EntryId parent, const std::string& name, EntryMetadata metadata,
      MetadataFlagSet flags, CreateFlags create_flags,
      const std::function<void(plenko::ds::Status, bool existed, EntryId,
                               std::unique_ptr<plenko::ds::Item>)>& callback) override {
    return Unexpected<void>("LookupOrCreate");
  }
  void CheckEntryPermission(EntryId entry, EntryId parent, StatusCallback callback) override {
    return Unexpected<void>("CheckEntryPermission");
  }
  void FlushOpenHandles(StatusCallback callback) override {
    return Unexpected<void>("FlushOpenHandles");
  }
  void GetThumbnail(const plenko::ds::ThumbnailRequest& request,
                    std::function<void(plenko::ds::Status, std::string)> callback) override {
    return Unexpected<void>("GetThumbnail");
  }
  void GetPendingUploadStatus(
      std::function<void(plenko::ds::Status, const PendingUploadStatus&)> callback) override {
    return Unexpected<void>("GetPendingUploadStatus");
  }
  void CopyPendingUploadFiles(const std::string& destination, std::function<void(double)> progress,
                              StatusCallback callback) override {
    return Unexpected<void>("CopyPendingUploadFiles");
  }
  void CancelCopyPendingUploadFiles() override {
    return Unexpected<void>("CancelCopyPendingUploadFiles");
  }
  void GetActivityState(
      std::function<void(plenko::ds::Status, SyncEngineActivityState)> callback) override {
    return Unexpected<void>("GetActivityState");
  }
  void ResetCache(CacheResetOptions options,
                  std::function<void(plenko::ds::Status, const std::string&)> callback) override {
    return Unexpected<void>("ResetCache");
  }
  void GetAccount(
      std::function<void(plenko::ds::Status, const plenko::ds::Account&)> callback) override {
    return Unexpected<void>("GetAccount");
  }
  void SetMountPath(const std::string& path) override { return Unexpected<void>("SetMountPath"); }
  void GetAccountSettings(
      std::function<void(plenko::ds::Status, const plenko::ds::UserPrefList&)> callback) override {
    return Unexpected<void>("GetAccountSettings");
  }
  void ListUserPrefs(
      std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) override {
    return Unexpected<void>("ListUserPrefs");
  }
  void ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                       ItemQueryCallback callback) override {
    return Unexpected<void>("ListTeamPlenkos");
  }
  void LookupByStableId(StableId id, const LookupByStableIdOptions& options,
                        ItemCallback callback) override {
    return Unexpected<void>("LookupByStableId");
  }
  void GetItemsByItemIds(const absl::flat_hash_set<std::string>& item_ids,
                         GetItemsByItemIdsMode mode, const ItemsCallback& callback) override {
    return Unexpected<void>("GetItemsByItemIds");
  }
  plenko::ds::Status GetItemByStableId(StableId id, plenko::ds::Item* item) override {
    return Unexpected<plenko::ds::Status>("GetItemByStableId");
  }
  void SetPin(EntryId entry, bool pinned, StatusCallback callback) override {
    return Unexpected<void>("SetPin");
  }
  void SetPinForItem(const plenko::ds::Item& item, bool pinned, StatusCallback callback) override {
    return Unexpected<void>("SetPinForItem");
  }
  bool CanPin(const plenko::ds::Item& item) override { return Unexpected<bool>("CanPin"); }
  void GetPin(EntryId entry, std::function<void(plenko::ds::Status, bool)> callback) override {
    return Unexpected<void>("GetPin");
  }
  bool IsSymlinkCreateSupported() override { return Unexpected<bool>("IsSymlinkCreateSupported"); }
  void PollForChanges(const plenko::ds::PollForChangesOptions& options,
                      std::function<void(plenko::ds::Status, PollResult)> callback) override {
    return Unexpected<void>("PollForChanges");
  }
  bool HasPathPrefix(const std::string& path, const std::string& prefix) override {
    return Unexpected<bool>("HasPathPrefix");
  }
  void ForceRefreshFolder(EntryId folder, StatusCallback callback) override {
    return Unexpected<void>("ForceRefreshFolder");
  }
  void CancelUpload(StableId id) override { return Unexpected<void>("CancelUpload"); }
  void QueryAncestorChain(const std::string& item_id, StatusCallback callback) override {
    return Unexpected<void>("QueryAncestorChain");
  }
  Ombrel* GetOmbrel() override { return Unexpected<Ombrel*>("GetOmbrel"); }
  plenko::ds::Status GetEntryIdForStableId(StableId id, EntryId* entry) override {
    return Unexpected<plenko::ds::Status>("GetEntryIdForStableId");
  }
  plenko::ds::Status GetEntryFromStableId(StableId id, const Entry** entry) override {
    return Unexpected<plenko::ds::Status>("GetEntryFromStableId");
  }
  void UpdateOpenHandlesToHeadRevision(StableId id, StatusCallback callback) override {
    return Unexpected<void>("UpdateOpenHandlesToHeadRevision");
  }
  void AddActivityDelegate(const std::string& key, SyncEngineActivityDelegate* delegate) override {
    return Unexpected<void>("AddActivityDelegate");
  }
  void RemoveActivityDelegate(const std::string& key) override {
    return Unexpected<void>("RemoveActivityDelegate");
  }
  bool IsVirtualFolderEntry(EntryId entry) override {
    return Unexpected<bool>("IsVirtualFolderEntry");
  }
  void AddShortcut(StableId target, const std::string& path, StatusCallback callback) override {
    return Unexpected<void>("AddShortcut");
  }
  void SetChangeReplayerObserver(ChangeReplayerObserver* observer) override {
    return Unexpected<void>("SetChangeReplayerObserver");
  }
  void SetThumbnailManager(std::unique_ptr<ThumbnailManager> manager) override {
    return Unexpected<void>("SetThumbnailManager");
  }

 private:
  struct Node {
    EntryMetadata metadata;
    int64_t parent = 0;
    std::string name;
    std::string content;
    std::map<std::string, std::string> xattrs;
  };

  template <typename T>
  static T Unexpected(const char* operation) {
    ADD_FAILURE() << "The bridge called " << operation;
    if constexpr (std::is_same_v<T, plenko::ds::Status>) {
      return plenko::ds::UNSUPPORTED;
    } else if constexpr (!std::is_void_v<T>) {
      return T{};
    }
  }

  static EntryMetadata FolderMetadata(EntryId id) {
    EntryMetadata metadata;
    metadata.id = id;
    metadata.type = kFolder;
    metadata.attr_mask = kAttrRead | kAttrWrite | kAttrExecute;
    metadata.link_count = 2;
    return metadata;
  }

  static EntryMetadata MetadataOf(const Node& node) {
    EntryMetadata metadata = node.metadata;
    if (metadata.type != kFolder) metadata.size = static_cast<int64_t>(node.content.size());
    return metadata;
  }

  // Records the call and answers the scripted failure, if any.
  plenko::ds::Status Begin(const std::string& operation, const ClientId& client) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back({operation, client});
    auto it = failures_.find(operation);
    if (it == failures_.end()) return plenko::ds::SUCCESS;
    const plenko::ds::Status status = it->second;
    failures_.erase(it);
    return status;
  }

  void CreateNode(const std::string& operation, const ClientId& client, EntryId parent,
                  const std::string& name, EntryMetadata metadata, const std::string& content,
                  const EntryIdCallback& callback) {
    plenko::ds::Status status = Begin(operation, client);
    EntryId created;
    if (status == plenko::ds::SUCCESS) {
      std::lock_guard<std::mutex> lock(mu_);
      status = FolderStatusLocked(parent.value());
      if (status == plenko::ds::SUCCESS && FindChildLocked(parent.value(), name) != 0) {
        status = plenko::ds::FILE_EXISTS;
      }
      if (status == plenko::ds::SUCCESS) {
        metadata.link_count = metadata.type == kFolder ? 2 : 1;
        created = AddNodeLocked(parent, name, metadata, content);
      }
    }
    callback(status, created);
  }

  EntryId AddNodeLocked(EntryId parent, const std::string& name, EntryMetadata metadata,
                        const std::string& content) {
    const EntryId id(next_id_++);
    metadata.id = id;
    metadata.mtime = metadata.ctime = metadata.atime = metadata.crtime = absl::Now();
    nodes_[id.value()] = Node{metadata, parent.value(), name, content, {}};
    return id;
  }

  plenko::ds::Status FolderStatusLocked(int64_t folder) const {
    auto it = nodes_.find(folder);
    if (it == nodes_.end()) return plenko::ds::UNAVAILABLE_RESOURCE;
    if (it->second.metadata.type != kFolder) return plenko::ds::FILE_IS_NOT_A_DIRECTORY;
    return plenko::ds::SUCCESS;
  }

  int64_t FindChildLocked(int64_t parent, const std::string& name) const {
    for (const auto& [id, node] : nodes_) {
      if (id != entry_id::kFSRoot.value() && node.parent == parent && node.name == name) return id;
    }
    return 0;
  }

  void RemoveSubtreeLocked(int64_t entry) {
    std::vector<int64_t> children;
    for (const auto& [id, node] : nodes_) {
      if (node.parent == entry && id != entry_id::kFSRoot.value()) children.push_back(id);
    }
    for (int64_t child : children) RemoveSubtreeLocked(child);
    nodes_.erase(entry);
  }

  Node* NodeOfHandleLocked(int64_t handle) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return nullptr;
    auto node = nodes_.find(it->second);
    return node == nodes_.end() ? nullptr : &node->second;
  }

  static void ApplyTime(absl::Time requested, absl::Time* field) {
    *field = requested == kRequestedNow ? absl::Now() : requested;
  }

  void ApplyLocked(const EntryMetadata& metadata, MetadataFlagSet flags, Node* node) {
    if (flags.size) node->content.resize(metadata.size, '\0');
    if (flags.attr_mask) node->metadata.attr_mask = metadata.attr_mask;
    if (flags.atime) ApplyTime(metadata.atime, &node->metadata.atime);
    if (flags.mtime) ApplyTime(metadata.mtime, &node->metadata.mtime);
    if (flags.crtime) ApplyTime(metadata.crtime, &node->metadata.crtime);
  }

  mutable std::mutex mu_;
  int64_t next_id_ = entry_id::kFirstCountedId;
  std::map<int64_t, Node> nodes_;
  std::map<int64_t, int64_t> handles_;
  std::map<int64_t, std::vector<DirEntry>> raw_listing_;
  std::map<std::string, plenko::ds::Status> failures_;
  std::vector<Call> calls_;
  std::function<void(EntryId)> observer_;
  std::map<int64_t, std::unique_ptr<Entry>> cached_;
  std::map<int64_t, std::string> shortcut_targets_;
  std::atomic<bool> symlink_read_supported_{false};
  std::atomic<bool> symlink_to_shortcut_supported_{false};
};

}  // namespace ombrel::fs

#pragma GCC diagnostic pop

#endif  // FS_FUSE_FAKE_OMBREL_FS_FOR_TEST_H_

// The in-memory file system.
#include "fs/core/stream/fake_ombrel_fs.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "client/base/clock.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Status;

constexpr EntryId kRoot = entry_id::kFSRoot;
constexpr EntryId kTopFolder = entry_id::kMyPlenko;

struct EntryRecord {
  EntryMetadata metadata;
  std::string name;
  std::vector<EntryId> children;  // insertion order: the order of listings and lookups
  bool removed = false;           // removed while open: invisible, deleted at the last close
  int32_t open_count = 0;
  Buffer content;
};

// Resizes `buffer` to `size`; bytes gained read as zero, never as what a shrink left behind.
void ResizeZeroFilled(Buffer* buffer, uint64_t size) {
  const uint64_t old_size = buffer->size();
  buffer->Reserve(size);
  if (size > old_size) std::memset(buffer->data() + old_size, 0, size - old_size);
}

class FakeOmbrelFSImpl : public FakeOmbrelFS {
 public:
  explicit FakeOmbrelFSImpl(const Clock* clock) : clock_(clock) {}

  void Init(const Options&, MessageLoop*, Platform*, OmbrelFSDelegate*, SharedConfig*, MetricsRecorder*,
            std::shared_ptr<CloudDataSource>, StatusCallback callback) override {
    EntryRecord& top = entries_[kTopFolder];
    top.metadata = MakeVirtualFolderEntryMetadata(kTopFolder);
    EntryRecord& root = entries_[kRoot];
    root.metadata = MakeVirtualFolderEntryMetadata(kRoot);
    root.children.push_back(kTopFolder);
    callback(plenko::ds::SUCCESS);
  }
  void Shutdown() override {}
  bool IsIdle() override { return false; }
  void SetCloudChangeObserver(std::function<void(EntryId)>) override {}
  void SetChangeReplayerDelegate(ChangeReplayerDelegate*) override {}
  void OnMachineRootIDDetermined(std::string) override {}
  void StopChangeReplay() override {}

  void GetRootId(std::function<void(std::string)> callback) override { callback(""); }
  void UpdateQuotaInfo(const std::function<void(bool)>&) override {}
  // Nothing limits an in-memory volume; a zero total would read as a full disk.
  void GetStorageSpaceUsage(const std::function<void(Status, StorageSpaceUsage)>& callback) override {
    const uint64_t all = StorageSpaceUsage::kUnlimitedBlocks;
    callback(plenko::ds::SUCCESS, StorageSpaceUsage{all, all, all, all});
  }
  Status GetContentCacheDiskSpace(ContentCacheDiskSpace*) override { return plenko::ds::UNSUPPORTED; }

  Status GetMetadata(const ClientId&, EntryId entry, EntryMetadata* out) const override {
    auto it = entries_.find(entry);
    if (it == entries_.end()) return plenko::ds::UNAVAILABLE_RESOURCE;
    *out = it->second.metadata;
    return plenko::ds::SUCCESS;
  }
  int64_t GetAllocatedIdCount() override { return next_id_; }
  int64_t GetFreeIdCount() override { return std::numeric_limits<int64_t>::max() - next_id_; }

  void Lookup(const ClientId&, EntryId parent, const std::string& name, EntryIdCallback callback) override {
    for (EntryId child : VisibleChildren(parent)) {
      if (entries_.at(child).name == name) return callback(plenko::ds::SUCCESS, child);
    }
    callback(plenko::ds::UNAVAILABLE_RESOURCE, EntryId());
  }
  void LookupByPath(const ClientId&, const std::string&, const EntryIdCallback& callback) override {
    callback(plenko::ds::UNSUPPORTED, EntryId());
  }
  void LookupParentEntryIdAndChildNameByPath(
      const ClientId&, const std::string&,
      std::function<void(Status, EntryId, const std::string&)> callback) override {
    callback(plenko::ds::UNSUPPORTED, EntryId(), "");
  }
  void LookupAll(const ClientId& client, EntryId folder, DirEntriesCallback callback) override {
    LookupAllWithItems(client, folder, [&callback](Status status, ItemDirEntries listing) {
      std::vector<DirEntry> entries;
      for (auto& [entry, item] : listing) entries.push_back(std::move(entry));
      callback(status, std::move(entries));
    });
  }
  void LookupAllWithItems(const ClientId&, EntryId folder, ItemDirEntriesCallback callback) override {
    ItemDirEntries listing;
    for (EntryId child : VisibleChildren(folder)) {
      const EntryRecord& record = entries_.at(child);
      listing.emplace_back(DirEntry(record.metadata, record.name), nullptr);
    }
    callback(plenko::ds::SUCCESS, std::move(listing));
  }
  const Entry* GetCachedEntry(EntryId) override { return &blank_entry_; }
  Status GetPathByStableId(StableId, std::string*) override { return plenko::ds::UNSUPPORTED; }
  Status GetBrowsablePathByStableId(StableId, std::string*) override { return plenko::ds::UNSUPPORTED; }
  void GetPathByItemId(const std::string&, std::function<void(Status, const std::string&)> callback) override {
    callback(plenko::ds::UNSUPPORTED, "");
  }
  Status GetShortcutTargetPath(EntryId, std::string*) override { return plenko::ds::UNSUPPORTED; }
  std::string GetMountPath() override { return ""; }
  std::string GetAbsolutePath(const std::string&) override { return ""; }
  std::string GetTitleFromEntryCache(StableId) override { return ""; }
  bool IsItemDownloading(StableId) override { return false; }

  void Create(const ClientId&, EntryId parent, std::string name, EntryMetadata metadata, MetadataFlagSet,
              EntryIdCallback callback) override {
    auto parent_it = entries_.find(parent);
    if (parent_it == entries_.end()) return callback(plenko::ds::UNAVAILABLE_RESOURCE, EntryId());
    const EntryId id = NextId();
    const absl::Time now = Now();
    metadata.id = id;
    metadata.atime = metadata.mtime = metadata.ctime = metadata.crtime = now;
    metadata.attr_mask |= kAttrRead | kAttrWrite;
    if (metadata.type == kFolder) {
      metadata.attr_mask |= kAttrExecute;
      subdirectories_[parent].insert(id);
      RecomputeLinkCount(parent);
    }
    EntryRecord& record = entries_[id];
    record.metadata = metadata;
    record.name = std::move(name);
    entries_.at(parent).children.push_back(id);
    RecomputeLinkCount(id);
    callback(plenko::ds::SUCCESS, id);
  }
  void CreateWithContent(const ClientId&, EntryId, std::string, EntryMetadata, std::string,
                         EntryIdCallback callback) override {
    callback(plenko::ds::UNSUPPORTED, EntryId());
  }
  void LookupOrCreate(
      const ClientId&, EntryId, const std::string&, EntryMetadata, MetadataFlagSet, CreateFlags,
      const std::function<void(Status, bool, EntryId, std::unique_ptr<plenko::ds::Item>)>& callback) override {
    callback(plenko::ds::UNSUPPORTED, false, EntryId(), nullptr);
  }

  // A target of the new name is the found child itself (a rename onto its own name) or another
  // entry, which replacement removes or which a no-replace rename refuses.
  void Rename(const ClientId&, EntryId old_parent, EntryId entry, EntryId new_parent, std::string new_name,
              RenameFlags flags, bool, StatusCallback callback) override {
    if (!entries_.contains(entry) || !entries_.contains(old_parent) || !entries_.contains(new_parent)) {
      return callback(plenko::ds::UNAVAILABLE_RESOURCE);
    }
    EntryId existing;
    const bool exists = FindChild(new_parent, new_name, &existing);
    const bool same = exists && existing == entry;
    if (exists && flags == kRenameNoReplace) return callback(same ? plenko::ds::SUCCESS : plenko::ds::FILE_EXISTS);
    if (exists && !same) Remove(InternalClientId(), existing, new_parent, true, [](Status) {});
    EntryRecord& record = entries_.at(entry);
    record.name = std::move(new_name);
    record.metadata.ctime = Now();
    EraseFirst(&entries_.at(old_parent).children, entry);
    entries_.at(new_parent).children.push_back(entry);
    callback(plenko::ds::SUCCESS);
  }
  void CheckEntryPermission(EntryId, EntryId, StatusCallback callback) override { callback(plenko::ds::SUCCESS); }
  void Remove(const ClientId&, EntryId entry, EntryId, bool, const StatusCallback& callback) override {
    auto it = entries_.find(entry);
    if (it == entries_.end()) return callback(plenko::ds::UNAVAILABLE_RESOURCE);
    it->second.removed = true;
    if (it->second.open_count <= 0) Delete(entry);
    callback(plenko::ds::SUCCESS);
  }
  void UpdateMetadata(const ClientId&, EntryId entry, EntryMetadata metadata, MetadataFlagSet flags,
                      StatusCallback callback) override {
    auto it = entries_.find(entry);
    if (it == entries_.end()) return callback(plenko::ds::UNAVAILABLE_RESOURCE);
    const bool any_time = flags.atime || flags.mtime || flags.crtime;
    if (flags.size && (any_time || flags.attr_mask)) return callback(plenko::ds::UNSUPPORTED);
    if (!flags.size && !any_time) return callback(plenko::ds::UNSUPPORTED);
    EntryRecord& record = it->second;
    const absl::Time now = Now();
    if (flags.size) {
      ResizeZeroFilled(&record.content, static_cast<uint64_t>(std::max<int64_t>(metadata.size, 0)));
      record.metadata.size = static_cast<int64_t>(record.content.size());
    } else if (flags.crtime) {
      record.metadata.crtime = metadata.crtime == kRequestedNow ? now : metadata.crtime;
    } else if (flags.mtime) {
      record.metadata.mtime = metadata.mtime == kRequestedNow ? now : metadata.mtime;
    } else {
      record.metadata.atime = metadata.atime == kRequestedNow ? now : metadata.atime;
    }
    record.metadata.ctime = now;
    callback(plenko::ds::SUCCESS);
  }

  void Open(const ClientId&, EntryId entry, HandleCallback callback) override {
    auto it = entries_.find(entry);
    if (it == entries_.end()) return callback(plenko::ds::UNAVAILABLE_RESOURCE, 0);
    const int64_t handle = NextFreeNumber();
    handles_[handle] = entry;
    ++it->second.open_count;
    callback(plenko::ds::SUCCESS, handle);
  }
  void Close(int64_t handle, StatusCallback callback) override {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return callback(plenko::ds::INVALID_ARGUMENT);
    const EntryId entry = it->second;
    handles_.erase(it);
    EntryRecord& record = entries_.at(entry);
    if (--record.open_count <= 0 && record.removed) Delete(entry);
    callback(plenko::ds::SUCCESS);
  }
  void Read(const ClientId&, int64_t handle, int64_t size, int64_t offset, DataCallback callback) override {
    EntryRecord* record = RecordOfHandle(handle);
    if (record == nullptr || size < 0 || offset < 0) return callback(plenko::ds::INVALID_ARGUMENT, Buffer());
    const int64_t length = static_cast<int64_t>(record->content.size());
    const int64_t begin = std::min(offset, length);
    const int64_t end = std::min(offset + std::min(size, length), length);
    Buffer data;
    if (end > begin) data.Append(record->content.data() + begin, static_cast<uint64_t>(end - begin));
    record->metadata.atime = Now();
    callback(plenko::ds::SUCCESS, std::move(data));
  }
  void ReadContent(const ClientId&, EntryId, int64_t, int64_t, DataCallback callback) override {
    callback(plenko::ds::UNSUPPORTED, Buffer());
  }
  void Write(const ClientId&, int64_t handle, Buffer data, int64_t offset, StatusCallback callback) override {
    EntryRecord* record = RecordOfHandle(handle);
    if (record == nullptr || offset < 0) return callback(plenko::ds::INVALID_ARGUMENT);
    const uint64_t end = static_cast<uint64_t>(offset) + data.size();
    if (end > record->content.size()) ResizeZeroFilled(&record->content, end);
    if (!data.empty()) std::memcpy(record->content.data() + offset, data.data(), data.size());
    record->metadata.size = static_cast<int64_t>(record->content.size());
    record->metadata.mtime = Now();
    callback(plenko::ds::SUCCESS);
  }
  void Flush(const ClientId&, int64_t, StatusCallback callback) override { callback(plenko::ds::SUCCESS); }
  void FlushOpenHandles(StatusCallback callback) override { callback(plenko::ds::SUCCESS); }
  void GetThumbnail(const plenko::ds::ThumbnailRequest&, std::function<void(Status, std::string)> callback) override {
    callback(plenko::ds::UNSUPPORTED, "");
  }

  void ListExtendedAttributes(EntryId, std::function<void(Status, std::set<std::string>)> callback) override {
    callback(plenko::ds::UNSUPPORTED, {});
  }
  void RemoveExtendedAttribute(EntryId, const char*, StatusCallback callback) override {
    callback(plenko::ds::UNSUPPORTED);
  }
  void GetExtendedAttribute(const ClientId&, EntryId entry, const std::string& name,
                            std::function<void(Status, const std::string&)> callback) override {
    if (name != kXAttrItemId) return callback(plenko::ds::UNSUPPORTED, "");
    callback(plenko::ds::SUCCESS, "fake-" + entry.ToString());
  }
  void SetExtendedAttribute(const ClientId&, EntryId, const char*, const void*, unsigned long,
                            StatusCallback callback) override {
    callback(plenko::ds::UNSUPPORTED);
  }

  void GetPendingUploadStatus(std::function<void(Status, const PendingUploadStatus&)> callback) override {
    callback(plenko::ds::UNSUPPORTED, PendingUploadStatus());
  }
  void CopyPendingUploadFiles(const std::string&, std::function<void(double)>, StatusCallback callback) override {
    callback(plenko::ds::UNSUPPORTED);
  }
  void CancelCopyPendingUploadFiles() override {}

  void GetActivityState(std::function<void(Status, SyncEngineActivityState)> callback) override {
    callback(plenko::ds::UNSUPPORTED, SyncEngineActivityState());
  }
  void ResetCache(CacheResetOptions, std::function<void(Status, const std::string&)> callback) override {
    callback(plenko::ds::UNSUPPORTED, "");
  }
  void GetAccount(std::function<void(Status, const plenko::ds::Account&)> callback) override {
    callback(plenko::ds::SUCCESS, plenko::ds::Account());
  }
  void SetMountPath(const std::string&) override {}
  void GetAccountSettings(std::function<void(Status, const plenko::ds::UserPrefList&)> callback) override {
    callback(plenko::ds::SUCCESS, plenko::ds::UserPrefList());
  }
  void ListUserPrefs(std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) override {
    callback(plenko::ds::ListUserPrefsResponse());
  }
  void ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest&, ItemQueryCallback callback) override {
    auto response = std::make_unique<plenko::ds::ItemQueryResponse>();
    response->set_status(plenko::ds::UNSUPPORTED);
    callback(std::move(response));
  }

  void LookupByStableId(StableId, const LookupByStableIdOptions&, ItemCallback callback) override {
    callback(plenko::ds::UNSUPPORTED, nullptr);
  }
  void GetItemsByItemIds(const absl::flat_hash_set<std::string>&, GetItemsByItemIdsMode,
                         const ItemsCallback& callback) override {
    callback(plenko::ds::UNSUPPORTED, {});
  }
  Status GetItemByStableId(StableId, plenko::ds::Item*) override { return plenko::ds::UNSUPPORTED; }

  void SetPin(EntryId, bool, StatusCallback callback) override { callback(plenko::ds::UNSUPPORTED); }
  void SetPinForItem(const plenko::ds::Item&, bool, StatusCallback callback) override {
    callback(plenko::ds::UNSUPPORTED);
  }
  bool CanPin(const plenko::ds::Item&) override { return false; }
  void GetPin(EntryId, std::function<void(Status, bool)> callback) override { callback(plenko::ds::UNSUPPORTED, false); }

  bool IsSymlinkToShortcutSupported() override { return false; }
  bool IsSymlinkCreateSupported() override { return false; }
  bool IsSymlinkReadSupported() override { return false; }

  void PollForChanges(const plenko::ds::PollForChangesOptions&,
                      std::function<void(Status, PollResult)> callback) override {
    callback(plenko::ds::SUCCESS, PollResult());
  }
  bool IsCaseSensitive() override { return true; }
  bool HasPathPrefix(const std::string& path, const std::string& prefix) override {
    return path.compare(0, prefix.size(), prefix) == 0;
  }
  void ForceRefreshFolder(EntryId, StatusCallback callback) override { callback(plenko::ds::SUCCESS); }
  void CancelUpload(StableId) override {}
  void QueryAncestorChain(const std::string&, StatusCallback callback) override { callback(plenko::ds::SUCCESS); }
  Ombrel* GetOmbrel() override { return nullptr; }
  Status GetEntryIdForStableId(StableId, EntryId*) override { return plenko::ds::UNAVAILABLE_RESOURCE; }
  Status GetEntryFromStableId(StableId, const Entry**) override { return plenko::ds::UNAVAILABLE_RESOURCE; }
  void UpdateOpenHandlesToHeadRevision(StableId, StatusCallback callback) override {
    callback(plenko::ds::UNSUPPORTED);
  }
  void AddActivityDelegate(const std::string&, SyncEngineActivityDelegate*) override {}
  void RemoveActivityDelegate(const std::string&) override {}
  // The synthetic folders' ids that no Create handed out.
  bool IsVirtualFolderEntry(EntryId entry) override {
    return entry.value() < kTopFolder.value() && !created_.contains(entry);
  }
  void AddShortcut(StableId, const std::string&, StatusCallback callback) override {
    callback(plenko::ds::UNSUPPORTED);
  }
  void SetChangeReplayerObserver(ChangeReplayerObserver*) override {}
  void SetThumbnailManager(std::unique_ptr<ThumbnailManager>) override {}

 private:
  absl::Time Now() const { return absl::FromUnixMillis(clock_->NowUnixMillis()); }

  // The next number of the counter that no entry uses (Init's entries are stepped over).
  int64_t NextFreeNumber() {
    while (entries_.contains(EntryId(next_id_))) ++next_id_;
    return next_id_++;
  }
  EntryId NextId() {
    const EntryId id(NextFreeNumber());
    created_.insert(id);
    return id;
  }

  std::vector<EntryId> VisibleChildren(EntryId parent) const {
    std::vector<EntryId> visible;
    auto it = entries_.find(parent);
    if (it == entries_.end()) return visible;
    for (EntryId child : it->second.children) {
      if (!entries_.at(child).removed) visible.push_back(child);
    }
    return visible;
  }

  bool FindChild(EntryId parent, const std::string& name, EntryId* out) {
    Status found = plenko::ds::UNKNOWN_STATUS;
    Lookup(InternalClientId(), parent, name, [&found, out](Status status, EntryId id) {
      found = status;
      *out = id;
    });
    return found == plenko::ds::SUCCESS;
  }

  void RecomputeLinkCount(EntryId id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    EntryMetadata& metadata = it->second.metadata;
    if (metadata.type != kFolder) {
      metadata.link_count = 1;
      return;
    }
    auto subdirectories = subdirectories_.find(id);
    metadata.link_count = 2 + (subdirectories == subdirectories_.end() ? 0 : subdirectories->second.size());
  }

  static void EraseFirst(std::vector<EntryId>* ids, EntryId id) {
    auto it = std::find(ids->begin(), ids->end(), id);
    if (it != ids->end()) ids->erase(it);
  }

  // Drops the entry and unlinks it from the folder that lists it. Children of a deleted folder
  // stay, reachable by id only.
  void Delete(EntryId entry) {
    for (auto& [id, record] : entries_) {
      if (std::find(record.children.begin(), record.children.end(), entry) == record.children.end()) continue;
      auto subdirectories = subdirectories_.find(id);
      if (subdirectories != subdirectories_.end()) subdirectories->second.erase(entry);
      RecomputeLinkCount(id);
      EraseFirst(&record.children, entry);
      break;
    }
    entries_.erase(entry);
  }

  EntryRecord* RecordOfHandle(int64_t handle) {
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : &entries_.at(it->second);
  }

  const Clock* const clock_;
  int64_t next_id_ = 2;
  absl::flat_hash_map<EntryId, EntryRecord> entries_;
  absl::flat_hash_map<EntryId, absl::flat_hash_set<EntryId>> subdirectories_;
  absl::flat_hash_map<int64_t, EntryId> handles_;
  absl::flat_hash_set<EntryId> created_;
  const Entry blank_entry_{};
};

}  // namespace

std::unique_ptr<FakeOmbrelFS> CreateFakeOmbrelFS(const Clock* clock) {
  return std::make_unique<FakeOmbrelFSImpl>(clock);
}

}  // namespace ombrel::fs

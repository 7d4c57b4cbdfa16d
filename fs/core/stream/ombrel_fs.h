// The file system of one streamed account: the interface the FUSE bridge calls for every kernel
// request on the mounted volume, and that the stream creates, starts, queries and stops. The real
// file system answers from the account's sync library; an in-memory one serves tests and demos.
//
// Conventions shared by every operation:
// - Every operation is called on the message loop given to Init, and completion callbacks run on
//   that loop too, either before the operation returns (answers from caches) or later.
// - Operations that serve a kernel request take the calling process first; Close and
//   RemoveExtendedAttribute do not.
// - An asynchronous operation takes its callback last and calls it exactly once; the callback's
//   first argument is a Status, and further arguments mean something only with SUCCESS.
//   Operations that answer a handle or an entry id answer 0 with a failure.
// - Recurring answers: SUCCESS; UNAVAILABLE_RESOURCE for an unknown entry, handle or item;
//   PERMISSION_DENIED when the item's capabilities forbid the change; INVALID_ARGUMENT for a
//   malformed request; INTERRUPTED when the wait for the answer was interrupted.
// - File handles are signed 64-bit numbers from the same counter as entry ids, so a handle never
//   equals an entry id; 0 is never a handle.

#ifndef FS_CORE_STREAM_OMBREL_FS_H_
#define FS_CORE_STREAM_OMBREL_FS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "client/base/buffer.h"
#include "client/proto/content.pb.h"
#include "client/proto/sync_engine_activity_state.pb.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"
#include "dataservice/proto/user_pref.pb.h"
#include "fs/core/stream/client_id.h"
#include "fs/core/stream/entry_cache.h"
#include "fs/core/stream/entry_id.h"
#include "fs/core/stream/entry_metadata.h"
#include "fs/core/stream/thumbnail_manager.h"
#include "fs/proto/options.pb.h"

namespace ombrel {

class CloudDataSource;
class MessageLoop;
class Ombrel;
class StructuredLogger;
class Tracer;

// One poll of the service's change feed, as the sync library answered it.
struct PollResult {
  int64_t num_changes = 0;
  int64_t largest_my_plenko_change_id = 0;
  bool changelog_has_more_changes = false;
  // Shared-store id -> the largest change id seen in that store.
  absl::flat_hash_map<std::string, int64_t> largest_team_plenko_change_ids;
};

namespace fs {

class ChangeReplayerDelegate;
class ChangeReplayerObserver;
class MetricsRecorder;
class OmbrelFSDelegate;
class Platform;
class SharedConfig;
class SyncEngineActivityDelegate;

// The extended attribute through which a file manager reads an entry's item id.
inline constexpr char kXAttrItemId[] = "user.plenko.id";

// Storage figures of the volume in blocks of 4096 bytes. The bridge reports the smaller total as
// the volume's size and the smaller free count as its free space.
struct StorageSpaceUsage {
  static constexpr uint64_t kBlockSize = 4096;
  // 2^60 bytes: a quota the account does not report, an unlimited quota, or an unreadable account.
  static constexpr uint64_t kUnlimitedBlocks = uint64_t{1} << 48;

  uint64_t quota_free_blocks = 0;
  uint64_t quota_total_blocks = 0;
  // The content cache's disk less a reserve; equal to the quota figures when it is not measured.
  uint64_t disk_free_blocks = 0;
  uint64_t disk_total_blocks = 0;

  friend bool operator==(const StorageSpaceUsage&, const StorageSpaceUsage&) = default;
};

// The content cache's own disk figures, in bytes.
struct ContentCacheDiskSpace {
  int64_t cache_bytes = 0;
  int64_t free_bytes = 0;
  int64_t total_bytes = 0;
};

// What waits for upload. Both fields are 0 with a failure.
struct PendingUploadStatus {
  int64_t total_bytes = 0;
  int32_t item_count = 0;
};

class OmbrelFS {
 public:
  using StatusCallback = std::function<void(plenko::ds::Status)>;
  using EntryIdCallback = std::function<void(plenko::ds::Status, EntryId)>;
  using HandleCallback = std::function<void(plenko::ds::Status, int64_t)>;
  using DataCallback = std::function<void(plenko::ds::Status, Buffer)>;
  using ItemCallback = std::function<void(plenko::ds::Status, std::unique_ptr<plenko::ds::Item>)>;
  using ItemsCallback =
      std::function<void(plenko::ds::Status, const std::vector<plenko::ds::Item>&)>;
  using ItemQueryCallback = std::function<void(std::unique_ptr<plenko::ds::ItemQueryResponse>)>;

  // Which fields of an EntryMetadata a create or an update applies.
  struct MetadataFlagSet {
    bool atime = false;
    bool mtime = false;
    bool crtime = false;
    bool size = false;
    bool attr_mask = false;
  };

  // Bits of LookupOrCreate.
  enum CreateFlags : uint32_t {
    kNoCreateFlags = 0,
    // An existing child is an error: FILE_EXISTS.
    kFailIfExists = 1,
    // Never create; a missing child answers UNAVAILABLE_RESOURCE.
    kLookupOnly = 2,
    // An existing regular file is truncated to size 0.
    kTruncateExisting = 4,
  };

  // Passed with every rename; kRenameNoReplace makes an existing target answer FILE_EXISTS, any
  // other value lets the rename replace it.
  using RenameFlags = int32_t;
  static constexpr RenameFlags kRenameNoReplace = 2;

  struct LookupByStableIdOptions {
    // Ask the service only.
    bool skip_local_store = false;
    // Do not store the service's answer locally.
    bool do_not_cache = false;
    // Enter the found item in the entry cache when it has no entry yet.
    bool update_entry_cache = false;
    // The item fields to answer; empty asks for the default set.
    std::set<plenko::ds::Field> fields;
  };

  enum GetItemsByItemIdsMode : int32_t {
    kDefault = 0,
    // Ask the service only.
    kCloudOnly = 1,
    // Answer only what the local store holds.
    kCachedOnly = 2,
  };

  // Stops the file system (Shutdown) and destroys it.
  virtual ~OmbrelFS() = default;

  // Records the collaborators, which must outlive the file system, and starts it; `callback`
  // hears the outcome of the start-up. No other operation may be called until it reported
  // SUCCESS.
  virtual void Init(const Options& options, MessageLoop* loop, Platform* platform,
                    OmbrelFSDelegate* delegate, SharedConfig* shared_config,
                    MetricsRecorder* metrics_recorder, std::shared_ptr<CloudDataSource> cloud_store,
                    StatusCallback callback) = 0;
  // Stops the file system's own activity before destruction; a second call does nothing.
  virtual void Shutdown() = 0;
  // Nothing is open or recently closed and no cache reset is under way.
  virtual bool IsIdle() = 0;
  // Told of entries that changed in the cloud; replaces the observer held before.
  virtual void SetCloudChangeObserver(std::function<void(EntryId)> observer) = 0;
  // Sends the change replayer's replays to `delegate` instead of the file system's own receiver.
  virtual void SetChangeReplayerDelegate(ChangeReplayerDelegate* delegate) = 0;
  virtual void OnMachineRootIDDetermined(std::string id) = 0;
  // No further change is queued for replay.
  virtual void StopChangeReplay() = 0;

  // Root, quota and storage.
  virtual void GetRootId(std::function<void(std::string)> callback) = 0;
  // Refreshes quota and storage usage; answers whether the quota is used up.
  virtual void UpdateQuotaInfo(const std::function<void(bool)>& callback) = 0;
  virtual void GetStorageSpaceUsage(
      const std::function<void(plenko::ds::Status, StorageSpaceUsage)>& callback) = 0;
  virtual plenko::ds::Status GetContentCacheDiskSpace(ContentCacheDiskSpace* out) = 0;

  // Attributes of an entry, from the caches.
  virtual plenko::ds::Status GetMetadata(const ClientId& client, EntryId entry,
                                         EntryMetadata* out) const = 0;
  // The id counter: the next id to hand out.
  virtual int64_t GetAllocatedIdCount() = 0;
  // The largest signed 64-bit value minus the id counter.
  virtual int64_t GetFreeIdCount() = 0;

  // Lookups and paths.
  virtual void Lookup(const ClientId& client, EntryId parent, const std::string& name,
                      EntryIdCallback callback) = 0;
  virtual void LookupByPath(const ClientId& client, const std::string& path,
                            const EntryIdCallback& callback) = 0;
  // The parent entry and last component of a path.
  virtual void LookupParentEntryIdAndChildNameByPath(
      const ClientId& client, const std::string& path,
      std::function<void(plenko::ds::Status, EntryId, const std::string&)> callback) = 0;
  virtual void LookupAll(const ClientId& client, EntryId folder, DirEntriesCallback callback) = 0;
  virtual void LookupAllWithItems(const ClientId& client, EntryId folder,
                                  ItemDirEntriesCallback callback) = 0;
  // The cached record of an entry, or null; owned by the file system and valid until the entry
  // changes.
  virtual const Entry* GetCachedEntry(EntryId entry) = 0;
  // Absolute path of an item inside the volume.
  virtual plenko::ds::Status GetPathByStableId(StableId id, std::string* path) = 0;
  // Relative path of an item that a file manager can open.
  virtual plenko::ds::Status GetBrowsablePathByStableId(StableId id, std::string* path) = 0;
  virtual void GetPathByItemId(
      const std::string& item_id,
      std::function<void(plenko::ds::Status, const std::string&)> callback) = 0;
  virtual plenko::ds::Status GetShortcutTargetPath(EntryId shortcut, std::string* path) = 0;
  // The mount path as the delegate reports it.
  virtual std::string GetMountPath() = 0;
  // The mount path joined with `relative`.
  virtual std::string GetAbsolutePath(const std::string& relative) = 0;
  // The cached name of an item's entry, or an empty string.
  virtual std::string GetTitleFromEntryCache(StableId id) = 0;
  virtual bool IsItemDownloading(StableId id) = 0;

  // Changes of the tree.
  virtual void Create(const ClientId& client, EntryId parent, std::string name,
                      EntryMetadata metadata, MetadataFlagSet flags, EntryIdCallback callback) = 0;
  virtual void CreateWithContent(const ClientId& client, EntryId parent, std::string name,
                                 EntryMetadata metadata, std::string content,
                                 EntryIdCallback callback) = 0;
  // The existing child of that name, or a new one. `existed` is true when the answer concerns a
  // child the lookup found.
  virtual void LookupOrCreate(
      const ClientId& client, EntryId parent, const std::string& name, EntryMetadata metadata,
      MetadataFlagSet flags, CreateFlags create_flags,
      const std::function<void(plenko::ds::Status, bool existed, EntryId,
                               std::unique_ptr<plenko::ds::Item>)>& callback) = 0;
  virtual void Rename(const ClientId& client, EntryId old_parent, EntryId entry, EntryId new_parent,
                      std::string new_name, RenameFlags flags, bool confirmed,
                      StatusCallback callback) = 0;
  // Whether `entry` may be removed from `parent`: SUCCESS or PERMISSION_DENIED.
  virtual void CheckEntryPermission(EntryId entry, EntryId parent, StatusCallback callback) = 0;
  virtual void Remove(const ClientId& client, EntryId entry, EntryId parent, bool confirmed,
                      const StatusCallback& callback) = 0;
  // Attribute changes and truncation, as `flags` selects.
  virtual void UpdateMetadata(const ClientId& client, EntryId entry, EntryMetadata metadata,
                              MetadataFlagSet flags, StatusCallback callback) = 0;

  // Content.
  virtual void Open(const ClientId& client, EntryId entry, HandleCallback callback) = 0;
  virtual void Close(int64_t handle, StatusCallback callback) = 0;
  virtual void Read(const ClientId& client, int64_t handle, int64_t size, int64_t offset,
                    DataCallback callback) = 0;
  // Reads an entry without a handle.
  virtual void ReadContent(const ClientId& client, EntryId entry, int64_t size, int64_t offset,
                           DataCallback callback) = 0;
  virtual void Write(const ClientId& client, int64_t handle, Buffer data, int64_t offset,
                     StatusCallback callback) = 0;
  virtual void Flush(const ClientId& client, int64_t handle, StatusCallback callback) = 0;
  virtual void FlushOpenHandles(StatusCallback callback) = 0;
  // UNAVAILABLE_RESOURCE without a thumbnail manager.
  virtual void GetThumbnail(const plenko::ds::ThumbnailRequest& request,
                            std::function<void(plenko::ds::Status, std::string)> callback) = 0;

  // Extended attributes.
  virtual void ListExtendedAttributes(
      EntryId entry, std::function<void(plenko::ds::Status, std::set<std::string>)> callback) = 0;
  virtual void RemoveExtendedAttribute(EntryId entry, const char* name,
                                       StatusCallback callback) = 0;
  virtual void GetExtendedAttribute(
      const ClientId& client, EntryId entry, const std::string& name,
      std::function<void(plenko::ds::Status, const std::string&)> callback) = 0;
  virtual void SetExtendedAttribute(const ClientId& client, EntryId entry, const char* name,
                                    const void* value, unsigned long size,
                                    StatusCallback callback) = 0;

  // Uploads waiting, and copies of their files below a chosen folder.
  virtual void GetPendingUploadStatus(
      std::function<void(plenko::ds::Status, const PendingUploadStatus&)> callback) = 0;
  virtual void CopyPendingUploadFiles(const std::string& destination,
                                      std::function<void(double)> progress,
                                      StatusCallback callback) = 0;
  // Asks a running CopyPendingUploadFiles to stop.
  virtual void CancelCopyPendingUploadFiles() = 0;

  // Account-wide state.
  virtual void GetActivityState(
      std::function<void(plenko::ds::Status, SyncEngineActivityState)> callback) = 0;
  virtual void ResetCache(CacheResetOptions options,
                          std::function<void(plenko::ds::Status, const std::string&)> callback) = 0;
  virtual void GetAccount(
      std::function<void(plenko::ds::Status, const plenko::ds::Account&)> callback) = 0;
  // Hands the mount path to the components that need it; the change replayer starts replaying.
  virtual void SetMountPath(const std::string& path) = 0;
  virtual void GetAccountSettings(
      std::function<void(plenko::ds::Status, const plenko::ds::UserPrefList&)> callback) = 0;
  // The account settings as the local store has them.
  virtual void ListUserPrefs(
      std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) = 0;
  // The account's shared stores, as the sync library answers them.
  virtual void ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                               ItemQueryCallback callback) = 0;

  // Items.
  virtual void LookupByStableId(StableId id, const LookupByStableIdOptions& options,
                                ItemCallback callback) = 0;
  virtual void GetItemsByItemIds(const absl::flat_hash_set<std::string>& item_ids,
                                 GetItemsByItemIdsMode mode, const ItemsCallback& callback) = 0;
  // Blocking lookup from the local store.
  virtual plenko::ds::Status GetItemByStableId(StableId id, plenko::ds::Item* item) = 0;

  // Pins.
  virtual void SetPin(EntryId entry, bool pinned, StatusCallback callback) = 0;
  virtual void SetPinForItem(const plenko::ds::Item& item, bool pinned,
                             StatusCallback callback) = 0;
  virtual bool CanPin(const plenko::ds::Item& item) = 0;
  virtual void GetPin(EntryId entry, std::function<void(plenko::ds::Status, bool)> callback) = 0;

  // Symbolic links: shown for shortcuts, created as items, read by the kernel.
  virtual bool IsSymlinkToShortcutSupported() = 0;
  virtual bool IsSymlinkCreateSupported() = 0;
  virtual bool IsSymlinkReadSupported() = 0;

  virtual void PollForChanges(const plenko::ds::PollForChangesOptions& options,
                              std::function<void(plenko::ds::Status, PollResult)> callback) = 0;
  // Whether names on the volume compare case-sensitively.
  virtual bool IsCaseSensitive() = 0;
  // Prefix test under the volume's name comparison.
  virtual bool HasPathPrefix(const std::string& path, const std::string& prefix) = 0;
  // Re-queries a folder's children (FILE_IS_NOT_A_DIRECTORY for a file).
  virtual void ForceRefreshFolder(EntryId folder, StatusCallback callback) = 0;
  virtual void CancelUpload(StableId id) = 0;
  // Fetches an item and its ancestors.
  virtual void QueryAncestorChain(const std::string& item_id, StatusCallback callback) = 0;
  // The sync-library instance; null before start-up created it.
  virtual Ombrel* GetOmbrel() = 0;
  // The entry id of an item, refreshing the entry cache from the item when needed.
  virtual plenko::ds::Status GetEntryIdForStableId(StableId id, EntryId* entry) = 0;
  virtual plenko::ds::Status GetEntryFromStableId(StableId id, const Entry** entry) = 0;
  // Reopens the handles of an item on its newest revision.
  virtual void UpdateOpenHandlesToHeadRevision(StableId id, StatusCallback callback) = 0;
  // Adds or replaces the activity delegate under `key`; the file system does not own it.
  virtual void AddActivityDelegate(const std::string& key,
                                   SyncEngineActivityDelegate* delegate) = 0;
  virtual void RemoveActivityDelegate(const std::string& key) = 0;
  virtual bool IsVirtualFolderEntry(EntryId entry) = 0;
  virtual void AddShortcut(StableId target, const std::string& path, StatusCallback callback) = 0;
  // The file system does not own the observer.
  virtual void SetChangeReplayerObserver(ChangeReplayerObserver* observer) = 0;
  // Replaces (and destroys) the thumbnail manager held before; null leaves none.
  virtual void SetThumbnailManager(std::unique_ptr<ThumbnailManager> manager) = 0;
};

// The file system of one streamed account over its own sync-library instance. `tracer` and
// `structured_logger` may be null; both must outlive the object. Construction does no I/O and
// cannot fail; the object is unusable until Init has reported SUCCESS.
std::unique_ptr<OmbrelFS> CreateOmbrelFS(Tracer* tracer, StructuredLogger* structured_logger);

}  // namespace fs
}  // namespace ombrel

#endif  // FS_CORE_STREAM_OMBREL_FS_H_

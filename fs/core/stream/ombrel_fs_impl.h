// The real file system of one streamed account: the OmbrelFS behind the FUSE bridge. It owns the
// account's sync-library instance with its local store and caches, the entry cache that maps the
// kernel's entry ids to items, the table of open handles, and the view components whose hooks may
// answer an operation before the items do.
//
// The operations are defined in several source files, one per group of operations, so that each
// group stays readable on its own. Every member below is shared by those files.
//
// Threading: one message loop, no locks. Every operation, its completions, the start-up task and
// the sync library's notifications run on the loop given to Init. The only other thread is the
// object's own I/O thread, "OmbrelFsIoThread", which runs blocking local file work and posts its
// results back to the loop.

#ifndef FS_CORE_STREAM_OMBREL_FS_IMPL_H_
#define FS_CORE_STREAM_OMBREL_FS_IMPL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/time/time.h"
#include "client/base/clock.h"
#include "client/base/location.h"
#include "client/base/thread.h"
#include "client/base/thread_checker.h"
#include "client/common/sqlite_local_store.h"
#include "fs/core/stream/change_replayer.h"
#include "fs/core/stream/entry_cache.h"
#include "fs/core/stream/entry_cache_updater.h"
#include "fs/core/stream/folder_thumbnails.h"
#include "fs/core/stream/lru_cache.h"
#include "fs/core/stream/ombrel_fs.h"
#include "fs/core/stream/ombrel_fs_components.h"
#include "fs/core/stream/ombrel_fs_handler.h"
#include "fs/core/stream/open_entry.h"
#include "fs/core/stream/query_manager.h"
#include "fs/core/stream/read_ahead_tracker.h"
#include "fs/core/stream/relayo_manager.h"
#include "fs/core/stream/shortcut_manager.h"
#include "fs/core/stream/sync_ombrel.h"
#include "fs/core/stream/trash_folder.h"
#include "fs/core/stream/virtual_folders.h"
#include "fs/core/stream/xattr_progress.h"
#include "fs/proto/options.pb.h"
#include "client/proto/structured_log.pb.h"

namespace ombrel {
class ContentCache;
class ExecutionContext;
class ExecutionContextPool;
class StructuredLogger;
class Tracer;
}  // namespace ombrel

namespace ombrel::fs {

class OmbrelFSImpl : public OmbrelFS, public EntryCacheUpdater, public FolderThumbnailsDelegate {
 public:
  // The id counter's first value: the ids below belong to fixed entries.
  static constexpr int64_t kFirstId = entry_id::kFirstCountedId;
  // How long after the last Close the object still counts as busy.
  static constexpr absl::Duration kIdleDelay = absl::Seconds(900);
  static constexpr char kIoThreadName[] = "OmbrelFsIoThread";
  // Items whose extended attributes are kept in memory.
  static constexpr size_t kXattrCacheCapacity = 10000;

  // Does no I/O and cannot fail; starts the I/O thread. `tracer` and `structured_logger` may be
  // null and must outlive the object; `clock` (not owned, never null) times closes for IsIdle.
  OmbrelFSImpl(Tracer* tracer, StructuredLogger* structured_logger, const Clock* clock);
  // Calls Shutdown, then releases the members in reverse order.
  ~OmbrelFSImpl() override;
  OmbrelFSImpl(const OmbrelFSImpl&) = delete;
  OmbrelFSImpl& operator=(const OmbrelFSImpl&) = delete;

  // The object as a whole: start, stop, idleness and the receivers of its notices.
  void Init(const Options& options, MessageLoop* loop, Platform* platform,
            OmbrelFSDelegate* delegate, SharedConfig* shared_config,
            MetricsRecorder* metrics_recorder, std::shared_ptr<CloudDataSource> cloud_store,
            StatusCallback callback) override;
  void Shutdown() override;
  bool IsIdle() override;
  void SetCloudChangeObserver(std::function<void(EntryId)> observer) override;
  void SetChangeReplayerDelegate(ChangeReplayerDelegate* delegate) override;
  void OnMachineRootIDDetermined(std::string id) override;
  void StopChangeReplay() override;
  bool IsVirtualFolderEntry(EntryId entry) override;
  void SetChangeReplayerObserver(ChangeReplayerObserver* observer) override;
  void SetThumbnailManager(std::unique_ptr<ThumbnailManager> manager) override;

  // Lookup and listing; paths and items by id.
  void Lookup(const ClientId& client, EntryId parent, const std::string& name,
              EntryIdCallback callback) override;
  void LookupByPath(const ClientId& client, const std::string& path,
                    const EntryIdCallback& callback) override;
  void LookupParentEntryIdAndChildNameByPath(
      const ClientId& client, const std::string& path,
      std::function<void(plenko::ds::Status, EntryId, const std::string&)> callback) override;
  void LookupAll(const ClientId& client, EntryId folder, DirEntriesCallback callback) override;
  void LookupAllWithItems(const ClientId& client, EntryId folder,
                          ItemDirEntriesCallback callback) override;
  const Entry* GetCachedEntry(EntryId entry) override;
  plenko::ds::Status GetPathByStableId(StableId id, std::string* path) override;
  plenko::ds::Status GetBrowsablePathByStableId(StableId id, std::string* path) override;
  void GetPathByItemId(
      const std::string& item_id,
      std::function<void(plenko::ds::Status, const std::string&)> callback) override;
  plenko::ds::Status GetShortcutTargetPath(EntryId shortcut, std::string* path) override;
  std::string GetMountPath() override;
  std::string GetAbsolutePath(const std::string& relative) override;
  std::string GetTitleFromEntryCache(StableId id) override;
  bool IsItemDownloading(StableId id) override;
  void LookupByStableId(StableId id, const LookupByStableIdOptions& options,
                        ItemCallback callback) override;
  void GetItemsByItemIds(const absl::flat_hash_set<std::string>& item_ids,
                         GetItemsByItemIdsMode mode, const ItemsCallback& callback) override;
  plenko::ds::Status GetEntryIdForStableId(StableId id, EntryId* entry) override;
  plenko::ds::Status GetEntryFromStableId(StableId id, const Entry** entry) override;
  void QueryAncestorChain(const std::string& item_id, StatusCallback callback) override;
  // EntryCacheUpdater.
  const Entry* UpdateEntryForItem(const plenko::ds::Item& item, bool force) override;
  // FolderThumbnailsDelegate.
  plenko::ds::Status GetPathByEntryId(EntryId entry, std::string* path) override;
  void ListTeamPlenkos(const plenko::ds::TeamPlenkoQueryRequest& request,
                       ItemQueryCallback callback) override;

  // Create, remove and rename.
  void Create(const ClientId& client, EntryId parent, std::string name, EntryMetadata metadata,
              MetadataFlagSet flags, EntryIdCallback callback) override;
  void CreateWithContent(const ClientId& client, EntryId parent, std::string name,
                         EntryMetadata metadata, std::string content,
                         EntryIdCallback callback) override;
  void LookupOrCreate(const ClientId& client, EntryId parent, const std::string& name,
                      EntryMetadata metadata, MetadataFlagSet flags, CreateFlags create_flags,
                      const std::function<void(plenko::ds::Status, bool existed, EntryId,
                                               std::unique_ptr<plenko::ds::Item>)>& callback)
      override;
  void Rename(const ClientId& client, EntryId old_parent, EntryId entry, EntryId new_parent,
              std::string new_name, RenameFlags flags, bool confirmed,
              StatusCallback callback) override;
  void CheckEntryPermission(EntryId entry, EntryId parent, StatusCallback callback) override;
  void Remove(const ClientId& client, EntryId entry, EntryId parent, bool confirmed,
              const StatusCallback& callback) override;
  void AddShortcut(StableId target, const std::string& path, StatusCallback callback) override;

  // Open, read, write, flush and truncate.
  void Open(const ClientId& client, EntryId entry, HandleCallback callback) override;
  void Close(int64_t handle, StatusCallback callback) override;
  void Read(const ClientId& client, int64_t handle, int64_t size, int64_t offset,
            DataCallback callback) override;
  void ReadContent(const ClientId& client, EntryId entry, int64_t size, int64_t offset,
                   DataCallback callback) override;
  void Write(const ClientId& client, int64_t handle, Buffer data, int64_t offset,
             StatusCallback callback) override;
  void Flush(const ClientId& client, int64_t handle, StatusCallback callback) override;
  void FlushOpenHandles(StatusCallback callback) override;
  void UpdateMetadata(const ClientId& client, EntryId entry, EntryMetadata metadata,
                      MetadataFlagSet flags, StatusCallback callback) override;
  void UpdateOpenHandlesToHeadRevision(StableId id, StatusCallback callback) override;

  // Attributes and extended attributes.
  plenko::ds::Status GetMetadata(const ClientId& client, EntryId entry,
                                 EntryMetadata* out) const override;
  int64_t GetAllocatedIdCount() override;
  int64_t GetFreeIdCount() override;
  bool IsSymlinkToShortcutSupported() override;
  bool IsSymlinkCreateSupported() override;
  bool IsSymlinkReadSupported() override;
  void ListExtendedAttributes(
      EntryId entry,
      std::function<void(plenko::ds::Status, std::set<std::string>)> callback) override;
  void RemoveExtendedAttribute(EntryId entry, const char* name, StatusCallback callback) override;
  void GetExtendedAttribute(
      const ClientId& client, EntryId entry, const std::string& name,
      std::function<void(plenko::ds::Status, const std::string&)> callback) override;
  void SetExtendedAttribute(const ClientId& client, EntryId entry, const char* name,
                            const void* value, unsigned long size,
                            StatusCallback callback) override;

  // Root, quota, storage and account.
  void GetRootId(std::function<void(std::string)> callback) override;
  void UpdateQuotaInfo(const std::function<void(bool)>& callback) override;
  void GetStorageSpaceUsage(
      const std::function<void(plenko::ds::Status, StorageSpaceUsage)>& callback) override;
  plenko::ds::Status GetContentCacheDiskSpace(ContentCacheDiskSpace* out) override;
  void GetThumbnail(const plenko::ds::ThumbnailRequest& request,
                    std::function<void(plenko::ds::Status, std::string)> callback) override;
  void GetActivityState(
      std::function<void(plenko::ds::Status, SyncEngineActivityState)> callback) override;
  void GetAccount(
      std::function<void(plenko::ds::Status, const plenko::ds::Account&)> callback) override;
  void SetMountPath(const std::string& path) override;
  void GetAccountSettings(
      std::function<void(plenko::ds::Status, const plenko::ds::UserPrefList&)> callback) override;
  void ListUserPrefs(
      std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) override;
  plenko::ds::Status GetItemByStableId(StableId id, plenko::ds::Item* item) override;
  void PollForChanges(const plenko::ds::PollForChangesOptions& options,
                      std::function<void(plenko::ds::Status, PollResult)> callback) override;
  bool IsCaseSensitive() override;
  bool HasPathPrefix(const std::string& path, const std::string& prefix) override;
  void ForceRefreshFolder(EntryId folder, StatusCallback callback) override;
  Ombrel* GetOmbrel() override;

  // Pins, uploads, cache reset and activity.
  void SetPin(EntryId entry, bool pinned, StatusCallback callback) override;
  void SetPinForItem(const plenko::ds::Item& item, bool pinned, StatusCallback callback) override;
  bool CanPin(const plenko::ds::Item& item) override;
  void GetPin(EntryId entry, std::function<void(plenko::ds::Status, bool)> callback) override;
  void GetPendingUploadStatus(
      std::function<void(plenko::ds::Status, const PendingUploadStatus&)> callback) override;
  void CopyPendingUploadFiles(const std::string& destination, std::function<void(double)> progress,
                              StatusCallback callback) override;
  void CancelCopyPendingUploadFiles() override;
  void ResetCache(CacheResetOptions options,
                  std::function<void(plenko::ds::Status, const std::string&)> callback) override;
  void CancelUpload(StableId id) override;
  void AddActivityDelegate(const std::string& key, SyncEngineActivityDelegate* delegate) override;
  void RemoveActivityDelegate(const std::string& key) override;

  // Where blocking local file work runs; tasks posted after Shutdown are dropped.
  std::shared_ptr<TaskExecutor> io_executor() const { return io_thread_->GetTaskExecutor(); }

 private:
  // --- The object as a whole: start-up, shutdown, storage callbacks and platform hooks. ---

  // The start-up sequence, run once by Init inside `context` on the message loop. Answers the
  // status Init reports; what it built before a failure stays for the destructor to stop.
  plenko::ds::Status InitInternal(std::shared_ptr<CloudDataSource> cloud, ExecutionContext* context);
  // Steps of InitInternal.
  plenko::ds::Status CheckPaths() const;
  plenko::ds::Status CompilePatterns();
  void InstallPlatformHooks();
  void PrepareDatabase();
  void CreateStorage(std::shared_ptr<CloudDataSource> cloud);
  void CreateComponents();
  plenko::ds::Status RegisterTemporaryObservers(ExecutionContext* context);
  plenko::ds::Status InitializeLibrary(ExecutionContext* context);
  plenko::ds::Status QueryRoot(ExecutionContext* context);
  void RegisterPermanentObservers();
  // Passes a sync-activity notification to every activity delegate.
  void OnSyncEngineActivity(const SyncEngineActivityNotification& notification);
  // The platform's sync filter: false for names that are never synced.
  bool ShouldSyncName(const std::string& name, const std::string& mime_type) const;
  // Storage callbacks: a full disk or a corrupt database under the metadata store.
  void OnSqliteFullErrorStatus();
  void OnSqliteCorruptErrorStatus();
  // The capacity heuristic's callback: the content cache's new capacity.
  void UpdateContentCacheCapacity(int64_t bytes);
  // The content cache has scanned its disk once: old backups may be expired.
  void OnContentCacheDidInitialDiskScan();
  // Steps of InitInternal once the library runs.
  void StartFolderThumbnails();
  plenko::ds::Status StartAccountBackups();
  void StartCapacityHeuristic();
  // A callback for storage components that runs `task` on the message loop, or not at all once
  // the object is gone: storage reports may come after the file system was destroyed.
  std::function<void()> ReplyOnLoop(std::function<void()> task);
  // Alive exactly as long as the object; reply callbacks hold it weakly.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::unique_ptr<AccountBackupManager> account_backups_;
  std::unique_ptr<Heuristic> capacity_heuristic_;

  // How start-up builds the view and stream components; empty factories build nothing.
  OmbrelFSComponentFactories component_factories_;
  // Runs the start-up sequence; shut down with the object, which interrupts a start-up that
  // still waits for the sync library.
  std::unique_ptr<ExecutionContextPool> context_pool_;
  // The account's metadata store; shared with the sync library without ownership, so it is
  // declared before the library and outlives it.
  std::unique_ptr<SqliteLocalStore> local_store_;
  // Names never synced, and names of hosted documents that may be created locally.
  std::regex ignore_regex_;
  std::regex new_document_regex_;
  std::unique_ptr<SyncOmbrel> sync_ombrel_;
  // Notices that arrive while start-up builds the components, replayed once they exist.
  std::vector<SyncEngineActivityNotification> early_activity_;
  std::vector<plenko::ds::ListChangesResponse> early_changes_;
  int64_t temporary_activity_observer_ = 0;
  int64_t temporary_change_observer_ = 0;
  // Set by Shutdown, so that a second call (the destructor's) stops nothing twice.
  bool shut_down_ = false;

  // --- Lookup and listing; paths and items by id. ---

  // The child a local lookup found; both ids are 0 unless the lookup succeeded.
  struct LocalLookupResult {
    EntryId entry_id;
    StableId stable_id = 0;
  };
  using LocalLookupCallback = std::function<void(plenko::ds::Status, const LocalLookupResult&)>;
  // The two detail words of a notice for the user.
  struct NotificationDetails {
    int64_t first = 0;
    int64_t second = 0;
  };

  // Answers the child `name` (already NFC) of the folder item `parent` from the local store only,
  // and enters it in the entry cache.
  void RunLocalLookup(StableId parent, const std::string& name, LocalLookupCallback callback);
  // Steps of Lookup once no hook took it.
  void LookupInCachedFolder(const ClientId& client, EntryId parent, const std::string& name,
                            LocalLookupCallback callback);
  // Steps of LookupAllWithItems: the listing from the local store once no hook took it, and the
  // additions of the synthetic folders to a finished listing.
  void ListCachedFolder(const ClientId& client, EntryId folder, ItemDirEntriesCallback callback);
  ItemDirEntries ListLocalItems(const ClientId& client, bool in_my_plenko,
                                const std::vector<plenko::ds::Item>& items);
  void CompleteListing(EntryId folder, ItemDirEntries* listing);
  bool IsInsideMyPlenko(EntryId folder) const;
  // One step of the path walk: looks up the components of `path` from index `start` below
  // `parent`, looping in place while lookups answer at once.
  using PathCallback = std::function<void(plenko::ds::Status, EntryId, const std::string&)>;
  void LookupParentEntryIdAndChildNameByPathInternal(const ClientId& client, EntryId parent,
                                                     const std::string& path, int64_t start,
                                                     const PathCallback& callback);
  // The browsable path, or the path through the folder that reaches items by id.
  plenko::ds::Status GetRelativePathByStableId(StableId id, std::string* path);
  // The path of `item` through the shared stores, computers or shortcut targets folder, with
  // `here` below it; empty when it is none of those.
  std::string GetVirtualFolderCandidate(const plenko::ds::Item& item, const std::string& here);
  std::string VirtualFolderName(EntryId folder) const;
  // GetCachedEntry for const callers.
  const Entry* FindVisibleEntry(EntryId id) const;
  // Hands a notice to the delegate; nothing without one.
  void PostNotification(int32_t type, const NotificationDetails& details, const std::string& text);
  // Tells the user that the account may not make a change the file manager asked for.
  void MaybeNotifyPermissionDenied(const ClientId& client, plenko::ds::Status status,
                                   const std::string& text);

  // Builds or refreshes the record of `item` and stores it; `caller` names who asked, for the
  // structured log. See EntryCacheUpdater::UpdateEntryForItem for `force`.
  const Entry* UpdateEntryCaches(const std::string& caller, const plenko::ds::Item& item,
                                 bool force);
  const Entry* UpdateEntryCaches(const Location& caller, const plenko::ds::Item& item, bool force);
  // The file system's observer of the sync library's change notifications: passes each change to
  // the components, refreshes the records of visible changed items, swaps entry ids of swapped
  // stable ids, and finally hands the whole response to the delegate.
  void OnChangeNotificationReceived(const plenko::ds::ListChangesResponse& response);
  // Steps of UpdateEntryCaches.
  EntryId ChooseEntryId(const plenko::ds::Item& item, bool hidden, const Entry** old);
  std::vector<EntryId> PlaceUnderParents(const plenko::ds::Item& item, const Entry* old);
  void RecordNotOwnedTree(const plenko::ds::Item& item, const EntryMetadata& metadata);
  void CacheExtendedAttributes(const plenko::ds::Item& item, Entry* entry);
  void LogEntryCacheUpdate(const std::string& caller, const plenko::ds::Item& item,
                           const Entry& entry);
  // Steps of OnChangeNotificationReceived.
  void PassChangeToComponents(const plenko::ds::ItemChange& change, bool client_initiated);
  void RefreshChangedItem(const plenko::ds::ItemChange& change);
  bool IsItemInCachedTree(const plenko::ds::ItemChange& change);
  // A broken invariant that the process survives: logged at ERROR, fatal only when the account
  // feature crash_on_ombrel_assert is on. Answers `ok`.
  bool SoftAssert(bool ok, const char* expression);

  // --- Create, remove and rename. ---

  // --- Open, read, write, flush and truncate. ---

  // The largest read-ahead of a sequential reader.
  static constexpr int64_t kReadAheadLimit = 134217728;
  using OperationLog = std::shared_ptr<StructuredLogEntry>;

  // A log entry of one operation, stamped with its start time; its steps share it.
  OperationLog StartOperationLog(StructuredLogEntry::EntryType type, const ClientId* client);
  // Writes the entry at level 3 when the object has a structured logger.
  void WriteOperationLog(const StructuredLogEntry& log);
  // `callback` preceded by writing `log` with the answer's status.
  StatusCallback LogStatusOnAnswer(const OperationLog& log, StatusCallback callback);
  // Asks the hooks in order, with the entry showing the kind of the one being asked; true when one
  // took the call. `ask` asks one hook.
  bool AskHandlers(StructuredLogEntry* log, const std::function<bool(OmbrelFSHandler*)>& ask);
  // The record an operation on `entry` acts on, or null (on the loop).
  const Entry* FindOpenableEntry(EntryId entry);
  // Steps of Open.
  void OpenHostedDocument(const ClientId& client, const Entry& cached,
                          const HandleCallback& callback);
  void OnLibraryOpened(EntryId entry, const HandleCallback& callback, plenko::ds::Status status,
                       std::shared_ptr<ContentContext> context);
  // Step of Close, once the sync library closed the handle's context.
  void OnLibraryClosed(EntryId entry, const OperationLog& log, const StatusCallback& callback,
                       plenko::ds::Status status);
  // Reloads the item of `id` from the local store into the entry cache; answers the load's status.
  plenko::ds::Status UpdateEntryCachesWithLatestItem(StableId id);
  // Steps of Read.
  void MaybeHandleQuickLookRead(const plenko::ds::Item& item, int64_t handle, int64_t size,
                                int64_t offset, const DataCallback& callback);
  void ReadInternal(int64_t handle, int64_t size, int64_t offset, const DataCallback& callback);
  void PrefetchForRead(int64_t handle, int64_t offset, int64_t size);
  // Completion of a sync-library write through `handle`: the cache shows the new size and time.
  void OnWriteComplete(int64_t handle, int64_t offset, int64_t length,
                       const StatusCallback& callback, plenko::ds::Status status);
  // Steps of UpdateMetadata: local-only times and permissions, and a change of size.
  void UpdateItemProperties(EntryId entry, const EntryMetadata& metadata,
                            const MetadataFlagSet& flags, const StatusCallback& callback);
  void TruncateInternal(const ClientId& client, EntryId entry, int64_t size,
                        const StatusCallback& callback);
  void TruncateOpenHandle(EntryId entry, int64_t handle, int64_t size,
                          const StatusCallback& callback);
  // Whether a thumbnailing client's read of `entry` must be refused because it would download.
  bool ShouldRefuseThumbnailRead(const ClientId& client, const Entry* entry,
                                 plenko::ds::Item* item);

  // Tells sequential readers apart and sizes their read-ahead.
  ReadAheadTracker read_ahead_tracker_{kReadAheadLimit};

  // --- Attributes and extended attributes. ---

  // GetMetadata once no hook answered: the cached attributes, with read and write added for the
  // application's own and the file manager's requests.
  plenko::ds::Status GetCachedMetadata(const ClientId& client, EntryId entry, EntryMetadata* out,
                                       StructuredLogEntry* log) const;

  // --- Root, quota, storage and account. ---

  // --- Pins, uploads, cache reset and activity. ---

  // Members, in the order they are built; each is destroyed with the object unless it says
  // "not owned".
  Options options_;
  // The account's root item; 0 until start-up has asked the sync library.
  StableId root_stable_id_ = 0;
  // The next id to hand out, to entries and handles alike; never reused.
  int64_t id_counter_ = kFirstId;
  EntryCache entry_cache_;
  OpenEntryTable open_entry_table_{&id_counter_};
  // Generated link-file text of hosted documents, by the handle opened on them.
  absl::flat_hash_map<int64_t, std::string> link_file_contents_;
  // Not owned; set by Init.
  MessageLoop* loop_ = nullptr;
  // Not owned (a non-owning share of what Init was given).
  std::shared_ptr<Platform> platform_;
  std::shared_ptr<Ombrel> ombrel_;
  std::unique_ptr<ThumbnailManager> thumbnail_manager_;
  std::unique_ptr<FolderThumbnails> folder_thumbnails_;
  // Records the constructing thread: the message loop's.
  ThreadChecker thread_checker_;
  std::shared_ptr<ContentCache> content_cache_;
  std::shared_ptr<ContentCache> thumbnail_cache_;
  // Not owned; set by Init.
  SharedConfig* shared_config_ = nullptr;
  // Set once the sync library's Initialize reported SUCCESS.
  bool library_initialized_ = false;
  // Not owned.
  Tracer* tracer_ = nullptr;
  // Not owned; set by Init.
  OmbrelFSDelegate* delegate_ = nullptr;
  // Every sync-activity notification goes to each of these (not owned).
  std::map<std::string, SyncEngineActivityDelegate*> activity_delegates_;
  // Not owned; set by Init.
  MetricsRecorder* metrics_recorder_ = nullptr;
  // Told of entries that changed in the cloud.
  std::function<void(EntryId)> cloud_change_observer_;
  // Not owned.
  const Clock* clock_;
  std::unique_ptr<Thread> io_thread_;
  SteadyTimePoint last_close_time_;
  bool closed_since_start_ = false;
  // Roots of folder trees the user does not own, by stable id.
  absl::flat_hash_map<StableId, StableId> not_owned_tree_roots_;
  // Extended attributes (name -> value) of recently refreshed entries.
  LruCache<EntryId, absl::flat_hash_map<std::string, std::string>> xattr_cache_{
      kXattrCacheCapacity};
  // Components built by start-up; each is null until then, and a null one is skipped.
  std::unique_ptr<QueryManager> query_manager_;
  std::unique_ptr<ChangeReplayer> change_replayer_;
  std::unique_ptr<VirtualFolders> virtual_folders_;
  std::unique_ptr<TrashFolder> trash_folder_;
  std::unique_ptr<XattrProgress> xattr_progress_;
  std::unique_ptr<ShortcutManager> shortcut_manager_;
  std::unique_ptr<RelayoManager> relayo_manager_;
  // Not owned; may be null.
  StructuredLogger* structured_logger_ = nullptr;
  // Ids whose ancestor chain is already in the structured log.
  absl::flat_hash_set<int64_t> logged_ancestors_;
  bool copy_cancelled_ = false;
  // Hooks asked before the items, in this order; they point into members of this object.
  std::vector<OmbrelFSHandler*> handlers_;
  // Told after an operation succeeded, in this order.
  std::vector<OmbrelFSListener*> listeners_;

  friend class OmbrelFSImplTestPeer;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_OMBREL_FS_IMPL_H_

// The sync engine's activity reporter. The engine's tasks and flows, and the operation queue
// through the ActivityDelegate interface, tell it what happens: transfers queued, started,
// progressing, paused and ended; operations queued, changed, completed and removed; uploads
// cancelled; thumbnails fetched; cached content evicted; counters changed. Each call becomes one
// SyncEngineActivityNotification carrying the engine's counters (SyncEngineActivityState) and at
// most one item event, or a list of operation modifications. Notifications are queued and handed
// to the engine's client (SyncEngineClient::NotifyActivityObservers) strictly in order; before a
// transfer event is handed on, byte counts it lacks are filled from the content cache.
//
// Threading: used on the sync engine's thread only, from its tasks' execution contexts and from
// plain tasks; nothing is locked. Delivery is never reentrant: a notification made while one is
// being delivered (also by the client reacting to it) is only queued, and the running delivery
// hands it on after the ones before it. Delivery runs in the caller's execution context when one
// is given, else in a new context of the pool; it yields while it waits for the content cache.
//
// Ownership: the client, content cache, local store, upload tracker and pool are not owned and
// must outlive the delegate. A delivery suspended when the delegate is destroyed touches nothing
// of it afterwards.

#ifndef CLIENT_SYNC_ACTIVITY_DELEGATE_IMPL_H_
#define CLIENT_SYNC_ACTIVITY_DELEGATE_IMPL_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "client/proto/content.pb.h"
#include "client/proto/operation.pb.h"
#include "client/proto/sync_engine_activity_state.pb.h"
#include "client/sync/activity_delegate.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ContentCache;
class ExecutionContext;
class ExecutionContextPool;
class SyncEngineClient;
class UploadTracker;

namespace sync {

class LocalStore;

// What an operation's item events say about it. Values are fixed; the classification tries them
// in the order of GetOperationActivityKind's rules, not in the order of the values.
enum class OperationActivityKind : int {
  kContentUpload = 0,
  kTrash = 1,
  kRename = 2,
  kOther = 3,
  kUntrash = 4,
  kUpdate = 5,
  kMove = 6,
  kCreateShortcut = 7,
};

// A content upload; else, for two items, a trash (trashed, or fewer parents) or an untrash
// (untrashed, or more parents); else for an update a rename, a move or another update; a create
// of a shortcut; anything else is kOther.
OperationActivityKind GetOperationActivityKind(const Operation& operation);

class ActivityDelegateImpl : public ActivityDelegate {
 public:
  ActivityDelegateImpl(SyncEngineClient* client, ContentCache* content_cache,
                       LocalStore* local_store, UploadTracker* upload_tracker,
                       ExecutionContextPool* pool);
  ~ActivityDelegateImpl() override;
  ActivityDelegateImpl(const ActivityDelegateImpl&) = delete;
  ActivityDelegateImpl& operator=(const ActivityDelegateImpl&) = delete;

  // The engine's counters now (`all_downloads` as of the last notification).
  const SyncEngineActivityState& state() const { return state_; }

  // --- Counters: each change publishes the state. ---------------------------------------------
  // Adds `delta` unclamped (a delta of 0 still marks the count present and publishes); returns
  // NotifyActivityState's status.
  plenko::ds::Status AddActiveDownloads(int delta) override;
  plenko::ds::Status AddActiveUploads(int delta) override;
  // Publishes in `context` (may be null).
  void SetDoingBackfill(bool doing_backfill, ExecutionContext* context) override;
  void SetFetchingChanges(bool fetching_changes) override;
  void SetLargestLocalChangeId(int64_t change_id) override;
  // Publishes only when one of the counts differs from the state's.
  void SetOperationQueueSize(int64_t queue_size, int64_t unique_size) override;
  // Records the service's latest change id per change corpus (the user's own store under
  // "my-plenko-id", each shared store under its item id), then UpdateChangeIdsUpToDate. Both wait
  // in `context`, which must not be null.
  void UpdateCloudChangeIds(const absl::flat_hash_map<std::string, int64_t>& change_ids,
                            ExecutionContext* context) override;
  // Recomputes `change_ids_up_to_date` from the local store's change ids and publishes it: true
  // when every corpus the service knows has a positive local change id at least as large as its
  // positive announced one. A failed local-store read is returned and changes nothing.
  plenko::ds::Status UpdateChangeIdsUpToDate(ExecutionContext* context) override;

  // --- Transfers. Byte counts left out are filled from the content cache on delivery. ---------
  // The first registration of an item reports DOWNLOAD_QUEUED; every one remembers the title.
  void OnDownloadQueued(int64_t stable_id, int64_t content_cache_id, int64_t group_id,
                        FetchContentMode download_reason, std::optional<int64_t> bytes_transferred,
                        std::optional<int64_t> bytes_to_transfer,
                        const std::string& title) override;
  void OnDownloadStarted(int64_t stable_id, int64_t content_cache_id, int64_t group_id,
                         FetchContentMode download_reason, std::optional<int64_t> bytes_transferred,
                         std::optional<int64_t> bytes_to_transfer,
                         const std::string& title) override;
  void OnDownloadProgress(int64_t stable_id, int64_t content_cache_id, int64_t group_id,
                          FetchContentMode download_reason,
                          std::optional<int64_t> bytes_transferred,
                          std::optional<int64_t> bytes_to_transfer, plenko::ds::Status status,
                          const std::string& title) override;
  // Reported only for downloads that are not reads for an application.
  void OnDownloadPaused(int64_t stable_id, int64_t content_cache_id, int64_t group_id,
                        FetchContentMode download_reason) override;
  // The last end of an item's registrations (or an end without any) reports DOWNLOAD_END.
  void OnDownloadEnded(int64_t stable_id, int64_t group_id, FetchContentMode download_reason,
                       plenko::ds::Status status) override;
  void OnUploadProgress(int64_t stable_id, int64_t content_cache_id, int64_t group_id,
                        std::optional<int64_t> bytes_transferred,
                        std::optional<int64_t> bytes_to_transfer, const std::string& title,
                        bool initial_upload) override;
  void OnThumbnailFetched(plenko::ds::Status status, int64_t stable_id, int64_t thumbnail_cache_id,
                          int64_t group_id);
  void OnCachedContentEvicted(int64_t stable_id);
  void NotifyContentEvicted(int64_t stable_id) override { OnCachedContentEvicted(stable_id); }

  // --- Operations. ------------------------------------------------------------------------------
  void OnOperationQueued(const Operation& operation, int64_t queue_size, int64_t unique_size,
                         bool initial_upload) override;
  void OnOperationChanged(const Operation& operation) override;
  void OnContentUploadStateChanged(const Operation& operation, const Operation& new_version,
                                   bool initial_upload) override;
  // UPLOAD_COMPLETED_WITH_STATUS, and on SUCCESS the kind's success event.
  void OnOperationCompleted(const Operation& operation, plenko::ds::Status status) override;
  // The counts are published with the removal's event; a removal without an event (an upload
  // being cancelled, an operation of kind kOther) publishes nothing.
  void OnOperationRemoved(const Operation& operation, int64_t queue_size,
                          int64_t unique_size) override;
  void CancelUploadBegin(const Operation& operation) override;
  void CancelUploadEnd(const Operation& operation, plenko::ds::Status status) override;
  // One notification holding the reports in order, without state.
  void NotifyOperationModifications(const std::vector<OperationModificationEvent>& events) override;

  // Queues `notification` and, unless a delivery is running, delivers the queue: in `context`
  // (may be null), returning the delivery's status, or in a new pooled context, returning
  // SUCCESS at once. A byte-count lookup that fails (other than for an entry the cache does not
  // know, which counts 0) ends the delivery with its status: the notification in hand is dropped
  // and the rest wait for the next delivery.
  plenko::ds::Status EnqueueNotification(const SyncEngineActivityNotification& notification,
                                         ExecutionContext* context);

  // Publishes the counters alone, `all_downloads` recomputed, in `context` (may be null); returns
  // EnqueueNotification's status.
  plenko::ds::Status NotifyActivityState(ExecutionContext* context);
  // Publishes a copy of `event` with the counters; an event without a download reason leaves
  // with UNKNOWN. Delivery runs in a pooled context; its status is not awaited.
  void NotifyItemEvent(const ItemEvent& event);

 private:
  // An event about `operation`, with its stable id, operation id, `state` and `status`.
  ItemEvent OperationEvent(const Operation& operation, ItemEvent::State state,
                           plenko::ds::Status status) const;
  ItemEvent DownloadEvent(ItemEvent::State state, int64_t stable_id, int64_t content_cache_id,
                          int64_t group_id, FetchContentMode download_reason,
                          std::optional<int64_t> bytes_transferred,
                          std::optional<int64_t> bytes_to_transfer, const std::string& title) const;
  plenko::ds::Status DeliverQueuedNotifications(ExecutionContext* context);
  // Fills the byte counts that a transfer event lacks; false when a lookup failed (`*status`).
  bool CompleteByteCounts(ExecutionContext* context, ItemEvent* event, plenko::ds::Status* status);

  SyncEngineClient* const client_;
  ContentCache* const content_cache_;
  LocalStore* const local_store_;
  UploadTracker* const upload_tracker_;
  ExecutionContextPool* const pool_;
  SyncEngineActivityState state_;
  // Stable id -> download registrations that have not ended.
  absl::flat_hash_map<int64_t, int> download_counts_;
  // Stable id -> the title given when the item's download was last queued.
  absl::flat_hash_map<int64_t, std::string> download_titles_;
  // Change corpus -> the largest change id the service announced.
  absl::flat_hash_map<std::string, int64_t> cloud_change_ids_;
  std::deque<SyncEngineActivityNotification> pending_;
  bool draining_ = false;
  // Expires with the delegate; a suspended delivery checks it before touching the delegate.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_ACTIVITY_DELEGATE_IMPL_H_

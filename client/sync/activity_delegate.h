// What the operation queue tells the sync engine's activity reporter: the queue's size and the
// item events of operations that are queued, changed or removed. The engine's reporter turns these
// calls into activity notifications for its client; the queue only calls them.
//
// Threading: called synchronously on the thread that holds the queue (the sync engine's thread).

#ifndef CLIENT_SYNC_ACTIVITY_DELEGATE_H_
#define CLIENT_SYNC_ACTIVITY_DELEGATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"

#include "client/proto/content.pb.h"
#include "client/proto/operation.pb.h"
#include "client/proto/sync_engine_activity_state.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContext;

namespace sync {

class ActivityDelegate {
 public:
  virtual ~ActivityDelegate() = default;

  // A new operation entered the queue. `queue_size` and `unique_size` (the number of items with
  // queued operations) are the counts after the append; `initial_upload` is true for a content
  // update of an item whose create is still queued.
  virtual void OnOperationQueued(const Operation& operation, int64_t queue_size,
                                 int64_t unique_size, bool initial_upload) = 0;

  // A delta is about to be merged into the queued `operation`; `new_version` is the delta. Only a
  // content update whose delta carries another `state` leads to an event.
  virtual void OnContentUploadStateChanged(const Operation& operation,
                                           const Operation& new_version, bool initial_upload) = 0;

  // The dependencies of a queued operation were computed again (its item moved).
  virtual void OnOperationChanged(const Operation& operation) = 0;

  // The queue's counts, as after a load; a reporter ignores counts equal to the ones it holds.
  virtual void SetOperationQueueSize(int64_t queue_size, int64_t unique_size) = 0;

  // `operation` (a copy) left the queue; the counts are those after the removal.
  virtual void OnOperationRemoved(const Operation& operation, int64_t queue_size,
                                  int64_t unique_size) = 0;

  // A cancel of the upload of `operation` (the item's create) was committed and begins; it ends
  // with `status` once the queued work is gone. A reporter that does not show cancels ignores them.
  virtual void CancelUploadBegin(const Operation& /*operation*/) {}
  virtual void CancelUploadEnd(const Operation& /*operation*/, plenko::ds::Status /*status*/) {}

  // Fetch activity. A reporter that does not show fetch progress keeps the defaults, which ignore
  // the calls. `context` (the caller's execution context) lets a reporter wait on the local store.
  // A change fetch is running (true) or has handed its result over (false).
  virtual void SetFetchingChanges(bool /*fetching_changes*/) {}
  // My Plenko's largest local change id when the first fetch starts.
  virtual void SetLargestLocalChangeId(int64_t /*change_id*/) {}
  // Recomputes whether the stored change ids of My Plenko and the shared stores are up to date
  // with the cloud's, after a merge stored new ones; the answer is the recomputation's status.
  virtual plenko::ds::Status UpdateChangeIdsUpToDate(ExecutionContext* /*context*/) {
    return plenko::ds::SUCCESS;
  }
  // The cached content of the item was deleted because the cloud changed or removed it.
  virtual void NotifyContentEvicted(int64_t /*stable_id*/) {}
  // Back-fills are running (true) or have ended (false).
  virtual void SetDoingBackfill(bool /*doing_backfill*/, ExecutionContext* /*context*/) {}
  // The service's largest change id per corpus ("my-plenko-id" for My Plenko, else the shared
  // store's id; -1 when its probe failed).
  virtual void UpdateCloudChangeIds(const absl::flat_hash_map<std::string, int64_t>& /*change_ids*/,
                                    ExecutionContext* /*context*/) {}

  // What was done with failed operations, in order, for the user interface. A reporter that does
  // not show them keeps the default.
  virtual void NotifyOperationModifications(
      const std::vector<OperationModificationEvent>& /*events*/) {}

  // Transfers, told by the download managers and the content fetch flows. A reporter that does
  // not show them keeps the defaults, which ignore the calls. Byte counts left out are unknown to
  // the caller (the reporter fills them where it can).
  // Adds `delta` to the number of downloads running; the answer is the publishing status.
  virtual plenko::ds::Status AddActiveDownloads(int /*delta*/) { return plenko::ds::SUCCESS; }
  // An offline download of the item was queued under `group_id`.
  virtual void OnDownloadQueued(int64_t /*stable_id*/, int64_t /*content_cache_id*/,
                                int64_t /*group_id*/, FetchContentMode /*download_reason*/,
                                std::optional<int64_t> /*bytes_transferred*/,
                                std::optional<int64_t> /*bytes_to_transfer*/,
                                const std::string& /*title*/) {}
  virtual void OnDownloadStarted(int64_t /*stable_id*/, int64_t /*content_cache_id*/,
                                 int64_t /*group_id*/, FetchContentMode /*download_reason*/,
                                 std::optional<int64_t> /*bytes_transferred*/,
                                 std::optional<int64_t> /*bytes_to_transfer*/,
                                 const std::string& /*title*/) {}
  virtual void OnDownloadProgress(int64_t /*stable_id*/, int64_t /*content_cache_id*/,
                                  int64_t /*group_id*/, FetchContentMode /*download_reason*/,
                                  std::optional<int64_t> /*bytes_transferred*/,
                                  std::optional<int64_t> /*bytes_to_transfer*/,
                                  plenko::ds::Status /*status*/, const std::string& /*title*/) {}
  virtual void OnDownloadPaused(int64_t /*stable_id*/, int64_t /*content_cache_id*/,
                                int64_t /*group_id*/, FetchContentMode /*download_reason*/) {}
  // A download registered with OnDownloadQueued (or started without it) ended with `status`.
  virtual void OnDownloadEnded(int64_t /*stable_id*/, int64_t /*group_id*/,
                               FetchContentMode /*download_reason*/,
                               plenko::ds::Status /*status*/) {}

  // Push activity; a reporter that does not show it keeps the defaults, which ignore the calls.
  // Uploads entered (positive) or left (negative) a batch in flight.
  virtual plenko::ds::Status AddActiveUploads(int /*delta*/) { return plenko::ds::SUCCESS; }
  // The service answered `status` for a pushed operation.
  virtual void OnOperationCompleted(const Operation& /*operation*/, plenko::ds::Status /*status*/) {
  }
  // Bytes of an upload read so far (`group_id` is the operation id).
  virtual void OnUploadProgress(int64_t /*stable_id*/, int64_t /*content_cache_id*/,
                                int64_t /*group_id*/, std::optional<int64_t> /*bytes_transferred*/,
                                std::optional<int64_t> /*bytes_to_transfer*/,
                                const std::string& /*title*/, bool /*initial_upload*/) {}
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_ACTIVITY_DELEGATE_H_

// The engine's manager of offline downloads of whole items (pinned files). It wraps one
// DownloadManager keyed by stable id: each scheduled item gets a group id from the engine's
// request-id counter, and the queueing and the end of every such download are reported to the
// activity delegate as item events (DOWNLOAD_QUEUED, DOWNLOAD_END). An item already queued or
// running is not scheduled twice. Withdrawing an item affects only a queued download, which is
// reported as ended with SUCCESS; a running download keeps running until it reports.
//
// Threading: used on the sync engine's executor only; the download function's completion must be
// called there. No locks.

#ifndef CLIENT_SYNC_ITEM_DOWNLOAD_MANAGER_H_
#define CLIENT_SYNC_ITEM_DOWNLOAD_MANAGER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "absl/container/flat_hash_map.h"
#include "client/base/clock.h"
#include "client/sync/download_manager.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {
namespace sync {

class ActivityDelegate;
class LocalStore;

class ItemDownloadManager {
 public:
  // Downloads the item's whole content under the group id and calls the completion once.
  using DownloadFunction = std::function<void(int64_t stable_id, int64_t group_id,
                                              std::function<void(plenko::ds::Status)> done)>;

  // None of the pointers is owned; all must outlive the manager. `local_store` holds the group-id
  // counter; `activity_delegate` (may be null) hears the item events; `clock` measures queue times.
  ItemDownloadManager(DownloadFunction download, ActivityDelegate* activity_delegate,
                      LocalStore* local_store, const Clock* clock);
  ItemDownloadManager(const ItemDownloadManager&) = delete;
  ItemDownloadManager& operator=(const ItemDownloadManager&) = delete;

  // How many downloads may run at once (at least 1); raising it starts queued items.
  void SetLimit(int32_t limit) { manager_.SetLimit(limit); }
  // Queues an offline download of the item, unless one is queued or running.
  void ScheduleDownload(const plenko::ds::Item& item);
  // Withdraws the item's queued download (reported as ended with SUCCESS); a running one is left.
  void CancelDownload(int64_t stable_id);
  // Withdraws every queued download; running ones keep running.
  void CancelAllDownloads();

  // Queued or running.
  bool Contains(int64_t stable_id) const { return manager_.Contains(stable_id); }
  // The group id of the item's current download; 0 when it has none.
  int64_t GroupIdOf(int64_t stable_id) const;
  size_t running_count() const { return manager_.running_count(); }
  size_t waiting_count() const { return manager_.waiting_count(); }

 private:
  // What the scheduler calls to start a download: the item download under its group id, whose
  // completion first lets the scheduler go on, then reports the end.
  void DecorateDownloadFunction(const DownloadFunction& download, int64_t stable_id,
                                std::function<void(plenko::ds::Status)> done);

  ActivityDelegate* const activity_delegate_;
  LocalStore* const local_store_;
  absl::flat_hash_map<int64_t, int64_t> group_ids_;
  // Completions that arrive after the manager is gone touch nothing of it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  DownloadManager manager_;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_ITEM_DOWNLOAD_MANAGER_H_

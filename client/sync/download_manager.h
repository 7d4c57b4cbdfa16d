// A small scheduler of downloads named by a signed 64-bit id: the engine's thumbnail downloads
// (thumbnail cache ids) and, wrapped by ItemDownloadManager, its offline downloads of whole items
// (stable ids). It runs at most `limit` downloads at once and keeps the others in a queue, in
// arrival order or ahead of all others for urgent requests; it starts queued downloads as running
// ones finish, drops a queued id whose turn comes later than the maximum queue time after its last
// enqueue, and lets a queued id be withdrawn. What a download does is not its business: it calls
// the download function with the id and a completion, and only counts completions.
//
// Invariant: an id is held exactly while it is queued or running, and never twice.
//
// Threading: used on the sync engine's executor only; the download function's completion must be
// called there, and may be called from inside the download function. No locks.

#ifndef CLIENT_SYNC_DOWNLOAD_MANAGER_H_
#define CLIENT_SYNC_DOWNLOAD_MANAGER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "absl/container/flat_hash_map.h"
#include "absl/time/time.h"
#include "client/base/clock.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {
namespace sync {

class DownloadManager {
 public:
  // Downloads what `id` names and calls the completion once, with a status the manager ignores.
  using DownloadFunction =
      std::function<void(int64_t id, std::function<void(plenko::ds::Status)> done)>;

  // Limit 3 and no maximum queue time until set. `clock` (not owned) measures queue times.
  DownloadManager(DownloadFunction download, const Clock* clock);
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // At least 1; raising it starts queued ids.
  void SetLimit(int32_t limit);
  // absl::InfiniteDuration() for none.
  void SetMaxQueueTime(absl::Duration max_queue_time);
  // Queues the id at the back (Enqueue) or the front (EnqueueFront). An id already queued or
  // running keeps its place and is not started again; its queue time starts anew. True when the
  // id was not held before.
  bool Enqueue(int64_t id);
  bool EnqueueFront(int64_t id);
  // Withdraws a queued id: true when it was queued; false when it is running (it keeps running)
  // or not held.
  bool Cancel(int64_t id);

  // Queued or running.
  bool Contains(int64_t id) const { return positions_.contains(id); }
  size_t running_count() const { return static_cast<size_t>(running_count_); }
  size_t waiting_count() const { return queue_.size(); }

 private:
  bool Insert(int64_t id, bool front);
  // Starts queued ids while there is room, dropping those that waited too long.
  void RunQueuedTasks();
  void ScheduleTask(int64_t id);
  void OnDownloaded(int64_t id);

  const DownloadFunction download_function_;
  const Clock* const clock_;
  int32_t running_count_ = 0;
  int32_t max_running_ = 3;
  absl::Duration max_queue_time_ = absl::InfiniteDuration();
  std::list<int64_t> queue_;
  absl::flat_hash_map<int64_t, SteadyTimePoint> queued_at_;
  // The id's node in `queue_` while it is queued; no node while it runs.
  absl::flat_hash_map<int64_t, std::optional<std::list<int64_t>::iterator>> positions_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_DOWNLOAD_MANAGER_H_

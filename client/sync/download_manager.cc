// The download scheduler: queue, running limit, queue-time expiry and withdrawal.

#include "client/sync/download_manager.h"

#include <algorithm>
#include <utility>

namespace ombrel {
namespace sync {

DownloadManager::DownloadManager(DownloadFunction download, const Clock* clock)
    : download_function_(std::move(download)), clock_(clock) {}

void DownloadManager::SetLimit(int32_t limit) {
  max_running_ = std::max(limit, 1);
  RunQueuedTasks();
}

void DownloadManager::SetMaxQueueTime(absl::Duration max_queue_time) {
  max_queue_time_ = max_queue_time;
}

bool DownloadManager::Enqueue(int64_t id) { return Insert(id, /*front=*/false); }

bool DownloadManager::EnqueueFront(int64_t id) { return Insert(id, /*front=*/true); }

bool DownloadManager::Insert(int64_t id, bool front) {
  queued_at_[id] = clock_->SteadyNow();
  if (positions_.contains(id)) return false;
  positions_[id] = queue_.insert(front ? queue_.begin() : queue_.end(), id);
  RunQueuedTasks();
  return true;
}

bool DownloadManager::Cancel(int64_t id) {
  auto it = positions_.find(id);
  if (it == positions_.end() || !it->second.has_value()) return false;
  queue_.erase(*it->second);
  positions_.erase(it);
  queued_at_.erase(id);
  return true;
}

void DownloadManager::RunQueuedTasks() {
  while (running_count_ < max_running_ && !queue_.empty()) {
    const int64_t id = queue_.front();
    queue_.pop_front();
    positions_[id] = std::nullopt;
    const SteadyTimePoint now = clock_->SteadyNow();
    auto queued = queued_at_.find(id);
    const SteadyTimePoint since = queued == queued_at_.end() ? now : queued->second;
    if (SteadyTimePlusDuration(since, max_queue_time_) > now) {
      ScheduleTask(id);
      continue;
    }
    // Waited too long: gone without a trace; the next request for it queues it again.
    positions_.erase(id);
    queued_at_.erase(id);
  }
}

void DownloadManager::ScheduleTask(int64_t id) {
  ++running_count_;
  std::weak_ptr<bool> alive = alive_;
  download_function_(id, [this, alive, id](plenko::ds::Status) {
    if (!alive.expired()) OnDownloaded(id);
  });
}

void DownloadManager::OnDownloaded(int64_t id) {
  --running_count_;
  positions_.erase(id);
  queued_at_.erase(id);
  RunQueuedTasks();
}

}  // namespace sync
}  // namespace ombrel

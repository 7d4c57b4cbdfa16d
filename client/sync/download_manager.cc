#include "client/sync/download_manager.h"

#include <algorithm>
#include <utility>

#include "absl/container/inlined_vector.h"

namespace ombrel {
namespace sync {

DownloadManager::DownloadManager(DownloadFunction download, const Clock* clock)
    : download_(std::move(download)), clock_(clock) {}

void DownloadManager::SetLimit(int32_t limit) {
  limit_ = std::max(limit, 1);
  StartWaiting();
}

void DownloadManager::SetTimeout(absl::Duration timeout) { timeout_ = timeout; }

bool DownloadManager::Schedule(int64_t key) {
  if (running_.contains(key) || !waiting_keys_.insert(key).second) return false;
  waiting_.push_back(key);
  StartWaiting();
  return true;
}

bool DownloadManager::EnqueueFront(int64_t key) {
  if (running_.contains(key) || !waiting_keys_.insert(key).second) return false;
  waiting_.push_front(key);
  StartWaiting();
  return true;
}

void DownloadManager::ForgetTimedOut() {
  if (timeout_ == absl::InfiniteDuration()) return;
  const SteadyTimePoint now = clock_->SteadyNow();
  absl::InlinedVector<int64_t, 4> timed_out;
  for (const auto& [key, running] : running_) {
    if (SteadyTimePlusDuration(running.started, timeout_) <= now) timed_out.push_back(key);
  }
  for (int64_t key : timed_out) running_.erase(key);
}

void DownloadManager::StartWaiting() {
  ForgetTimedOut();
  while (running_.size() < static_cast<size_t>(limit_) && !waiting_.empty()) {
    const int64_t key = waiting_.front();
    waiting_.pop_front();
    waiting_keys_.erase(key);
    const uint64_t generation = next_generation_++;
    running_[key] = Running{clock_->SteadyNow(), generation};
    std::weak_ptr<bool> alive = alive_;
    download_(key, [this, alive, key, generation](plenko::ds::Status) {
      if (!alive.expired()) OnDownloaded(key, generation);
    });
  }
}

void DownloadManager::OnDownloaded(int64_t key, uint64_t generation) {
  auto it = running_.find(key);
  if (it != running_.end() && it->second.generation == generation) running_.erase(it);
  StartWaiting();
}

}  // namespace sync
}  // namespace ombrel

#include "client/sync/item_download_manager.h"

#include <algorithm>
#include <utility>

#include "client/sync/local_store.h"

namespace ombrel {
namespace sync {

ItemDownloadManager::ItemDownloadManager(DownloadFunction download, LocalStore* local_store)
    : download_(std::move(download)), local_store_(local_store) {}

void ItemDownloadManager::SetLimit(int32_t limit) {
  limit_ = std::max(limit, 1);
  StartWaiting();
}

bool ItemDownloadManager::Schedule(int64_t stable_id) {
  if (!request_ids_.emplace(stable_id, 0).second) return false;
  waiting_.push_back(stable_id);
  StartWaiting();
  return true;
}

void ItemDownloadManager::Remove(int64_t stable_id) {
  if (request_ids_.erase(stable_id) == 0) return;
  auto it = std::find(waiting_.begin(), waiting_.end(), stable_id);
  if (it != waiting_.end()) waiting_.erase(it);
}

void ItemDownloadManager::RemoveAll() {
  request_ids_.clear();
  waiting_.clear();
}

int64_t ItemDownloadManager::RequestIdOf(int64_t stable_id) const {
  auto it = request_ids_.find(stable_id);
  return it == request_ids_.end() ? 0 : it->second;
}

void ItemDownloadManager::StartWaiting() {
  while (running_ < static_cast<size_t>(limit_) && !waiting_.empty()) {
    const int64_t stable_id = waiting_.front();
    waiting_.pop_front();
    const int64_t request_id = local_store_->NextRequestId();
    request_ids_[stable_id] = request_id;
    ++running_;
    std::weak_ptr<bool> alive = alive_;
    download_(stable_id, request_id, [this, alive, stable_id, request_id](plenko::ds::Status) {
      if (!alive.expired()) OnDownloaded(stable_id, request_id);
    });
  }
}

void ItemDownloadManager::OnDownloaded(int64_t stable_id, int64_t request_id) {
  --running_;
  // A dropped and scheduled-again item waits under request id 0 or runs under a newer id.
  auto it = request_ids_.find(stable_id);
  if (it != request_ids_.end() && it->second == request_id) request_ids_.erase(it);
  StartWaiting();
}

}  // namespace sync
}  // namespace ombrel

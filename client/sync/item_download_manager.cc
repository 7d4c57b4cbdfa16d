// Offline downloads of whole items: group ids, item events and withdrawal.

#include "client/sync/item_download_manager.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/common/item_util.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/local_store.h"

namespace ombrel {
namespace sync {

ItemDownloadManager::ItemDownloadManager(DownloadFunction download,
                                         ActivityDelegate* activity_delegate,
                                         LocalStore* local_store, const Clock* clock)
    : activity_delegate_(activity_delegate),
      local_store_(local_store),
      manager_(
          [this, download = std::move(download)](int64_t stable_id,
                                                 std::function<void(plenko::ds::Status)> done) {
            DecorateDownloadFunction(download, stable_id, std::move(done));
          },
          clock) {}

void ItemDownloadManager::ScheduleDownload(const plenko::ds::Item& item) {
  const int64_t stable_id = item.stable_id();
  if (manager_.Contains(stable_id)) return;
  const int64_t group_id = local_store_->NextRequestId();
  group_ids_[stable_id] = group_id;
  if (activity_delegate_ != nullptr) {
    // Without a readable content entry the size is the item's, and nothing is transferred yet.
    LocalContentEntry entry;
    const bool has_entry =
        HasLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::CONTENT_ENTRY), item) &&
        LoadContentEntry(item, &entry) == plenko::ds::SUCCESS;
    activity_delegate_->OnDownloadQueued(
        stable_id, has_entry ? entry.id() : -1, group_id, DOWNLOAD_FOR_OFFLINE,
        has_entry ? std::nullopt : std::optional<int64_t>(0),
        has_entry ? entry.revision_size() : item.file_size(), GetLocalTitle(item));
  }
  manager_.Enqueue(stable_id);
}

void ItemDownloadManager::CancelDownload(int64_t stable_id) {
  if (!manager_.Cancel(stable_id)) return;
  const int64_t group_id = GroupIdOf(stable_id);
  group_ids_.erase(stable_id);
  if (activity_delegate_ != nullptr) {
    activity_delegate_->OnDownloadEnded(stable_id, group_id, DOWNLOAD_FOR_OFFLINE,
                                        plenko::ds::SUCCESS);
  }
}

void ItemDownloadManager::CancelAllDownloads() {
  std::vector<int64_t> stable_ids;
  for (const auto& [stable_id, group_id] : group_ids_) stable_ids.push_back(stable_id);
  for (int64_t stable_id : stable_ids) CancelDownload(stable_id);
}

int64_t ItemDownloadManager::GroupIdOf(int64_t stable_id) const {
  auto it = group_ids_.find(stable_id);
  return it == group_ids_.end() ? 0 : it->second;
}

void ItemDownloadManager::DecorateDownloadFunction(const DownloadFunction& download,
                                                   int64_t stable_id,
                                                   std::function<void(plenko::ds::Status)> done) {
  const int64_t group_id = group_ids_[stable_id];
  std::weak_ptr<bool> alive = alive_;
  download(stable_id, group_id,
           [this, alive, stable_id, group_id, done = std::move(done)](plenko::ds::Status status) {
             done(status);
             if (alive.expired()) return;
             group_ids_.erase(stable_id);
             if (activity_delegate_ != nullptr) {
               activity_delegate_->OnDownloadEnded(stable_id, group_id, DOWNLOAD_FOR_OFFLINE,
                                                   status);
             }
           });
}

}  // namespace sync
}  // namespace ombrel

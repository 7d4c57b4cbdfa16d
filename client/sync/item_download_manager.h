// The engine's manager of full-content downloads (items made available offline). It takes items
// to download, runs at most `limit` downloads at once in the order the items came, gives each
// download a request id from the engine's request-id counter and drops items on request. An item
// it already holds, waiting or running, is not taken twice.
//
// A dropped item that is already downloading keeps its slot until its download reports: the slot
// stands for work under way, which dropping does not stop (the engine cancels that separately).
//
// Threading: used on the sync engine's executor only; the download function's completion must be
// called there. No locks.

#ifndef CLIENT_SYNC_ITEM_DOWNLOAD_MANAGER_H_
#define CLIENT_SYNC_ITEM_DOWNLOAD_MANAGER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "absl/container/flat_hash_map.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {
namespace sync {

class LocalStore;

class ItemDownloadManager {
 public:
  // Downloads the item's whole content under the request id and calls the completion once.
  using DownloadFunction = std::function<void(int64_t stable_id, int64_t request_id,
                                              std::function<void(plenko::ds::Status)> done)>;

  // `local_store` (not owned) holds the request-id counter and must outlive the manager.
  ItemDownloadManager(DownloadFunction download, LocalStore* local_store);
  ItemDownloadManager(const ItemDownloadManager&) = delete;
  ItemDownloadManager& operator=(const ItemDownloadManager&) = delete;

  // How many downloads may run at once (at least 1); raising it starts waiting items.
  void SetLimit(int32_t limit);
  // Takes the item; false when it already holds it.
  bool Schedule(int64_t stable_id);
  // Drops the item, waiting or running.
  void Remove(int64_t stable_id);
  // Drops every item.
  void RemoveAll();

  bool Contains(int64_t stable_id) const { return request_ids_.contains(stable_id); }
  // The request id of the item's running download; 0 while it waits or when it is not held.
  int64_t RequestIdOf(int64_t stable_id) const;
  size_t running_count() const { return running_; }
  size_t waiting_count() const { return waiting_.size(); }

 private:
  void StartWaiting();
  void OnDownloaded(int64_t stable_id, int64_t request_id);

  const DownloadFunction download_;
  LocalStore* const local_store_;
  int32_t limit_ = 10;
  // Downloads started and not yet reported, dropped ones included.
  size_t running_ = 0;
  // Held items: the request id of a running download, 0 for a waiting item.
  absl::flat_hash_map<int64_t, int64_t> request_ids_;
  std::deque<int64_t> waiting_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_ITEM_DOWNLOAD_MANAGER_H_

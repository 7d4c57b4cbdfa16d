// The engine's manager of thumbnail downloads. It takes keys (thumbnail cache ids), runs at most
// `limit` downloads at once in the order the keys came and never holds one key twice. A download
// that has not reported within the time-out stops counting against the limit, so that a download
// that never answers cannot block every later one; its late report is then ignored.
//
// Threading: used on the sync engine's executor only; the download function's completion must be
// called there. No locks.

#ifndef CLIENT_SYNC_DOWNLOAD_MANAGER_H_
#define CLIENT_SYNC_DOWNLOAD_MANAGER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/time/time.h"
#include "client/base/clock.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {
namespace sync {

class DownloadManager {
 public:
  // Downloads what `key` names and calls the completion once.
  using DownloadFunction =
      std::function<void(int64_t key, std::function<void(plenko::ds::Status)> done)>;

  // Limit 3 and no time-out until set. `clock` (not owned) measures the time-out.
  DownloadManager(DownloadFunction download, const Clock* clock);
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // At least 1; raising it starts waiting keys.
  void SetLimit(int32_t limit);
  // absl::InfiniteDuration() for none.
  void SetTimeout(absl::Duration timeout);
  // Takes the key; false when it is already waiting or running.
  bool Schedule(int64_t key);
  // Takes the key ahead of every waiting key; false, and its place unchanged, when it is already
  // waiting or running.
  bool EnqueueFront(int64_t key);

  size_t running_count() const { return running_.size(); }
  size_t waiting_count() const { return waiting_.size(); }

 private:
  struct Running {
    SteadyTimePoint started;
    // Tells a report from a timed-out download of the same key apart from the current one.
    uint64_t generation = 0;
  };

  void ForgetTimedOut();
  void StartWaiting();
  void OnDownloaded(int64_t key, uint64_t generation);

  const DownloadFunction download_;
  const Clock* const clock_;
  int32_t limit_ = 3;
  absl::Duration timeout_ = absl::InfiniteDuration();
  std::deque<int64_t> waiting_;
  absl::flat_hash_set<int64_t> waiting_keys_;
  absl::flat_hash_map<int64_t, Running> running_;
  uint64_t next_generation_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_DOWNLOAD_MANAGER_H_

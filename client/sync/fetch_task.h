// The change fetch task: one poll of the cloud's change logs, or one fetch of particular items by
// id. A poll finds out which corpora (My Plenko and each shared store) are behind, back-fills those
// that are new or too far behind, downloads the change logs of the others and gathers everything
// into one result; the task hands that result to the engine's merge (FetchTaskDelegate), waits for
// the merge, and only then reports. The fetch never changes the local store's items itself.
//
// Threading: created, run and destroyed on the sync engine's executor; its body runs in one
// execution context of the engine's pool, and its report is delivered after that context has been
// left.

#ifndef CLIENT_SYNC_FETCH_TASK_H_
#define CLIENT_SYNC_FETCH_TASK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "client/base/clock.h"
#include "client/sync/sync_engine_task.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel {

class TokenBucket;

namespace sync {

class FetchTaskDelegate;
struct TaskContext;

// Change ids of a corpus with a meaning of their own.
inline constexpr int64_t kChangeIdForceReset = -2;
inline constexpr int64_t kChangeIdUnspecified = -1;
inline constexpr int64_t kChangeIdNeverSynced = 0;
// The key of My Plenko among the cloud change ids reported to the activity delegate.
inline constexpr char kMyPlenkoId[] = "my-plenko-id";

// A corpus's largest change id locally and in the cloud.
struct LargestChangeIDs {
  int64_t local_change_id = kChangeIdUnspecified;
  int64_t cloud_change_id = kChangeIdUnspecified;
};

// The time since the internals of the engine's last fetch ended, shared by all fetch tasks of one
// engine so that a fetch starts no earlier than the throttle time after the previous one. Starts at
// the engine's creation. Used on the engine's executor only.
class FetchStopwatch {
 public:
  // `clock` (not owned) must be the one the engine's executor measures delays with.
  FetchStopwatch(const Clock* clock, SteadyTimePoint started_at)
      : clock_(clock), started_at_(started_at) {}

  absl::Duration Elapsed() const { return absl::FromChrono(clock_->SteadyNow() - started_at_); }
  void Restart() { started_at_ = clock_->SteadyNow(); }
  const Clock* clock() const { return clock_; }

 private:
  const Clock* const clock_;
  SteadyTimePoint started_at_;
};

// Whether an item lies inside a prepared item query (the options' corpus filter).
class ItemMatcher {
 public:
  virtual ~ItemMatcher() = default;
  virtual bool Matches(const plenko::ds::Item& item) const = 0;
};
// Prepares a matcher for a query.
using ItemMatcherFactory =
    std::function<std::unique_ptr<ItemMatcher>(const plenko::ds::ItemQueryRequest& query)>;

class FetchTask : public SyncEngineTask {};

// Makes a fetch task. `item_ids` empty: a poll with `poll_options`; otherwise a fetch of those
// items that skips the poll. Every pointer is borrowed from the engine and outlives the task; the
// context's executor runs the throttle wait and the back-fills' retries, and `stopwatch`'s clock
// times the back-fills too. `matcher_factory` prepares the options' corpus filter; it may be empty
// when the options carry none.
std::unique_ptr<FetchTask> CreateFetchTaskImpl(
    SyncEngineTask::TypeId type, const plenko::ds::PollForChangesOptions& poll_options,
    bool is_startup, std::vector<std::string> item_ids, TaskContext* context,
    FetchStopwatch* stopwatch, TokenBucket* token_bucket, FetchTaskDelegate* delegate,
    ItemMatcherFactory matcher_factory);

// The first request descriptor that a fetch builds in the process is marked as opening the store;
// tests start each case afresh with this.
void ResetFirstFetchDescriptorForTest();

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_FETCH_TASK_H_

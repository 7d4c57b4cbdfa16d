// The local counter: the source of stable ids and content-cache ids for things the service does
// not know yet. It lives in its own database beside the item store ("<item db>_local_counter",
// table `properties`, row 'local_counter'), opened, used and closed only on the counter store's
// own thread, "LocalCounterStore_Thread" (Linux shows the first 15 bytes of the name; the runtime
// keeps the whole one).
//
// Values are handed out from a reservation: the stored value is kept ahead of the last value handed
// out, so most increments are one atomic add; the database is written about once per
// kCounterReservation values, by a refill on the counter thread that nobody waits for. A restart
// continues above the stored value, skipping what was left of the reservation, so no value is ever
// handed out twice.
//
// Threading: Initialize, Increment, IncreaseValue and Shutdown are called by one owner thread (the
// item store's), one at a time; the blocking ones hand their work to the counter store's thread
// and wait for it. The values are atomics and may be read from any thread.

#ifndef CLIENT_COMMON_LOCAL_COUNTER_STORE_H_
#define CLIENT_COMMON_LOCAL_COUNTER_STORE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/base/thread.h"
#include "client/base/thread_checker.h"
#include "client/common/metrics_delegate.h"
#include "client/common/sqlite_api.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

// The smallest value the counter may hold; the first id handed out is above it.
inline constexpr int64_t kMinimumCounterForIncrement = 100;
// How many values each database write reserves ahead of the last value handed out.
inline constexpr int64_t kCounterReservation = 100;

class LocalCounterStore {
 public:
  // Starts the counter store's thread; opens nothing. Neither pointer is owned; `tracer` may be
  // null, `metrics_delegate` must outlive the store.
  LocalCounterStore(MetricsDelegate* metrics_delegate, Tracer* tracer);
  ~LocalCounterStore();
  LocalCounterStore(const LocalCounterStore&) = delete;
  LocalCounterStore& operator=(const LocalCounterStore&) = delete;

  // Opens the counter database at `path` and reads the counter (writing 100 into a database that
  // has none). Blocks until the counter store's thread is done.
  plenko::ds::Status Initialize(const std::string& path, sql::Database::Options options,
                                std::function<void()> on_disk_full,
                                std::function<void()> on_corruption);

  // Closes the database on the counter store's thread and stops the thread. Idempotent.
  void Shutdown();

  // Takes `delta` values: the caller owns (*value - delta, *value]. Waits only when the reservation
  // is used up. delta 0 answers the last value handed out; a negative delta, or one that would
  // overflow, is INVALID_LOCAL_COUNTER_MUTATION and changes nothing. After Shutdown:
  // UNAVAILABLE_RESOURCE.
  plenko::ds::Status Increment(int64_t delta, int64_t* value);

  // Raises the counter so that every value handed out afterwards is above both the stored value
  // and `value`. Blocks until written.
  plenko::ds::Status IncreaseValue(int64_t value);

  // True when the counter could not be trusted after Initialize: the database was set aside after
  // corruption, or it held no counter although the item store may already use ids. The owner then
  // raises the counter above the largest id in use before handing any out.
  bool needs_recount() const { return needs_recount_.load(); }
  // True when the recount is owed to a corrupt counter database rather than a missing counter
  // (a new account, or a counter file deleted on its own).
  bool was_corrupt() const { return was_corrupt_.load(); }

  int64_t committed_value() const { return committed_value_.load(); }
  int64_t last_returned_value() const { return last_returned_value_.load(); }

 private:
  plenko::ds::Status InitializeOnThread(const std::string& path, sql::Database::Options options,
                                        std::function<void()> on_disk_full,
                                        std::function<void()> on_corruption);
  // Posts `task` to the counter thread and waits for its status.
  plenko::ds::Status RunOnCounterThread(const Location& location,
                                        std::function<plenko::ds::Status()> task);

  // Counter thread only. GetValue answers UNAVAILABLE_RESOURCE when no value is stored. SetValue
  // writes `value` and commits `txn`; below the minimum it writes nothing.
  plenko::ds::Status GetValue(int64_t* value);
  plenko::ds::Status SetValue(int64_t value, sql::Transaction* txn);
  // Reads the stored value and writes the one `next_value` computes from it, in one transaction.
  plenko::ds::Status UpdateValue(
      const std::function<plenko::ds::Status(int64_t current, int64_t* next)>& next_value);
  // Raises the stored value by `delta`; `value` (may be null) receives the new stored value.
  plenko::ds::Status IncrementInternal(int64_t delta, int64_t* value);
  plenko::ds::Status IncreaseValueInternal(int64_t value);
  // Tops the reservation up when fewer than kCounterReservation values are left.
  void Refill();

  MetricsDelegate* metrics_delegate_;
  Tracer* tracer_;
  Thread thread_;
  std::unique_ptr<ThreadChecker> thread_checker_;
  std::atomic<int64_t> committed_value_{0};
  std::atomic<int64_t> last_returned_value_{0};
  std::atomic<bool> needs_recount_{false};
  std::atomic<bool> was_corrupt_{false};
  std::unique_ptr<sql::Database> db_;
  bool shut_down_ = false;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_LOCAL_COUNTER_STORE_H_

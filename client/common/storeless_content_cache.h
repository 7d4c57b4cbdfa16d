// The answers shared by content caches that keep no cache directory of their own (the null cache
// and the mirror's cache): there are no folders, ranges, capacity, eviction, locks or resets, so
// the bookkeeping operations do nothing and the queries answer for a cache that holds nothing
// evictable. Callbacks that a caller waits on run at once, so that no caller waits for a scan, a
// write backlog or a removal that will never come. A subclass supplies the operations that differ:
// initialisation, streams, reads and writes, and what it says of its entries and usage.

#ifndef CLIENT_COMMON_STORELESS_CONTENT_CACHE_H_
#define CLIENT_COMMON_STORELESS_CONTENT_CACHE_H_

#include <cstdint>
#include <functional>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "client/common/content_cache.h"

namespace ombrel {

class StorelessContentCache : public ContentCache {
 public:
  void Shutdown() override {}
  void EnableEviction() override {}
  void WaitForPendingWrites(std::function<void()> callback) override { callback(); }
  void SetOpenLatencyObserver(OpenLatencyObserver /*observer*/) override {}
  void SetDbFullCallback(std::function<void()> /*callback*/) override {}
  void SetDbCorruptCallback(std::function<void()> /*callback*/) override {}
  void SetDidInitialDiskScanCallback(std::function<void()> callback) override { callback(); }

  void Truncate(int64_t /*length*/, CacheStream* /*stream*/, StatusCallback callback) override {
    callback(plenko::ds::UNSUPPORTED);
  }
  void MarkStreamsStale(int64_t /*id*/) override {}

  // Nothing is ever evicted, so there is nothing to protect an entry from.
  plenko::ds::Status IncrementDirtyCount(int64_t /*id*/) override { return plenko::ds::SUCCESS; }
  void DecrementDirtyCount(int64_t /*id*/) override {}
  bool CanEvict(int64_t /*id*/) override { return true; }
  plenko::ds::Status LockEntry(int64_t /*id*/) override { return plenko::ds::SUCCESS; }
  void UnlockEntry(int64_t /*id*/) override {}
  bool IsEntryLocked(int64_t /*id*/) override { return false; }

  // Nothing is deleted here: every callback runs at once.
  void ScheduleDeleteWithCallbacks(
      const absl::flat_hash_set<int64_t>& /*ids*/,
      absl::flat_hash_map<int64_t, std::function<void()>> callbacks) override {
    for (auto& [id, callback] : callbacks) {
      if (callback) callback();
    }
  }
  plenko::ds::Status GetEvictableUsageBytes(int64_t* /*bytes*/) override {
    return plenko::ds::TEMPORARILY_UNAVAILABLE;
  }
  int64_t GetCapacityBytes() override { return -1; }
  void SetCapacityBytes(int64_t /*bytes*/) override {}
  void GetMaxId(Int64Callback callback) override { callback(plenko::ds::SUCCESS, 1); }
  int64_t GetCachedBytes(CacheStream* /*stream*/) override { return 0; }
  EntryState GetEntryState(int64_t /*id*/) override { return kEntryPresent; }
  void SetWriteStatus(plenko::ds::Status /*status*/) override {}
  void HasEnoughSpace(int64_t /*bytes*/, BoolCallback callback) override {
    callback(plenko::ds::SUCCESS, true);
  }
  void ResetContentCache(CacheResetOptions /*options*/, const StatusCallback& callback) override {
    callback(plenko::ds::SUCCESS);
  }
  bool IsResetInProgress() override { return false; }
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_STORELESS_CONTENT_CACHE_H_

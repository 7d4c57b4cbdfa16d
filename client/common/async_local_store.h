// The asynchronous local store: a LocalDataSource that owns no data and runs every call on a
// wrapped store (normally the SQLite item store, "the inner store") on threads of its own, so that
// the thread that owns it never waits for the disk.
//
// Threads:
// - the owning thread (the thread that creates the store; `reply_executor` runs its tasks there):
//   every asynchronous call, every reply, the query-result cache and the point-lookup clone;
// - "AsyncLocalStore", the main store thread: every call on the inner store;
// - "AsyncLocalStore_Query" (FS schema group only): file-system listings on the listing clone;
// - "AsyncLocalStore_PrefetchIDs" (FS schema group only): prefetched cloud ids on the prefetch
//   clone;
// - any other thread: the synchronous operations, which are serialised with the main store
//   thread's work on the inner store (one connection must never be used by two threads at once).
//
// Replies reach the caller's callback on the owning thread through an IndirectCallbackFactory, so
// a reply that arrives after the store is destroyed is dropped. An empty callback means that no
// reply is wanted. Calls made before Initialize answer PRECONDITION_FAILED; null arguments answer
// INVALID_ARGUMENT. After Shutdown the threads have stopped: posted calls are never answered, and
// file-system queries that the cache cannot answer get PRECONDITION_FAILED.
//
// File-system queries are answered from a QueryResultCache on the owning thread. Every change the
// store makes or is told of empties it: commits, posted writes (resets, root id, merges, property
// updates) when issued and when answered, and synchronous writes from any thread.
//
//   std::unique_ptr<AsyncLocalStore> store = CreateAsyncLocalStore(
//       executor, sqlite_store, metrics_delegate, pool, tracer, /*thread_checks_disabled=*/false);
//   store->Initialize(options, fields, usage, delegate, platform, logger, done);

#ifndef CLIENT_COMMON_ASYNC_LOCAL_STORE_H_
#define CLIENT_COMMON_ASYNC_LOCAL_STORE_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "client/base/thread_checker.h"
#include "client/common/local_data_source.h"
#include "client/common/metrics_delegate.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContextPool;
class TaskExecutor;
class Tracer;

// The public face of the store: exactly the LocalDataSource operations.
class AsyncLocalStore : public LocalDataSource {
 public:
  ~AsyncLocalStore() override = default;
};

// A new store over `inner_store`. Nothing is owned: `reply_executor`, `inner_store`,
// `metrics_delegate` (may be null), `execution_context_pool` and `tracer` (may be null) must
// outlive the store. `execution_context_pool` must belong to the calling thread. Returns null when
// `reply_executor` or `inner_store` is null. With `thread_checks_disabled` no thread is asserted;
// the store must still be used from one thread at a time.
std::unique_ptr<AsyncLocalStore> CreateAsyncLocalStore(TaskExecutor* reply_executor,
                                                       LocalDataSource* inner_store,
                                                       MetricsDelegate* metrics_delegate,
                                                       ExecutionContextPool* execution_context_pool,
                                                       Tracer* tracer,
                                                       bool thread_checks_disabled);

namespace internal {

// A map of at most `capacity` entries that forgets the least recently used one. Get and Put make
// an entry the most recent. Not thread-safe.
template <typename K, typename V>
class RecencyMap {
 public:
  explicit RecencyMap(size_t capacity) : capacity_(capacity) {}

  // The value of `key`, or null; a hit becomes the most recent entry. The pointer stays valid
  // until the entry is replaced, dropped or the map is cleared.
  V* Get(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }

  // Inserts or replaces `key` as the most recent entry, dropping the least recent one when full.
  V* Put(const K& key, V value) {
    if (V* existing = Get(key)) {
      *existing = std::move(value);
      return existing;
    }
    if (capacity_ == 0) return nullptr;
    if (order_.size() >= capacity_) Erase(order_.back().first);
    order_.emplace_front(key, std::move(value));
    index_.emplace(key, order_.begin());
    return &order_.front().second;
  }

  void Erase(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    order_.erase(it->second);
    index_.erase(it);
  }

  void Clear() {
    index_.clear();
    order_.clear();
  }

  size_t size() const { return order_.size(); }
  size_t capacity() const { return capacity_; }

 private:
  using Order = std::list<std::pair<K, V>>;

  size_t capacity_;
  Order order_;  // Most recent first.
  absl::flat_hash_map<K, typename Order::iterator> index_;
};

}  // namespace internal

// The answers of recent file-system queries, kept by the asynchronous store on its owning thread:
// point lookups (by stable id, or by title under a parent) answered SUCCESS, the last listing,
// the children of the most recently listed folders indexed by local title, and point lookups
// answered UNAVAILABLE_RESOURCE. The store empties it whenever the items may have changed.
//
// Threading: every operation asserts the thread that constructed the cache.
class QueryResultCache {
 public:
  using Items = std::shared_ptr<const std::vector<plenko::ds::Item>>;
  struct Answer {
    plenko::ds::Status status = plenko::ds::SUCCESS;
    Items items;
  };

  static constexpr size_t kLookupCapacity = 16;
  static constexpr size_t kListingCapacity = 1;
  static constexpr size_t kIndexedParentCapacity = 4;
  static constexpr size_t kUnavailableCapacity = 8;

  // `platform` (may be null: no title index) supplies the title hash and comparison; neither
  // pointer is owned.
  QueryResultCache(Platform* platform, MetricsDelegate* metrics_delegate,
                   bool thread_checks_disabled);

  // A query for one item: it names a stable id or a title.
  static bool IsPointLookup(const plenko::ds::PlenkoFSQuery& query);
  // A point lookup of a title under a parent.
  static bool IsTitleLookup(const plenko::ds::PlenkoFSQuery& query);
  // The plain children of a parent: no property filter, trashed items left out. Only such
  // listings describe a folder's children faithfully enough to answer title lookups.
  static bool IsChildrenListing(const plenko::ds::PlenkoFSQuery& query);

  // The cached answer to `query`, if any. Cached vectors are shared, never copied; a title
  // lookup answered from the children index gets a new one-item vector.
  std::optional<Answer> Get(const plenko::ds::PlenkoFSQuery& query);
  // Records the answer of the store to `query`; statuses other than SUCCESS and
  // UNAVAILABLE_RESOURCE are not recorded.
  void Store(const plenko::ds::PlenkoFSQuery& query, plenko::ds::Status status,
             const Items& items);
  void Clear();

  size_t lookup_count() const { return lookup_results_.size(); }
  size_t listing_count() const { return listing_results_.size(); }
  size_t indexed_parent_count() const { return children_index_.size(); }
  size_t unavailable_count() const { return unavailable_lookups_.size(); }

 private:
  // The children of one listed folder, by the hash of their local titles; items with equal
  // hashes keep the listing's order.
  struct ChildrenIndexEntry {
    Items items;
    absl::flat_hash_map<int64_t, absl::InlinedVector<const plenko::ds::Item*, 1>> by_title;
  };

  static std::string Key(const plenko::ds::PlenkoFSQuery& query);
  std::optional<Answer> GetByTitle(const plenko::ds::PlenkoFSQuery& query);
  void RebuildChildrenIndex(int64_t parent_stable_id, const Items& items);

  Platform* const platform_;
  MetricsDelegate* const metrics_delegate_;
  ThreadChecker thread_checker_;
  internal::RecencyMap<std::string, Items> lookup_results_{kLookupCapacity};
  internal::RecencyMap<std::string, Items> listing_results_{kListingCapacity};
  internal::RecencyMap<int64_t, ChildrenIndexEntry> children_index_{kIndexedParentCapacity};
  internal::RecencyMap<std::string, bool> unavailable_lookups_{kUnavailableCapacity};
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_ASYNC_LOCAL_STORE_H_

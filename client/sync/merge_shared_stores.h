// The merge step that applies the changes of shared stores themselves (the changes that describe
// a shared store's root, not an item inside it): it stores the listed roots (optionally replacing
// every stored root), deletes the roots of deleted shared stores, resets the local contents of
// shared stores whose change feed the cloud reset, and records each shared store's largest change
// id and cache type on its root. Non-deleted root changes then go back to the ordinary item merge,
// one per shared store.
//
// Threading: runs in the merge task's execution context inside its open local-store transaction;
// store calls suspend the context. Every pointer is borrowed.

#ifndef CLIENT_SYNC_MERGE_SHARED_STORES_H_
#define CLIENT_SYNC_MERGE_SHARED_STORES_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "client/proto/cache_type.pb.h"
#include "client/proto/structured_log.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContext;
class MetricsDelegate;

namespace sync {

class LocalStore;
class OperationQueue;

// Failed-check codes of the shared-store merge. Never reuse or renumber.
enum SharedStoreCheckCode : uint32_t {
  kCheckSharedStoreStableIdPositive = 0x5E10E001,
  kCheckSharedStoreHasChangeIdOrCacheType = 0x5E10E002,
  kCheckSharedStoreChangeIdNotLower = 0x5E10E003,
  kCheckSharedStoreChangeIdNotForceReset = 0x5E10E004,
  kCheckSharedStoreChangeIdNotUnspecified = 0x5E10E005,
  kCheckSharedStoreChangeIdNotNeverSynced = 0x5E10E006,
  kCheckSharedStoreChangeIdPositive = 0x5E10E007,
};

// Propagates the capabilities of changed roots to their stored descendants; adds to `keep` the
// stable ids of items with permissions of their own inside deleted shared stores (they survive
// the stores' reset). INTERRUPTED ends the step; other failures are logged and the step goes on.
using SharedStoreCapabilityPropagation = std::function<plenko::ds::Status(
    const std::vector<const plenko::ds::ItemChange*>& root_changes,
    absl::flat_hash_set<int64_t>* keep, ExecutionContext* context)>;

// The merge task's state that the step reads and writes.
struct SharedStoreMergeState {
  // Root changes are taken out; non-deleted ones are put back at the end, one per shared store.
  std::deque<std::unique_ptr<plenko::ds::ItemChange>>* cloud_changes = nullptr;
  // The listed roots replace every stored root the cloud knows.
  bool replace_roots = false;
  // Shared stores (by cloud id) whose contents are to be reset; deleted ones are dropped from it.
  absl::flat_hash_set<std::string>* shared_stores_to_reset = nullptr;
  // New largest change id and cache type per shared store (by cloud id).
  const std::map<std::string, int64_t>* change_ids = nullptr;
  const std::map<std::string, CachedCorpusType>* cache_types = nullptr;
  // Out: the stable ids of the shared stores whose contents were reset for the cloud.
  absl::flat_hash_set<int64_t>* reset_stable_ids = nullptr;
  // Out: one `largest_change_id` entry of its `cloud_merge` part per changed change id.
  StructuredLogEntry* cloud_merge_log_entry = nullptr;
};

// Applies the root changes of `state.cloud_changes`. `queue` names the items whose queued
// operations survive a reset.
plenko::ds::Status ProcessTeamPlenkos(const SharedStoreMergeState& state,
                                      const OperationQueue& queue, LocalStore* local_store,
                                      MetricsDelegate* metrics_delegate,
                                      const SharedStoreCapabilityPropagation& propagate,
                                      ExecutionContext* context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_MERGE_SHARED_STORES_H_

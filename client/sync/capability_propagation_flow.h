// Carries changed capabilities down to the stored items below a shared store's root or below a
// subfolder that has its own permissions, so that local copies follow a sharing change without a
// refetch of the whole store. Items that have their own permissions do not inherit: they are left
// unchanged and fetched again from the service through the fetch-items delegate.
//
// The merge task runs both flows inside its execution context while it merges cloud changes. Each
// change is handled by itself: a failure ends that change (what was already written stays), is
// logged and reported to the metrics delegate, and the flow goes on with the next change; the
// flow answers the first failure met, or SUCCESS. INTERRUPTED ends a flow at once.
//
// Threading: called inside an execution context on the sync engine's thread; every local-store
// call is waited in that context. The delegates are called there too. The store and the
// fetch-items delegate must not be null.

#ifndef CLIENT_SYNC_CAPABILITY_PROPAGATION_FLOW_H_
#define CLIENT_SYNC_CAPABILITY_PROPAGATION_FLOW_H_

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "client/proto/options.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContext;
class MetricsDelegate;

namespace sync {

class FetchItemsDelegate;
class LocalStore;

// For each change of a shared store's root, in order: the capabilities, restrictions or
// restrictions override that changed are compared with the stored root, and the changed
// capabilities are applied to every stored item of the store without its own permissions, a page
// of `capability_propagation_page_size` items at a time. A root that is not stored propagates all
// of the change's capabilities. For a deleted root nothing is written; the stable ids of the
// store's items with their own permissions are added to `own_permission_stable_ids`.
// `metrics_delegate` may be null.
plenko::ds::Status RunSharedPlenkoCapabilityPropagationFlow(
    const std::vector<const plenko::ds::ItemChange*>& changes,
    const options::InitializeOptions& options, LocalStore* local_store,
    FetchItemsDelegate* fetch_items_delegate,
    absl::flat_hash_set<int64_t>* own_permission_stable_ids, MetricsDelegate* metrics_delegate,
    ExecutionContext* context);

// For each change of a subfolder with its own permissions, in order: when its sharing
// capabilities for child files or folders changed, the stored tree below it is walked breadth
// first and each descendant without its own permissions gets the new sharing capabilities and is
// marked as having an ancestor with its own permissions. A descendant with its own permissions is
// fetched again and its subtree is not walked. `metrics_delegate` may be null.
plenko::ds::Status RunSubfolderCapabilityPropagationFlow(
    const std::vector<const plenko::ds::ItemChange*>& changes, LocalStore* local_store,
    FetchItemsDelegate* fetch_items_delegate, MetricsDelegate* metrics_delegate,
    ExecutionContext* context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_CAPABILITY_PROPAGATION_FLOW_H_

// The rules an update of an existing item must pass before the commit flow writes anything: the
// capabilities the service last reported for the item and its old and new parents, and the
// store's parenting rules (one shared store per item, single parents where enforced, no moving of
// folders or foreign items into a shared store). A change the service would refuse is refused at
// once with a specific status instead of failing later at upload; the service still enforces the
// same rules, so these checks only spare a doomed upload.
//
// Threading: inside an execution context on the sync thread (parents are loaded from the local
// store); every pointer is borrowed.

#ifndef CLIENT_SYNC_UPDATE_REQUEST_CHECKS_H_
#define CLIENT_SYNC_UPDATE_REQUEST_CHECKS_H_

#include "client/proto/mutation.pb.h"
#include "client/proto/options.pb.h"
#include "client/sync/sync_engine_task_factory.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContext;
class MetricsDelegate;

namespace sync {

class LocalStore;

// SUCCESS when `request` (an update whose ids are merged) may be committed against `item`, else
// the status of the first rule it breaks (logged). Writes nothing. `metrics_delegate` may be null.
plenko::ds::Status CheckUpdateRequest(const plenko::ds::Item& item,
                                      const options::InitializeOptions& options,
                                      const CommitOptions& commit_options,
                                      const MutateItemRequest& request,
                                      MetricsDelegate* metrics_delegate, LocalStore* local_store,
                                      ExecutionContext* context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_UPDATE_REQUEST_CHECKS_H_

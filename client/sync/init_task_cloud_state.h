// The start-up task's cloud-state step. It keeps the sync engine's schema version in the local
// store and, for an engine that does not back-fill, fetches the smallest cloud state from which
// change polling can start: My Plenko's root id and largest change id, and the shared-store roots
// with the largest change id of each. A store written by a newer program is refused; a version-1
// store that already holds all of this is upgraded in place; otherwise the store is wiped and
// fetched again, or, when local operations are still queued, handed to the back-fills.
//
// Threading: runs inside the start-up task's transaction and execution context, on the sync
// engine's thread.

#ifndef CLIENT_SYNC_INIT_TASK_CLOUD_STATE_H_
#define CLIENT_SYNC_INIT_TASK_CLOUD_STATE_H_

#include <cstdint>

#include "client/proto/options.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContext;
class MetricsDelegate;

namespace sync {

class ActivityDelegate;
class CloudStore;
class LocalStore;
class OperationQueue;

// The corpus property that holds the schema version, and the version this program writes.
inline constexpr char kSyncEngineSchemaVersionKey[] = "sync_engine_schema_version";
inline constexpr int64_t kSyncEngineSchemaVersion = 2;

// What the step works with; every pointer is borrowed from the engine.
struct StartupCloudStateEnv {
  // The engine's own options: the step switches back-fills on in them when a version-1 store with
  // queued operations cannot be wiped. The switch is not undone by a rollback.
  options::InitializeOptions* options = nullptr;
  LocalStore* local_store = nullptr;
  CloudStore* cloud_store = nullptr;
  ActivityDelegate* activity_delegate = nullptr;
  MetricsDelegate* metrics_delegate = nullptr;
};

// Runs the step. `queue` is the start-up task's loaded queue. SUCCESS also when a change log
// answered a failure of its own: the version is then left as it was, so the next start tries
// again. Every write belongs to the caller's open transaction.
plenko::ds::Status MaybeFetchInitialCloudState(const StartupCloudStateEnv& env,
                                               const OperationQueue& queue,
                                               ExecutionContext* context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_INIT_TASK_CLOUD_STATE_H_

// The revert flow: resolves the queued operations that failed for good, at the start of every
// merge, inside the merge's first local-store transaction.
//
// Threading: runs in the merge task's execution context on the sync engine's thread.

#ifndef CLIENT_SYNC_REVERT_FLOW_H_
#define CLIENT_SYNC_REVERT_FLOW_H_

#include <functional>

#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContext;

namespace sync {

class TransactionHelper;

// Runs the revert flow in the transaction that `transaction_helper` holds, waiting in the
// context; the other services it needs are bound in by whoever creates the merge task. Answers
// SUCCESS, or the failure that rolls the transaction back (INTERRUPTED passed on).
using RevertFlowRunner =
    std::function<plenko::ds::Status(TransactionHelper* transaction_helper, ExecutionContext*)>;

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_REVERT_FLOW_H_

// Resolves the operations that the push gave up on (state FAILED), at the start of every merge,
// in queue order:
// - an upload the user canceled becomes a local "do-not-upload" mark;
// - a failure that another place can fix (permissions, shared-store limits) is transformed: a
//   failed create is moved to the account root and queued again, a failed content upload is
//   re-created as a new file under the item's folder (or the root);
// - anything else is reverted together with everything queued after it on the same items:
//   metadata changes are undone in the local store, and content that was never uploaded is saved
//   in the lost-and-found folder.
// Each resolution yields an OperationModificationEvent, handed to the activity delegate once the
// transaction commits.
//
// Threading: runs in the merge task's execution context on the sync engine's executor, inside its
// open local-store transaction (`transaction_helper`); a failure answered here lets the merge task
// roll every change back. Lost-and-found copies run on the platform's disk-IO executor. Every
// pointer is borrowed.

#ifndef CLIENT_SYNC_REVERT_FLOW_H_
#define CLIENT_SYNC_REVERT_FLOW_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "client/proto/mutation.pb.h"
#include "client/proto/options.pb.h"
#include "client/sync/sync_engine_task_factory.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ContentCache;
class ExecutionContext;
class MetricsDelegate;
class TaskExecutor;
class UploadTracker;
struct Platform;

namespace sync {

class ActivityDelegate;
class ContentContextCache;
class LocalStore;
class OperationQueue;
class TransactionHelper;

// Failed-check codes of the revert flow. Never reuse or renumber.
enum RevertFlowCheckCode : uint32_t {
  kCheckRevertTransformIsCreate = 2049707231u,
  kCheckRevertMovedCreateHasNoParentIds = 1311939067u,
  kCheckRevertTransformSuccessorFound = 2318049867u,
  kCheckRevertTransformIsContent = 3154059211u,
  kCheckRevertNoUploadOfDoNotUpload = 2881266881u,
  kCheckRevertWalkStartsFailed = 3680263567u,
  kCheckRevertWalkSuccessorFound = 2625092806u,
  kCheckRevertSuccessorQueued = 4153113804u,
  kCheckRevertMetadataNotContent = 1723204245u,
  kCheckRevertEventHasOperationType = 1582954542u,
  kCheckRevertEventHasModificationType = 2026819948u,
  kCheckRevertEventHasFailedStatus = 831752759u,
  kCheckRevertMergedOneItem = 4224848244u,
  kCheckRevertDeleteRequestValid = 3666481279u,
  kCheckRevertOperationHasItem = 2292159245u,
  kCheckRevertItemHasTitle = 3032176324u,
  kCheckRevertItemHasMimeType = 441268049u,
  kCheckRevertContentNotEvictable = 152590u,
};

// Commits one local mutation against `queue` in the caller's transaction, as RunCommitFlow does
// (without a commit-flow delegate, so that no swap can start).
using RevertCommitFunction = std::function<plenko::ds::Status(
    std::unique_ptr<MutateItemRequest> request, CommitOptions commit_options,
    OperationQueue* queue, plenko::ds::MutateItemResponse* response, ExecutionContext* context)>;

// Resolves every FAILED operation and saves the queue's changes. `commit` (empty: RunCommitFlow
// with the arguments above) commits the flow's own mutations. `upload_tracker` and
// `content_context_cache` may be null; without a disk-IO executor in `platform`, copies run on
// `executor`.
plenko::ds::Status RunRevertFlow(const options::InitializeOptions& options, LocalStore* local_store,
                                 Platform* platform, TaskExecutor* executor,
                                 ActivityDelegate* activity_delegate,
                                 MetricsDelegate* metrics_delegate, ContentCache* content_cache,
                                 ContentContextCache* content_context_cache,
                                 TransactionHelper* transaction_helper,
                                 UploadTracker* upload_tracker, ExecutionContext* context,
                                 const RevertCommitFunction& commit = {});

// The revert flow as the merge task runs it: in the transaction that `transaction_helper` holds,
// waiting in the context, with the other services bound in by whoever creates the merge task.
// Answers SUCCESS, or the failure that rolls the transaction back (INTERRUPTED passed on).
using RevertFlowRunner =
    std::function<plenko::ds::Status(TransactionHelper* transaction_helper, ExecutionContext*)>;

// Whether the item of a failed content upload can be re-created: it has a title and a MIME type.
// A failure is logged and reported as a failed check.
bool ValidateItemForRevert(const plenko::ds::Item& item, MetricsDelegate* metrics_delegate);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_REVERT_FLOW_H_

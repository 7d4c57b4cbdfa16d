// The write-content flow: moves what applications wrote into an open file from its content context
// into the content cache and records the result in the local store. It writes the buffered bytes
// (or applies a truncation) through the context's output stream, stamps the item's local size and
// dates, and makes sure an upload of the new content is queued (or, for an item held back from
// upload, pins the entry). Before the first local change to content that came from the cloud it
// downloads what the cache lacks of the cloud revision, so local changes apply to a whole file.
//
// The flow is not a task: it runs once inside the execution context of the task that creates it
// (write, read, fetch and close tasks), which then finishes its transaction helper with the
// flow's status (commit on SUCCESS, rollback otherwise).
//
// Threading: sync engine's thread only, inside one execution context; no locks. The creating
// task's CanRunConcurrentlyWith keeps other writers of the same entry away while it runs.

#ifndef CLIENT_SYNC_WRITE_CONTENT_FLOW_H_
#define CLIENT_SYNC_WRITE_CONTENT_FLOW_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "client/sync/sync_engine_task_factory.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContext;

namespace sync {

class ContentContextImpl;
class NotificationHelper;
class TransactionHelper;
struct TaskContext;

enum WriteContentMode : int32_t {
  FLUSH = 0,
  WRITE = 1,
  TRUNCATE = 2,
};

// Downloads a range of a context's cloud revision into the content cache: one content fetch flow
// run. The engine supplies the fetch flows; the write flow only drives them.
class CloudContentDownloader {
 public:
  virtual ~CloudContentDownloader() = default;
  // Runs one fetch of `request` for `context` in `execution_context` as download group
  // `group_id`, for offline use, and answers its status. Requests the fetch handed back
  // unfinished (a split) are appended to `handed_back`.
  virtual plenko::ds::Status Download(ExecutionContext* execution_context,
                                      ContentContextImpl* context, int64_t group_id,
                                      FetchContentRequest request,
                                      std::vector<FetchContentRequest>* handed_back) = 0;
};

class WriteContentFlow {
 public:
  virtual ~WriteContentFlow() = default;
  // Runs the flow once in `context`. Every store, cache or fetch failure is answered unchanged;
  // INTERRUPTED when the context was interrupted.
  virtual plenko::ds::Status RunInternal(ExecutionContext* context) = 0;
};

// Creates the flow for `content_context` in `mode`. `truncate_offset` is the new size in mode
// TRUNCATE and 0 otherwise. Every pointer is borrowed and must outlive the flow. The cloud content
// downloader is taken from `task_context`; without one, a flow that needs to complete the cloud
// content first answers PRECONDITION_FAILED instead of writing over a partial file.
std::unique_ptr<WriteContentFlow> CreateWriteContentFlow(TaskContext* task_context,
                                                         TransactionHelper* transaction_helper,
                                                         NotificationHelper* notification_helper,
                                                         WriteContentMode mode,
                                                         int64_t truncate_offset,
                                                         ContentContextImpl* content_context);

// Runs the flow in `mode` for `content_context` with a fresh transaction helper and notification
// helper and finishes the helper with the flow's status (INTERRUPTED from the helper wins). The
// one way the content tasks run the flow.
plenko::ds::Status RunWriteContentFlowInTransaction(TaskContext* task_context,
                                                    WriteContentMode mode,
                                                    int64_t truncate_offset,
                                                    ContentContextImpl* content_context,
                                                    ExecutionContext* context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_WRITE_CONTENT_FLOW_H_

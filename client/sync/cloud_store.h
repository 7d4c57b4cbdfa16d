// The sync engine's own view of the cloud. `CloudStore` implements the whole cloud data-source
// interface by forwarding each operation to the real data source (the REST store, the direct-JSON
// store or the in-memory store), and adds:
//
// - one exponential back-off shared by all calls: every forwarded call is posted to the engine's
//   executor after the current delay; a TEMPORARILY_UNAVAILABLE answer grows the delay and any
//   other answer from the service clears it;
// - local validation of `Create` and `MutateWorkspace`: invalid requests are answered at once and
//   never sent;
// - a quota hold-back: for 120 seconds after a batched mutation met QUOTA_EXCEEDED, content
//   uploads are answered THROTTLED without a request;
// - the push task's adaptive maximum batch size;
// - batched mutation that splits a batch into metadata, small-content and one-at-a-time groups and
//   runs large or already started uploads as resumable uploads that survive across attempts.
//
// Threads: every operation is called on the engine's executor (the first executor given to
// `Initialize`), and every answer reaches the caller there as a posted task, whatever thread the
// real data source answers on. Exceptions, answered at once inside the call: validation failures,
// THROTTLED refusals, an empty batch, and the slots that go straight to the real data source
// (`ListRevisions`, `GetRevision`, `QueryPlenkoActivity`, `DownloadThumbnail`, and the data
// callback of `DownloadContent`), which answer wherever the real data source does.
//
// Lifetime: every call is answered exactly once. `Shutdown`, and the destruction of the store,
// answer every call still waiting for the service with CANCELLED (posted to the executor); answers
// the service gives later are dropped, and calls made after `Shutdown` are answered CANCELLED
// without being sent. Pending callbacks hold only weak references to the store, so a late answer
// from the real data source never touches a destroyed store. The real data source, the executor,
// the execution-context pool and the metrics delegate are not owned and must outlive the store;
// the store neither initialises nor shuts down the real data source.

#ifndef CLIENT_SYNC_CLOUD_STORE_H_
#define CLIENT_SYNC_CLOUD_STORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/base/clock.h"
#include "client/common/cloud_data_source.h"

namespace ombrel {

class ExecutionContext;
class ExecutionContextPool;
class MetricsDelegate;

namespace sync {

class CloudStore : public CloudDataSource {
 public:
  // Told the session URL of each resumable upload once it is known, inside the execution context
  // of the upload, before any content is sent; answers SUCCESS when the URL has been recorded (the
  // push task stores it in the queued operation, so that a later attempt resumes the session).
  // Any other answer ends that upload with the answer as its status.
  using UploadUrlListener = std::function<plenko::ds::Status(
      int64_t operation_id, const std::string& upload_url, ExecutionContext* context)>;

  // The push task's current maximum batch size: starts at the smaller of the option
  // `max_operation_batch_size` and 100, and never rises above it.
  virtual int32_t GetMaxBatchSize() = 0;
  // After a batch of `completed_batch_size` operations went through: a batch of at least the
  // current maximum counts as full; after 5 full batches and more than 10 seconds since the last
  // change the maximum grows by half (rounded up, capped). True when it changed.
  virtual bool MaybeIncreaseMaxBatchSize(int32_t completed_batch_size) = 0;
  // After a batch failed: halves the maximum (at least 1) when more than 5 seconds have passed
  // since the last change. True when it changed.
  virtual bool MaybeDecreaseMaxBatchSize() = 0;
  // Sends a batch and answers once with one response per element, at the element's position.
  // Invalid metadata mutations are answered with their validation response and not sent; content
  // uploads of at least the resumable threshold, and those that carry a session URL, run one at a
  // time as resumable uploads whose session URLs go to `listener` (when it is empty, uploads go on
  // without their sessions being recorded). An empty batch is answered at once.
  virtual void BatchMutateWithListener(std::vector<BatchContext> batch, ContentCache* content_cache,
                                       UploadUrlListener listener,
                                       BatchMutateCallback callback) = 0;

  // Waited forms for code running in an execution context on the executor's thread. They return
  // SUCCESS with the answers in `*responses` (one per request or element, each with its own
  // status), or INTERRUPTED when the context was interrupted before the answer came.
  plenko::ds::Status ListChangesSync(const std::vector<plenko::ds::ListChangesRequest>& requests,
                                     std::vector<plenko::ds::ListChangesResponse>* responses,
                                     ExecutionContext* context);
  plenko::ds::Status BatchMutateSync(std::vector<BatchContext> batch, ContentCache* content_cache,
                                     UploadUrlListener listener,
                                     std::vector<plenko::ds::MutateItemResponse>* responses,
                                     ExecutionContext* context);
};

// Makes the store over `cloud_data_source`. `execution_context_pool` (the engine's, on the
// executor's thread) runs resumable uploads. `metrics_delegate` hears failed checks and may be
// null. `clock` (not owned) times the back-off, the quota hold-back and the batch-size changes and
// stamps the answers; it must be the clock the executor measures delays with. `Initialize` must
// come before any other operation.
void CreateCloudStore(std::unique_ptr<CloudStore>* store, CloudDataSource* cloud_data_source,
                      ExecutionContextPool* execution_context_pool,
                      MetricsDelegate* metrics_delegate, const Clock* clock = RealClock());

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_CLOUD_STORE_H_

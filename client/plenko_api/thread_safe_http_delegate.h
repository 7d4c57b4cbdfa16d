// The wrappers that stand between a curl worker thread and the caller's delegate and the request
// observer, which may only be used on the client's delegate executor. Every call is posted there in
// the order the worker made it; the calls that must answer (body data, flushes, the online state)
// wait on the worker thread for the answer through the worker's queues.
//
// Response headers are buffered and delivered in one posted task just before the next body-data
// request, data block, flush or completion. At most 16 MiB of response data are posted between two
// flushes: beyond that the worker, and with it libcurl's reading, waits for the delegate's flush.
// The completion comes after the delegate has answered a last flush; a request cancelled by then
// always completes with CANCELLED.
//
// Late answers: an answer the delegate gives after the worker stopped waiting (its queues were
// closed because the worker is being destroyed) lands in the shared channel and a scratch buffer
// owned by the posted task, never in the worker's stack or libcurl's buffer. Posted calls check the
// client's liveness flag, so nothing reaches a delegate that the destroyed client owned.
//
// Threading: the wrappers' own fields are used on the worker thread only; the wrapped delegate and
// observer only on the delegate executor.

#ifndef CLIENT_PLENKO_API_THREAD_SAFE_HTTP_DELEGATE_H_
#define CLIENT_PLENKO_API_THREAD_SAFE_HTTP_DELEGATE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/blocking_queue.h"
#include "client/plenko_api/curl_api.h"

namespace ombrel {

class MetricsDelegate;
class TaskExecutor;

// The worker's answer queues, shared with every task posted for it. Closed for good when the worker
// is destroyed, which wakes whatever waits on them (a wait then yields 0 or false).
struct WorkerChannel {
  BlockingQueue<int64_t> data;  // body byte counts and flush acknowledgements (1)
  BlockingQueue<bool> online;   // answers of IsOnline
  void Close() {
    data.Close();
    online.Close();
  }
};

// Response bytes posted between two forced flushes.
inline constexpr int64_t kMaxUnflushedResponseBytes = 16 * 1024 * 1024;
// The fixed id of the soft assertion "headers buffered when a status line arrives".
inline constexpr uint32_t kHeaderBufferNotEmptyAssertionId = 1299306023;

class ThreadSafeHttpDelegate : public HttpDelegate {
 public:
  // `wrapped` is not owned. `client_alive` is read on the delegate executor: posted calls do
  // nothing once it is false. `completion` runs on the delegate executor right after the wrapped
  // delegate's OnResponseComplete. With `answer_on_worker_thread` (the request's setting) the
  // wrapped delegate is called at once on the calling thread instead of on the delegate executor.
  ThreadSafeHttpDelegate(HttpDelegate* wrapped, TaskExecutor* delegate_executor,
                         MetricsDelegate* metrics_delegate, std::shared_ptr<WorkerChannel> channel,
                         std::function<void()> completion, std::shared_ptr<bool> client_alive,
                         bool answer_on_worker_thread = false);

  int64_t OnRequestDataRequested(char* buffer, size_t capacity) override;
  void OnRequestDataRequestedAsync(char* buffer, size_t capacity,
                                   std::function<void(size_t)> callback) override;
  void OnResponseCodeReceived(int code) override;
  void OnResponseHeaderReceived(const std::string& name, const std::string& value) override;
  void OnResponseDataChunkReceived(ChunkedBuffer chunk) override;
  void FlushReceivedDataChunksAsync(std::function<void()> callback) override;
  void OnResponseComplete(plenko::ds::Status status) override;
  bool IsOnline() const override;

 private:
  // Posts `call` with the wrapped delegate, unless the client has gone by the time it runs; makes
  // it at once when the delegate is answered on the worker thread.
  void PostToDelegate(std::function<void(HttpDelegate*)> call) const;
  // The last flush, then the wrapped delegate's completion and `completion_`.
  void CompleteOnDelegateExecutor(plenko::ds::Status status);
  void CompleteOnWorkerThread(plenko::ds::Status status);
  void FlushHeaderBuffer();
  // Asks the wrapped delegate to flush and waits for its answer.
  void FlushReceivedDataChunks();

  TaskExecutor* const delegate_executor_;
  MetricsDelegate* const metrics_delegate_;
  HttpDelegate* const wrapped_;
  const std::shared_ptr<WorkerChannel> channel_;
  const std::shared_ptr<bool> client_alive_;
  const bool answer_on_worker_thread_;
  std::vector<std::pair<std::string, std::string>> header_buffer_;
  std::function<void()> completion_;
  int64_t unflushed_bytes_ = 0;
};

// Posts the observer's calls to the delegate executor without waiting; posts nothing without an
// observer.
class ThreadSafeRequestObserver : public CurlRequestObserver {
 public:
  ThreadSafeRequestObserver(TaskExecutor* delegate_executor, CurlRequestObserver* observer)
      : delegate_executor_(delegate_executor), observer_(observer) {}

  void WillStartRequest(int64_t request_id, const RequestContext& context) override;
  void DidCompleteRequest(int64_t request_id, const ResponseInfo& info) override;

 private:
  TaskExecutor* const delegate_executor_;
  CurlRequestObserver* const observer_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_THREAD_SAFE_HTTP_DELEGATE_H_

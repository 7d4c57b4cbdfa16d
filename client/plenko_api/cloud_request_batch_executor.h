// Sends a group of API requests of the REST cloud store together: a lone request that is not a
// POST goes out by itself, every other group as one multipart batch (an upload batch when a
// request carries asynchronous content, a mixed batch otherwise). Each request's callback gets its
// own finished request; the completion callback of `Execute` runs after them.
//
// The store makes one executor per group and hands its ownership to the completion callback, so
// that the executor, its batch and the parts live until the group is done.
//
// Threading: the owner's thread; continuations are guarded by the owner's SafeCallbackFactory.
#ifndef CLIENT_PLENKO_API_CLOUD_REQUEST_BATCH_EXECUTOR_H_
#define CLIENT_PLENKO_API_CLOUD_REQUEST_BATCH_EXECUTOR_H_

#include <functional>
#include <memory>
#include <vector>

#include "apiclient/transport/client_service.h"
#include "apiclient/transport/http_request.h"
#include "client/plenko_api/async_http_request_batch.h"
#include "client/proto/plenko_api_options.pb.h"

namespace ombrel {

class CloudRequestBatchExecutor {
 public:
  using Callback = std::function<void(zarnokapis_client::HttpRequest*)>;

  // None of the pointers is owned; `platform` and `extender` may be null.
  CloudRequestBatchExecutor(const PlenkoApiOptions& options,
                            zarnokapis_client::ClientService* service, Platform* platform,
                            const SafeCallbackFactory* callback_factory,
                            HttpRequestExtender* extender);
  ~CloudRequestBatchExecutor();

  CloudRequestBatchExecutor(const CloudRequestBatchExecutor&) = delete;
  CloudRequestBatchExecutor& operator=(const CloudRequestBatchExecutor&) = delete;

  // `callback` (required) receives the request when it has finished.
  void AddRequest(std::unique_ptr<zarnokapis_client::ClientServiceRequest> request,
                  Callback callback);
  void AddRequest(std::unique_ptr<zarnokapis_client::HttpRequest> request, Callback callback);
  // Sends what is queued; `completion` (required) receives the lone request, or the batch's outer
  // request. Once, after the last AddRequest.
  void Execute(Callback completion);

 private:
  // Exactly one of the two requests is set.
  struct QueuedRequest {
    QueuedRequest(std::unique_ptr<zarnokapis_client::ClientServiceRequest> service,
                  std::unique_ptr<zarnokapis_client::HttpRequest> http, Callback callback);
    QueuedRequest(QueuedRequest&&) = default;
    QueuedRequest& operator=(QueuedRequest&&) = default;
    // A request still held is handed to its DestroyWhenDone.
    ~QueuedRequest();
    zarnokapis_client::HttpRequest* request() const;

    std::unique_ptr<zarnokapis_client::ClientServiceRequest> service_request;
    std::unique_ptr<zarnokapis_client::HttpRequest> http_request;
    Callback callback;
  };

  void ExecuteSingleRequest(Callback completion);

  const PlenkoApiOptions options_;
  zarnokapis_client::ClientService* const service_;
  Platform* const platform_;
  const SafeCallbackFactory* const callback_factory_;
  std::vector<QueuedRequest> queued_;
  HttpRequestExtender* const extender_;
  std::unique_ptr<zarnokapis_client::AsyncHttpRequestBatch> current_batch_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_CLOUD_REQUEST_BATCH_EXECUTOR_H_

// Groups of REST requests sent alone or batched.
#include "client/plenko_api/cloud_request_batch_executor.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "client/base/callbacks.h"
#include "client/common/url_util.h"

namespace ombrel {

CloudRequestBatchExecutor::QueuedRequest::QueuedRequest(
    std::unique_ptr<zarnokapis_client::ClientServiceRequest> service,
    std::unique_ptr<zarnokapis_client::HttpRequest> http, Callback callback)
    : service_request(std::move(service)),
      http_request(std::move(http)),
      callback(std::move(callback)) {}

CloudRequestBatchExecutor::QueuedRequest::~QueuedRequest() {
  callback = nullptr;
  if (http_request != nullptr) http_request.release()->DestroyWhenDone();
  if (service_request != nullptr) service_request.release()->DestroyWhenDone();
}

zarnokapis_client::HttpRequest* CloudRequestBatchExecutor::QueuedRequest::request() const {
  return http_request != nullptr ? http_request.get() : service_request->http_request();
}

CloudRequestBatchExecutor::CloudRequestBatchExecutor(const PlenkoApiOptions& options,
                                                     zarnokapis_client::ClientService* service,
                                                     Platform* platform,
                                                     const SafeCallbackFactory* callback_factory,
                                                     HttpRequestExtender* extender)
    : options_(options),
      service_(service),
      platform_(platform),
      callback_factory_(callback_factory),
      extender_(extender) {}

// The batch goes first: its parts' callbacks may refer to what the records hold.
CloudRequestBatchExecutor::~CloudRequestBatchExecutor() {
  current_batch_.reset();
  queued_.clear();
}

void CloudRequestBatchExecutor::AddRequest(
    std::unique_ptr<zarnokapis_client::ClientServiceRequest> request, Callback callback) {
  queued_.emplace_back(std::move(request), nullptr, std::move(callback));
}

void CloudRequestBatchExecutor::AddRequest(std::unique_ptr<zarnokapis_client::HttpRequest> request,
                                           Callback callback) {
  queued_.emplace_back(nullptr, std::move(request), std::move(callback));
}

void CloudRequestBatchExecutor::Execute(Callback completion) {
  if (queued_.size() == 1 && queued_.front().request() != nullptr &&
      queued_.front().request()->http_method() != "POST") {
    ExecuteSingleRequest(std::move(completion));
    return;
  }
  int kind = zarnokapis_client::AsyncHttpRequestBatch::kMixedBatch;
  for (const QueuedRequest& record : queued_) {
    if (record.request() != nullptr && record.request()->async_content_reader() != nullptr) {
      kind = zarnokapis_client::AsyncHttpRequestBatch::kUploadBatch;
    }
  }
  std::vector<QueuedRequest> records = std::move(queued_);
  queued_.clear();
  current_batch_ = std::make_unique<zarnokapis_client::AsyncHttpRequestBatch>(
      kind, service_, platform_, extender_, callback_factory_);
  for (QueuedRequest& record : records) {
    if (record.service_request != nullptr) {
      current_batch_->AddServiceRequest(std::move(record.service_request),
                                        std::move(record.callback));
    } else {
      current_batch_->AddHttpRequest(std::move(record.http_request), std::move(record.callback));
    }
  }
  if (kind == zarnokapis_client::AsyncHttpRequestBatch::kMixedBatch) {
    current_batch_->SetBatchUrl(
        absl::StrCat(GetCombraHost(options_), "/batch/", GetCombraPath(options_)));
  }
  current_batch_->ExecuteAsync(std::move(completion));
}

// The record stays queued while its request runs: the continuation reads its callback there.
void CloudRequestBatchExecutor::ExecuteSingleRequest(Callback completion) {
  QueuedRequest& record = queued_.front();
  auto continuation = callback_factory_->Wrap(
      [this, completion = std::move(completion)](zarnokapis_client::HttpRequest* request) {
        queued_.front().callback(request);
        completion(request);
      });
  if (record.service_request != nullptr) {
    record.service_request->ExecuteAsync(std::move(continuation));
  } else {
    record.http_request->ExecuteAsync(std::move(continuation));
  }
}

}  // namespace ombrel

// Doubles for the batch tests: a REST service over a scripted transport whose attempts run
// inline, service requests that hold a prepared HTTP request, and a platform delegate that
// records invalid-credential notices.
#ifndef CLIENT_PLENKO_API_BATCH_TEST_SUPPORT_FOR_TEST_H_
#define CLIENT_PLENKO_API_BATCH_TEST_SUPPORT_FOR_TEST_H_

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apiclient/transport/client_service.h"
#include "apiclient/transport/fake_http_transport.h"
#include "client/common/platform.h"
#include "client/common/platform_delegate_for_test.h"
#include "thread/executor.h"

namespace ombrel {

class FakeClientService : public zarnokapis_client::ClientService {
 public:
  explicit FakeClientService(std::string root) : root_(std::move(root)) {}
  const std::string& service_root() const override { return root_; }
  zarnokapis_client::HttpTransport* transport() const override { return transport_.get(); }
  zarnokapis_client::FakeHttpTransport* fake() const { return transport_.get(); }

 private:
  static zarnokapis_client::HttpTransportOptions InlineOptions() {
    zarnokapis_client::HttpTransportOptions options;
    options.set_executor(thread::GetInlineExecutor());
    return options;
  }

  std::string root_;
  std::unique_ptr<zarnokapis_client::FakeHttpTransport> transport_ =
      std::make_unique<zarnokapis_client::FakeHttpTransport>(InlineOptions());
};

class FakeClientServiceRequest : public zarnokapis_client::ClientServiceRequest {
 public:
  explicit FakeClientServiceRequest(std::unique_ptr<zarnokapis_client::HttpRequest> request,
                                    absl::Status preparation = absl::OkStatus())
      : request_(std::move(request)), preparation_(std::move(preparation)) {}
  zarnokapis_client::HttpRequest* http_request() const override { return request_.get(); }
  std::unique_ptr<zarnokapis_client::HttpRequest> ReleasePreparedHttpRequest() override {
    if (request_ != nullptr && !preparation_.ok()) {
      request_->mutable_state()->set_transport_status(preparation_);
    }
    return std::move(request_);
  }
  void ExecuteAsync(zarnokapis_client::HttpRequest::NotifyCallback callback) override {
    request_->ExecuteAsync(std::move(callback));
  }
  void DestroyWhenDone() override { delete this; }

 private:
  std::unique_ptr<zarnokapis_client::HttpRequest> request_;
  absl::Status preparation_;
};

class RecordingPlatformDelegate : public FoldingPlatformDelegateForTest {
 public:
  void NotifyInvalidCredentials(const std::map<std::string, std::string>& headers) override {
    notices.push_back(headers);
  }
  std::vector<std::map<std::string, std::string>> notices;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_BATCH_TEST_SUPPORT_FOR_TEST_H_

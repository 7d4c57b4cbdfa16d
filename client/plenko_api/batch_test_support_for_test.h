// Doubles for the batch tests: a REST service over a scripted transport whose attempts run
// inline, service requests of a fixed path, and a platform delegate that
// records invalid-credential notices.
#ifndef CLIENT_PLENKO_API_BATCH_TEST_SUPPORT_FOR_TEST_H_
#define CLIENT_PLENKO_API_BATCH_TEST_SUPPORT_FOR_TEST_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apiclient/transport/client_service.h"
#include "apiclient/transport/fake_http_transport.h"
#include "client/common/platform.h"
#include "client/common/platform_delegate_for_test.h"
#include "thread/executor.h"

namespace ombrel {

// A service at `root` (with an empty service path) over a scripted transport.
class FakeClientService : public zarnokapis_client::ClientService {
 public:
  explicit FakeClientService(std::string_view root)
      : ClientService(root, "",
                      std::make_unique<zarnokapis_client::FakeHttpTransport>(InlineOptions())) {}
  zarnokapis_client::FakeHttpTransport* fake() const {
    return static_cast<zarnokapis_client::FakeHttpTransport*>(transport());
  }

 private:
  static zarnokapis_client::HttpTransportOptions InlineOptions() {
    zarnokapis_client::HttpTransportOptions options;
    options.set_executor(thread::GetInlineExecutor());
    return options;
  }
};

// A request for `path` below the service URL whose preparation answers `preparation`.
class FakeClientServiceRequest : public zarnokapis_client::ClientServiceRequest {
 public:
  FakeClientServiceRequest(const zarnokapis_client::ClientService* service,
                           std::string_view method, std::string_view path,
                           absl::Status preparation = absl::OkStatus())
      : ClientServiceRequest(service, nullptr, method, path),
        preparation_(std::move(preparation)) {}
  absl::Status WriteQueryParameters(std::string*) override { return preparation_; }

 private:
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

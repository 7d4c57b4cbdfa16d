// Test and benchmark support: the REST store as the cloud-store factory builds it (curl clients,
// transport configuration, real store) talking over loopback HTTPS to the fake service, with one
// manual executor as the store's task executor and the curl clients' delegate executor. The
// caller drives the executor through `RunUntil`.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_FAKE_SERVICE_STORE_FOR_TEST_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_FAKE_SERVICE_STORE_FOR_TEST_H_

#include <functional>
#include <memory>
#include <thread>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/plenko_api/curl_api.h"
#include "client/plenko_api/curl_test_support_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "fs/cloud/plenko_v2_cloud_store_factory.h"
#include "fs/core/fake_credential.h"
#include "testing/fake_plenko_service/fake_plenko_service_for_test.h"

namespace ombrel {

class FakeServiceStore {
 public:
  // A store initialised with the start-up `options`.
  explicit FakeServiceStore(const options::InitializeOptions& options = {}) {
    store_ = std::dynamic_pointer_cast<PlenkoV2CloudStoreImpl>(factory_.CreatePlenkoV2CloudStore(
        std::make_shared<FakeCredential>(fake_.service().access_token()), nullptr, nullptr));
    if (store_ == nullptr) return;
    store_->Initialize(options, {}, false, nullptr, nullptr, nullptr, executor_, nullptr,
                       [this](plenko::ds::Status status) { initialized_ = status; });
  }
  ~FakeServiceStore() {
    if (store_ == nullptr) return;
    store_->Shutdown();
    executor_->RunUntilIdle();
  }
  FakeServiceStore(const FakeServiceStore&) = delete;
  FakeServiceStore& operator=(const FakeServiceStore&) = delete;

  // True once the store exists and its initialisation succeeded.
  bool ready() const { return store_ != nullptr && initialized_ == plenko::ds::SUCCESS; }
  testing::FakePlenkoServiceForTest& fake() { return fake_; }
  PlenkoV2CloudStoreImpl& store() { return *store_; }

  // Runs the executor's tasks until `done` holds; false when `timeout` passes first.
  bool RunUntil(const std::function<bool()>& done, absl::Duration timeout = absl::Seconds(30)) {
    const absl::Time deadline = absl::Now() + timeout;
    while (!done()) {
      if (executor_->RunUntilIdle() == 0) {
        if (absl::Now() > deadline) return done();
        std::this_thread::yield();
      }
    }
    return true;
  }

 private:
  testing::FakePlenkoServiceForTest fake_;
  const PlenkoApiOptions api_options_ = fake_.Options();
  std::shared_ptr<ManualTaskExecutor> executor_ = std::make_shared<ManualTaskExecutor>();
  FakeBandwidthThrottler throttler_;
  CurlHttpClientFactory client_factory_{absl::Seconds(600), false,   api_options_,
                                        executor_.get(),    &throttler_, nullptr,
                                        nullptr,            nullptr,     nullptr};
  PlenkoV2CloudStoreFactory factory_{[] { return true; },
                                     &api_options_,
                                     &client_factory_,
                                     executor_.get(),
                                     nullptr,
                                     [](const PlenkoApiOptions*, HttpClientFactory*,
                                        std::shared_ptr<Credential>, Tracer*) {
                                       return std::shared_ptr<PlenkoV2CloudStoreNoCombra>();
                                     }};
  plenko::ds::Status initialized_ = plenko::ds::UNKNOWN_STATUS;
  std::shared_ptr<PlenkoV2CloudStoreImpl> store_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_FAKE_SERVICE_STORE_FOR_TEST_H_

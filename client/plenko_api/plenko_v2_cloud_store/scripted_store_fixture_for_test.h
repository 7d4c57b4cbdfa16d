// Test fixture: a REST store over a scripted transport, initialised on a manual executor, whose
// answers are queued by the test and whose sent requests the test reads back.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_SCRIPTED_STORE_FIXTURE_FOR_TEST_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_SCRIPTED_STORE_FIXTURE_FOR_TEST_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apiclient/transport/fake_http_transport.h"
#include "apiclient/transport/test_executors.h"
#include "client/base/manual_executor_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "fs/core/fake_credential.h"
#include "gtest/gtest.h"

namespace ombrel {

class ScriptedStoreTest : public ::testing::Test {
 protected:
  ScriptedStoreTest() {
    transport_options_.set_executor(&callbacks_);
    transport_options_.set_callback_executor(&callbacks_);
  }

  // A new store over a new transport, initialised with `options_`.
  void Start() {
    auto transport = std::make_unique<zarnokapis_client::FakeHttpTransport>(transport_options_);
    transport_ = transport.get();
    store_ = std::make_shared<PlenkoV2CloudStoreImpl>(
        PlenkoApiOptions(), std::make_unique<zarnokapis_client::HttpTransportLayerConfig>(),
        std::move(transport), std::make_shared<FakeCredential>("token"), nullptr);
    plenko::ds::Status status = plenko::ds::GENERIC_ERROR;
    store_->Initialize(options_, {}, false, nullptr, nullptr, nullptr, executor_, nullptr,
                       [&status](plenko::ds::Status answer) { status = answer; });
    ASSERT_EQ(status, plenko::ds::SUCCESS);
  }

  // Runs grants, sends and completions, which post one another, until `done` holds or a bounded
  // number of rounds has passed.
  template <typename Done>
  void RunUntil(const Done& done) {
    for (int round = 0; round < 32 && !done(); ++round) {
      executor_->RunAll();
      callbacks_.RunAll();
    }
  }

  void Answer(int code, std::string body) {
    transport_->AddAnswer({code, {}, std::move(body), absl::OkStatus()});
  }

  // One multipart answer whose parts are (HTTP code, JSON body), in order.
  void AnswerParts(const std::vector<std::pair<int, std::string>>& parts) {
    std::string body;
    for (const auto& [code, part] : parts) {
      body += "--p\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 " + std::to_string(code) +
              " X\r\nContent-Type: application/json\r\n\r\n" + part + "\r\n";
    }
    transport_->AddAnswer({200, {{"Content-Type", "multipart/mixed; boundary=p"}},
                           body + "--p--\r\n", absl::OkStatus()});
  }

  // The query part of the n-th sent URL.
  std::string SentQuery(size_t n) const {
    const std::string& url = transport_->sent().at(n).url;
    const size_t mark = url.find('?');
    return mark == std::string::npos ? "" : url.substr(mark + 1);
  }

  zarnokapis_client::QueueingExecutor callbacks_;
  zarnokapis_client::HttpTransportOptions transport_options_;
  zarnokapis_client::FakeHttpTransport* transport_ = nullptr;
  options::InitializeOptions options_;
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<PlenkoV2CloudStoreImpl> store_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_SCRIPTED_STORE_FIXTURE_FOR_TEST_H_

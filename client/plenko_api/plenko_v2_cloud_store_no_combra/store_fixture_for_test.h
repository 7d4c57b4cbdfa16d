// A direct-JSON store under test: initialized on the test thread over a FakeCurlApi (the test
// answers each request), a manual task executor for the token buckets, a credential whose token
// renewals the test scripts, and a metrics delegate that records failed checks.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_STORE_FIXTURE_FOR_TEST_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_STORE_FIXTURE_FOR_TEST_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/fake_curl_api_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "fs/core/credential.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {

// Hands out `token` and, on each renewal, the next scripted outcome (a token, or a failure).
class ScriptedCredential : public Credential {
 public:
  explicit ScriptedCredential(std::string token) { set_access_token(std::move(token)); }
  void QueueRenewal(std::string token) { renewals_.push_back({plenko::ds::SUCCESS, std::move(token)}); }
  void QueueFailure(plenko::ds::Status status) { renewals_.push_back({status, ""}); }
  void RefreshAccessToken(std::function<void(plenko::ds::Status)> done) override {
    ++renewal_count;
    if (renewals_.empty()) {
      done(plenko::ds::AUTH_ERROR);
      return;
    }
    auto [status, token] = renewals_.front();
    renewals_.pop_front();
    if (status == plenko::ds::SUCCESS) set_access_token(token);
    done(status);
  }
  int renewal_count = 0;

 private:
  std::deque<std::pair<plenko::ds::Status, std::string>> renewals_;
};

class CheckRecorder : public MetricsDelegate {
 public:
  void ReportFailedCheck(uint32_t code) override { codes.push_back(code); }
  void RecordCloudQueryFailedAfterCreateConflict(int status) override {
    conflict_lookup_failures.push_back(status);
  }
  void RecordFolderMimeTypeMismatchAfter409Upload() override { ++kind_mismatches; }
  void RecordParentIdMismatchAfter409Upload() override { ++parent_mismatches; }

  std::vector<uint32_t> codes;
  std::vector<int> conflict_lookup_failures;
  int kind_mismatches = 0;
  int parent_mismatches = 0;
};

class FakeCurlApiFactory : public HttpClientFactory {
 public:
  std::unique_ptr<CurlApi> Create() override {
    auto client = std::make_unique<FakeCurlApi>();
    client_ = client.get();
    return client;
  }
  // The client the store holds; invalid once the store has shut down.
  FakeCurlApi* client() const { return client_; }

 private:
  FakeCurlApi* client_ = nullptr;
};

class StoreFixture : public testing::Test {
 protected:
  StoreFixture() {
    api_options_.set_backend_instance(CUSTOM);
    api_options_.set_custom_plenko_api_host("https://api.test");
    api_options_.set_custom_plenko_api_root_path("plenko/v2/");
    api_options_.set_user_agent("PlenkoDesk/1.0");
  }

  // Requests still in flight hold the store, and the store holds the client that holds them: a
  // shutdown breaks the circle and answers them CANCELLED. Only fixtures whose callbacks write to
  // nothing on a finished test's stack may ask for it (`shutdown_stores_`).
  void TearDown() override {
    if (shutdown_stores_ && store_ != nullptr) store_->Shutdown();
  }

  // Builds the store (shutting an earlier one down when asked to); Initialize comes separately so
  // that tests may act before it.
  void MakeStore() {
    if (shutdown_stores_ && store_ != nullptr) store_->Shutdown();
    PlenkoV2CloudStoreNoCombraImpl::Params params;
    params.options = &api_options_;
    params.client_factory = &factory_;
    params.credential = credential_;
    store_ = std::make_shared<PlenkoV2CloudStoreNoCombraImpl>(std::move(params));
    store_->SetMetricsDelegate(&checks_);
  }

  void Initialize() {
    std::optional<plenko::ds::Status> status;
    store_->Initialize(init_options_, {}, false, &platform_, nullptr, nullptr, executor_, nullptr,
                       [&](plenko::ds::Status s) { status = s; });
    ASSERT_EQ(status, plenko::ds::SUCCESS);
  }

  void MakeInitializedStore() {
    MakeStore();
    Initialize();
  }

  FakeCurlApi& client() { return *factory_.client(); }
  std::vector<FakeCurlApi::Exchange>& exchanges() { return client().exchanges(); }

  // The value of header `name` of exchange `index`, nullopt when absent.
  std::optional<std::string> HeaderOf(size_t index, const std::string& name) {
    for (const auto& [header, value] : exchanges()[index].context.headers) {
      if (header == name) return value;
    }
    return std::nullopt;
  }

  static FakeCurlApi::Answer Reply(int code, std::string body,
                                   std::vector<std::pair<std::string, std::string>> headers = {},
                                   std::vector<size_t> cuts = {},
                                   plenko::ds::Status status = plenko::ds::SUCCESS) {
    FakeCurlApi::Answer answer;
    answer.code = code;
    answer.body = std::move(body);
    answer.headers = std::move(headers);
    answer.cuts = std::move(cuts);
    answer.status = status;
    return answer;
  }

  // A multipart answer of the given parts, whose boundary is "resp".
  static std::string Multipart(const std::vector<std::string>& parts) {
    std::string body = "preamble\r\n";
    for (const std::string& part : parts) absl::StrAppend(&body, "--resp\r\n", part, "\r\n");
    return body + "--resp--\r\nepilogue --resp\r\n";
  }
  static std::string Part(int code, const std::string& body, const std::string& content_id = "",
                          const std::string& headers = "") {
    std::string part = "Content-Type: application/http\r\n";
    if (!content_id.empty()) absl::StrAppend(&part, "Content-ID: response-", content_id, "\r\n");
    absl::StrAppend(&part, "\r\nHTTP/1.1 ", code, " X\r\n", headers,
                    "Content-Length: ", body.size(), "\r\n\r\n", body);
    return part;
  }
  static FakeCurlApi::Answer MultipartReply(const std::string& body, std::vector<size_t> cuts = {}) {
    return Reply(200, body, {{"content-type", "multipart/mixed; boundary=\"resp\""}},
                 std::move(cuts));
  }

  // Sends a plain request; the outcome lands in `status` and `body`.
  struct Outcome {
    std::optional<plenko::ds::Status> status;
    std::string body;
  };
  std::shared_ptr<Outcome> Send(const std::string& url, HttpMethod method = kGet,
                                const std::string& body = "") {
    auto outcome = std::make_shared<Outcome>();
    store_->SendHttpRequest(url, method, body.empty() ? "" : "application/json", body,
                            [outcome](plenko::ds::Status status, const std::string& answer) {
                              outcome->status = status;
                              outcome->body = answer;
                            });
    return outcome;
  }

  PlenkoApiOptions api_options_;
  options::InitializeOptions init_options_;
  FakeCurlApiFactory factory_;
  std::shared_ptr<ScriptedCredential> credential_ = std::make_shared<ScriptedCredential>("tok-1");
  CheckRecorder checks_;
  Platform platform_;
  std::shared_ptr<ManualTaskExecutor> executor_ = std::make_shared<ManualTaskExecutor>();
  std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> store_;
  bool shutdown_stores_ = false;
};

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_STORE_FIXTURE_FOR_TEST_H_

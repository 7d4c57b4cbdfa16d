// Tests of the stream's requests as the signed-in account, over the real curl stack and HTTPS to a
// loopback server.
#include "fs/core/stream/stream_http_requester.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/plenko_api/curl_test_support_for_test.h"
#include "testing/condition_wait_for_test.h"
#include "testing/https_server/loopback_https_server.h"

namespace ombrel::fs {
namespace {

using ::ombrel::testing::LoopbackHttpsServer;
using ::ombrel::testing::RecordedRequest;
using ::ombrel::testing::Respond;

struct Answer {
  plenko::ds::Status status;
  std::string body;
};

class StreamHttpRequesterTest : public ::testing::Test {
 protected:
  StreamHttpRequesterTest() {
    PlenkoApiOptions api;
    api.set_cacerts_path(server_.certificate_path());
    api.set_user_agent("TestAgent/1");
    client_factory_ = std::make_unique<CurlHttpClientFactory>(absl::Seconds(600), false, api, &executor_,
                                                              &throttler_, nullptr, nullptr, nullptr, nullptr);
    credential_->set_access_token("account-token");
    requester_ = std::make_unique<StreamHttpRequester>(
        credential_, std::make_shared<HttpSender>([] { return true; }, client_factory_.get()), "TestAgent/1",
        &client_executor_,
        [this](plenko::ds::Status status) { events_.push_back("reported " + plenko::ds::Status_Name(status)); });
  }

  void Send(const std::string& path, HttpMethod method, const std::string& body, const std::string& content_type) {
    requester_->SendHttpRequest(server_.Url(path), method, body, content_type,
                                [this](plenko::ds::Status status, std::string response) {
                                  events_.push_back("answered " + plenko::ds::Status_Name(status));
                                  answers_.push_back({status, response});
                                });
  }
  bool PumpUntilAnswers(size_t n) {
    return PollUntil([&] {
      executor_.RunUntilIdle();
      client_executor_.RunUntilIdle();
      return answers_.size() >= n;
    });
  }

  TempDirForTest dir_;
  LoopbackHttpsServer server_{dir_.path()};
  ManualTaskExecutor executor_;         // the account's: the store's HTTP answers arrive here
  ManualTaskExecutor client_executor_;  // the compliance client's
  FakeBandwidthThrottler throttler_;
  std::unique_ptr<CurlHttpClientFactory> client_factory_;
  std::shared_ptr<Credential> credential_ = std::make_shared<Credential>();
  std::unique_ptr<StreamHttpRequester> requester_;
  std::vector<std::string> events_;
  std::vector<Answer> answers_;
};

TEST_F(StreamHttpRequesterTest, RequestGoesOutAsTheAccountAndTheAnswerComesBackOnTheExecutor) {
  server_.Script("/v1/devices", Respond(200, "{\"name\":\"devices/1\"}"));
  Send("/v1/devices", kPost, "{\"a\":1}", "application/json");
  ASSERT_TRUE(PumpUntilAnswers(1));
  EXPECT_EQ(events_, std::vector<std::string>{"answered SUCCESS"});
  EXPECT_EQ(answers_[0].body, "{\"name\":\"devices/1\"}");
  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "{\"a\":1}");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer account-token");
  EXPECT_EQ(requests[0].HeaderCount("User-Agent"), 1);
  EXPECT_EQ(requests[0].Header("User-Agent"), "TestAgent/1");
}

TEST_F(StreamHttpRequesterTest, AnAuthorizationFailureIsReportedBeforeTheAnswer) {
  server_.Script("/v1/devices", Respond(401, "{}"));
  Send("/v1/devices", kGet, "", "");
  ASSERT_TRUE(PumpUntilAnswers(1));
  EXPECT_EQ(events_, (std::vector<std::string>{"reported AUTH_ERROR", "answered AUTH_ERROR"}));
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].HeaderCount("Content-Type"), 0);
  // The refused token is forgotten, so the next request asks for a new one.
  EXPECT_EQ(credential_->access_token(), "");
}

TEST_F(StreamHttpRequesterTest, TheTokenNeverGoesToAPlainAddress) {
  requester_->SendHttpRequest("http://127.0.0.1:" + std::to_string(server_.port()) + "/v1/devices", kGet, "", "",
                              [this](plenko::ds::Status status, std::string) { answers_.push_back({status, ""}); });
  ASSERT_TRUE(PumpUntilAnswers(1));
  EXPECT_EQ(answers_[0].status, plenko::ds::INVALID_ARGUMENT);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST(StreamHttpRequesterStatusTest, AnswersMapToStatuses) {
  const struct {
    plenko::ds::Status transport;
    int code;
    plenko::ds::Status expected;
  } cases[] = {
      {plenko::ds::SUCCESS, 200, plenko::ds::SUCCESS},
      {plenko::ds::SUCCESS, 204, plenko::ds::SUCCESS},
      {plenko::ds::SUCCESS, 400, plenko::ds::GENERIC_ERROR},
      {plenko::ds::SUCCESS, 401, plenko::ds::AUTH_ERROR},
      {plenko::ds::SUCCESS, 403, plenko::ds::PERMISSION_DENIED},
      {plenko::ds::SUCCESS, 404, plenko::ds::UNAVAILABLE_RESOURCE},
      {plenko::ds::SUCCESS, 429, plenko::ds::TEMPORARILY_UNAVAILABLE},
      {plenko::ds::SUCCESS, 503, plenko::ds::TEMPORARILY_UNAVAILABLE},
      {plenko::ds::UNAVAILABLE_WHILE_OFFLINE, -1, plenko::ds::UNAVAILABLE_WHILE_OFFLINE},
  };
  for (const auto& c : cases) {
    HttpResponse response;
    response.status = c.transport;
    response.http_code = c.code;
    EXPECT_EQ(StreamHttpRequester::StatusOfResponse(response), c.expected) << c.code;
  }
}

}  // namespace
}  // namespace ombrel::fs

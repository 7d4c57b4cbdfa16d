#include "apiclient/transport/http_response.h"

#include <memory>
#include <string>
#include <vector>

#include "apiclient/transport/fake_http_transport.h"
#include "apiclient/transport/test_executors.h"
#include "gtest/gtest.h"

namespace zarnokapis_client {
namespace {

TEST(HeaderOrderTest, LeadingNamesFirstThenCaseInsensitiveOrder) {
  HttpResponse::Headers headers;
  for (const char* name : {"x-b", "User-Agent", "X-A", "location", "content-type", "Accept",
                           "Transfer-Encoding", "Content-Length", "authorization", "HOST", "X-Ab"}) {
    headers.emplace(name, "");
  }
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"HOST", "authorization", "Content-Length",
                                             "Transfer-Encoding", "content-type", "location",
                                             "User-Agent", "Accept", "X-A", "X-Ab", "x-b"}));
}

TEST(HttpResponseTest, RepeatedHeadersKeepArrivalOrderAndFindReturnsTheFirst) {
  HttpResponse response;
  response.AddHeader("Set-Cookie", "a");
  response.AddHeader("set-cookie", "b");
  response.AddHeader("SET-COOKIE", "c");
  ASSERT_NE(response.FindHeader("set-cookie"), nullptr);
  EXPECT_EQ(*response.FindHeader("set-cookie"), "a");
  std::vector<std::string> values;
  for (const auto& [name, value] : response.headers()) values.push_back(value);
  EXPECT_EQ(values, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(response.FindHeader("Missing"), nullptr);
}

TEST(HttpResponseTest, GetBodyStringReadsFromTheStartEveryTime) {
  HttpResponse response;
  std::string body = "x";
  EXPECT_TRUE(response.GetBodyString(&body).ok());
  EXPECT_EQ(body, "");

  (void)response.body_writer()->Write("payload");
  response.set_body_reader(response.body_writer()->NewDataReader(nullptr));
  char skip[3];
  response.body_reader()->ReadToBuffer(3, skip);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(response.GetBodyString(&body).ok());
    EXPECT_EQ(body, "payload");
  }
  EXPECT_EQ(response.body_reader()->offset(), 0);
}

struct SettleCase {
  absl::Status transport_status;
  int http_code;
  int state_code;
  absl::Status status;
  bool ok;
};

TEST(HttpRequestStateTest, SettleDerivesStateAndStatus) {
  const SettleCase cases[] = {
      {absl::DeadlineExceededError("curl 28"), 0, HttpRequestState::DEADLINE_PASSED,
       absl::DeadlineExceededError("Request timed out"), false},
      {absl::CancelledError("x"), 0, HttpRequestState::REQUEST_CANCELLED,
       absl::CancelledError("Cancelled Request"), false},
      {absl::AbortedError("x"), 0, HttpRequestState::REQUEST_ABORTED,
       absl::AbortedError("Aborted Request"), false},
      {absl::UnavailableError("offline"), 0, HttpRequestState::SEND_FAILED,
       absl::UnavailableError("offline"), false},
      {absl::OkStatus(), 101, HttpRequestState::IN_FLIGHT, absl::OkStatus(), true},
      {absl::OkStatus(), 200, HttpRequestState::RESPONSE_RECEIVED, absl::OkStatus(), true},
      {absl::OkStatus(), 304, HttpRequestState::RESPONSE_RECEIVED,
       absl::UnknownError("Http(304) Unknown"), true},
      {absl::OkStatus(), 404, HttpRequestState::RESPONSE_RECEIVED,
       absl::NotFoundError("Http(404) Not Found"), false},
      {absl::OkStatus(), 0, HttpRequestState::UNSENT, absl::OkStatus(), true},
  };
  for (const SettleCase& c : cases) {
    SCOPED_TRACE(c.transport_status.ToString() + " " + std::to_string(c.http_code));
    HttpRequestState state;
    state.set_transport_status(c.transport_status);
    state.set_http_code(c.http_code);
    EXPECT_EQ(state.SettleState(), c.status);
    EXPECT_EQ(state.state_code(), c.state_code);
    EXPECT_EQ(state.status(), c.status);
    EXPECT_EQ(state.ok(), c.ok);
  }
}

class NotifyTest : public ::testing::Test {
 protected:
  NotifyTest() : transport_(HttpTransportOptions()), request_(transport_.NewHttpRequest("GET")) {
    request_->set_notify_callback([this](HttpRequest* request) {
      EXPECT_EQ(request, request_.get());
      ++calls_;
    });
  }

  FakeHttpTransport transport_;
  std::unique_ptr<HttpRequest> request_;
  int calls_ = 0;
};

TEST_F(NotifyTest, CallbackFiresOnceOnTheFirstDoneCode) {
  HttpRequestState* state = request_->mutable_state();
  state->set_state_code(HttpRequestState::IN_FLIGHT);
  EXPECT_EQ(calls_, 0);
  state->set_state_code(HttpRequestState::RESPONSE_RECEIVED);
  state->set_state_code(HttpRequestState::SEND_FAILED);
  EXPECT_EQ(calls_, 1);
  EXPECT_FALSE(state->has_notify_callback());

  request_->Clear();  // finished: no second callback
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(state->state_code(), HttpRequestState::UNSENT);
}

TEST_F(NotifyTest, ClearOfAnUnfinishedRequestAbortsItAndFiresTheCallback) {
  HttpRequestState* state = request_->mutable_state();
  request_->set_notify_callback(nullptr);
  request_->set_notify_callback([this, state](HttpRequest*) {
    ++calls_;
    EXPECT_EQ(state->state_code(), HttpRequestState::REQUEST_ABORTED);
    EXPECT_EQ(state->transport_status(), absl::AbortedError("Cleared request"));
  });
  request_->set_url("https://host/a");
  request_->AddHeader("X", "1");
  request_->Clear();
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(state->state_code(), HttpRequestState::UNSENT);
  EXPECT_TRUE(state->status().ok());
  EXPECT_EQ(request_->url(), "");
  EXPECT_TRUE(request_->headers().empty());
}

TEST_F(NotifyTest, CallbackGoesThroughTheTransportsCallbackExecutor) {
  QueueingExecutor callbacks;
  HttpTransportOptions options;
  options.set_callback_executor(&callbacks);
  FakeHttpTransport transport(options);
  std::unique_ptr<HttpRequest> request(transport.NewHttpRequest("GET"));
  int calls = 0;
  request->set_notify_callback([&calls](HttpRequest*) { ++calls; });
  request->mutable_state()->set_state_code(HttpRequestState::RESPONSE_RECEIVED);
  EXPECT_EQ(calls, 0);
  callbacks.RunAll();
  EXPECT_EQ(calls, 1);
}

TEST(HttpRequestStateDeathTest, StateCodesOutOfRangeAreFatal) {
  HttpRequestState state;
  EXPECT_DEATH(state.set_state_code(-1), "0 <= code");
  EXPECT_DEATH(state.set_state_code(8), "HttpRequestState::_NUM_STATES_ > code");
}

}  // namespace
}  // namespace zarnokapis_client

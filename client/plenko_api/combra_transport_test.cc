#include "client/plenko_api/combra_transport.h"

#include <memory>
#include <string>

#include "apiclient/transport/fake_http_transport.h"
#include "fs/core/fake_credential.h"
#include "gtest/gtest.h"
#include "thread/executor.h"

namespace ombrel {
namespace {

using zarnokapis_client::FakeAnswer;
using zarnokapis_client::FakeHttpTransport;
using zarnokapis_client::HttpRequest;
using zarnokapis_client::HttpTransportOptions;

constexpr char kAuthErrorBody[] = R"({"error":{"errors":[{"reason":"authError"}]}})";

class ServiceErrorHandlerTest : public ::testing::Test {
 protected:
  ServiceErrorHandlerTest() : transport_(Options()) {}

  HttpTransportOptions Options() {
    HttpTransportOptions options;
    options.set_error_handler(&handler_);
    options.set_executor(thread::GetInlineExecutor());
    return options;
  }

  // Asks the handler about a request whose last answer was `http_code` with `body`.
  bool Decide(int http_code, const std::string& body, int retry_count = 0) {
    request_.reset(transport_.NewHttpRequest("GET"));
    request_->set_url("https://host/x");
    request_->set_credential(&credential_);
    (void)request_->response()->body_writer()->Write(body);
    request_->response()->set_body_reader(
        request_->response()->body_writer()->NewDataReader(nullptr));
    request_->mutable_state()->set_http_code(http_code);
    bool decided = false;
    int calls = 0;
    handler_.HandleHttpErrorAsync(retry_count, request_.get(), [&](bool retry) {
      decided = retry;
      ++calls;
    });
    EXPECT_EQ(calls, 1);
    return decided;
  }

  int http_code() const { return request_->mutable_state()->http_code(); }

  OmbrelHttpTransportErrorHandler handler_;
  FakeHttpTransport transport_;
  FakeCredential credential_{"token"};
  std::unique_ptr<HttpRequest> request_;
};

TEST_F(ServiceErrorHandlerTest, AuthErrorIn500IsTreatedAs401) {
  EXPECT_TRUE(Decide(500, kAuthErrorBody));
  EXPECT_EQ(http_code(), 401);
  EXPECT_EQ(credential_.refresh_count(), 1);
  std::string body;
  EXPECT_TRUE(request_->response()->GetBodyString(&body).ok());
  EXPECT_EQ(body, kAuthErrorBody);

  EXPECT_FALSE(Decide(500, kAuthErrorBody, 1));  // retries exhausted
  EXPECT_EQ(http_code(), 401);
  EXPECT_EQ(credential_.refresh_count(), 1);
}

TEST_F(ServiceErrorHandlerTest, OnlyTheFirstStringReasonOfA500Counts) {
  struct Case {
    int http_code;
    const char* body;
    int after;
  };
  const Case cases[] = {
      {500, R"({"error":{"errors":[{"reason":"rateLimitExceeded"},{"reason":"authError"}]}})",
       500},
      {500, R"({"error":{"errors":[{"reason":7},{"reason":"authError"}]}})", 401},
      {500, R"({"error":{"errors":[{"reason":"AuthError"}]}})", 500},
      {500, R"({"error":{"errors":{"reason":"authError"}}})", 500},
      {500, R"({"error":"authError"})", 500},
      {500, "<html>authError</html>", 500},
      {500, "", 500},
      {403, kAuthErrorBody, 403},
      {503, kAuthErrorBody, 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Decide(c.http_code, c.body), c.after == 401);
    EXPECT_EQ(http_code(), c.after);
  }
}

TEST_F(ServiceErrorHandlerTest, RunRepeatsTheRequestWithTheRenewedToken) {
  credential_.QueueRefresh(absl::OkStatus(), "renewed");
  transport_.AddAnswer(FakeAnswer{500, {}, kAuthErrorBody, absl::OkStatus()});
  transport_.AddAnswer(FakeAnswer{200, {}, "ok", absl::OkStatus()});
  std::unique_ptr<HttpRequest> request(transport_.NewHttpRequest("GET"));
  request->set_url("https://host/x");
  request->set_credential(&credential_);
  int calls = 0;
  request->ExecuteAsync([&calls](HttpRequest*) { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(request->mutable_state()->status().ok());
  ASSERT_EQ(transport_.sent().size(), 2u);
  EXPECT_EQ(transport_.sent()[1].headers.at("Authorization"), "Bearer renewed");

  // The synchronous decision is the library's: the 500 stays.
  transport_.AddAnswer(FakeAnswer{500, {}, kAuthErrorBody, absl::OkStatus()});
  std::unique_ptr<HttpRequest> sync(transport_.NewHttpRequest("GET"));
  sync->set_url("https://host/x");
  EXPECT_EQ(sync->Execute(), absl::InternalError("Http(500) Internal Server Error"));
}

}  // namespace
}  // namespace ombrel

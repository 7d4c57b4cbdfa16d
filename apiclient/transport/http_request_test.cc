#include "apiclient/transport/http_request.h"

#include <memory>
#include <string>
#include <vector>

#include "apiclient/transport/fake_http_transport.h"
#include "apiclient/util/url.h"
#include "fs/core/fake_credential.h"
#include "gtest/gtest.h"

namespace zarnokapis_client {
namespace {

class HttpRequestTest : public ::testing::Test {
 protected:
  HttpRequestTest() : transport_(HttpTransportOptions()) {}

  std::unique_ptr<HttpRequest> NewRequest(const char* method, const char* url) {
    std::unique_ptr<HttpRequest> request(transport_.NewHttpRequest(method));
    request->set_url(url);
    return request;
  }

  // Puts `request` in the state left by a redirect answer.
  static void AnswerRedirect(HttpRequest* request, int http_code, const char* location) {
    request->mutable_state()->set_http_code(http_code);
    if (location != nullptr) request->response()->AddHeader("Location", location);
  }

  FakeHttpTransport transport_;
};

TEST_F(HttpRequestTest, MethodsWithABodyStartWithAnEmptyOne) {
  for (const char* method : {"GET", "HEAD", "DELETE"}) {
    EXPECT_EQ(NewRequest(method, "")->content_reader(), nullptr) << method;
  }
  for (const char* method : {"POST", "PUT", "PATCH", "get"}) {
    auto request = NewRequest(method, "");
    DataReader* body = request->content_reader();
    ASSERT_NE(body, nullptr) << method;
    EXPECT_EQ(body->TotalLengthIfKnown(), 0);
  }
}

TEST_F(HttpRequestTest, HeadersAreUniqueByNameIgnoringCase) {
  auto request = NewRequest("GET", "");
  request->AddHeader("content-type", "text/plain");
  request->AddHeader("Content-Type", "application/json");
  request->AddHeader("X-Custom", "1");
  ASSERT_EQ(request->headers().size(), 2u);
  EXPECT_EQ(request->headers().begin()->first, "content-type");
  ASSERT_NE(request->FindHeader("CONTENT-TYPE"), nullptr);
  EXPECT_EQ(*request->FindHeader("CONTENT-TYPE"), "application/json");
  request->RemoveHeader("x-custom");
  EXPECT_EQ(request->FindHeader("X-Custom"), nullptr);
}

TEST_F(HttpRequestTest, HeadersThatWouldSplitTheLineAreRefused) {
  struct Case {
    std::string name;
    std::string value;
  };
  const std::vector<Case> refused = {
      {"If-Match", "\"etag\"\r\nX-Injected: 1"},
      {"Content-Type", "text/plain\nX-Injected: 1"},
      {"Content-Type", std::string("text/plain\0X", 12)},
      {"X-Bad\r\nName", "1"},
  };
  for (const Case& c : refused) {
    auto request = NewRequest("GET", "");
    request->AddHeader("Content-Type", "application/json");
    request->AddHeader(c.name, c.value);
    EXPECT_EQ(*request->FindHeader("Content-Type"), "application/json") << c.value;
    EXPECT_EQ(request->headers().size(), 1u) << c.name;
  }
  auto request = NewRequest("GET", "");
  request->AddHeader("X-Keys", "id/key;\tother");
  ASSERT_NE(request->FindHeader("X-Keys"), nullptr);
  EXPECT_EQ(*request->FindHeader("X-Keys"), "id/key;\tother");
}

TEST_F(HttpRequestTest, RedirectResolvesStripsAndReauthorizesOnlyTheSameOrigin) {
  struct Case {
    const char* location;
    const char* url;
    bool authorized;
  };
  const Case cases[] = {
      {"../d", "https://host/a/d", true},
      {"https://host/x", "https://host/x", true},
      {"https://other.example/x", "https://other.example/x", false},
      {"https://host:8443/x", "https://host:8443/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    ombrel::FakeCredential credential("token");
    auto request = NewRequest("GET", "https://host/a/b/c");
    request->set_credential(&credential);
    request->AddHeader("Authorization", "Bearer old");
    request->AddHeader("If-None-Match", "etag");
    request->AddHeader("if-modified-since", "yesterday");
    request->AddHeader("Host", "host");
    request->AddHeader("X-Keep", "1");
    AnswerRedirect(request.get(), 302, c.location);
    EXPECT_TRUE(request->PrepareRedirect(0).ok());
    EXPECT_EQ(request->url(), c.url);
    EXPECT_EQ(request->mutable_state()->state_code(), HttpRequestState::UNSENT);
    EXPECT_EQ(request->mutable_state()->http_code(), 0);
    EXPECT_TRUE(request->response()->headers().empty());
    EXPECT_EQ(request->FindHeader("If-None-Match"), nullptr);
    EXPECT_EQ(request->FindHeader("If-Modified-Since"), nullptr);
    EXPECT_NE(request->FindHeader("X-Keep"), nullptr);
    EXPECT_EQ(*request->FindHeader("Host"), ParsedUrl(c.url).netloc());
    const std::string* authorization = request->FindHeader("Authorization");
    if (c.authorized) {
      ASSERT_NE(authorization, nullptr);
      EXPECT_EQ(*authorization, "Bearer token");
    } else {
      EXPECT_EQ(authorization, nullptr);
    }
  }
}

TEST_F(HttpRequestTest, RedirectsToOtherSchemesAreRefused) {
  for (const char* location :
       {"http://host/a", "file:///etc/passwd", "ftp://host/x", "../../../../x"}) {
    SCOPED_TRACE(location);
    ombrel::FakeCredential credential("token");
    auto request = NewRequest("GET", "https://host/a/b/c");
    request->set_credential(&credential);
    AnswerRedirect(request.get(), 301, location);
    absl::Status status = request->PrepareRedirect(0);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(request->url(), "https://host/a/b/c");
    EXPECT_EQ(credential.authorize_count(), 0);
  }
}

TEST_F(HttpRequestTest, RedirectFailures) {
  auto request = NewRequest("GET", "https://host/a");
  AnswerRedirect(request.get(), 302, nullptr);
  EXPECT_EQ(request->PrepareRedirect(0),
            absl::UnknownError("Received HTTP 302 redirect but not Location Header"));
  EXPECT_EQ(request->PrepareRedirect(5), absl::OutOfRangeError("Exceeded max_redirects=5"));

  request->mutable_options()->max_redirects = 1;
  EXPECT_EQ(request->PrepareRedirect(1), absl::OutOfRangeError("Exceeded max_redirects=1"));

  ombrel::FakeCredential credential("t");
  credential.set_authorize_failure(absl::UnauthenticatedError("expired"));
  request->set_credential(&credential);
  request->response()->AddHeader("Location", "/b");
  EXPECT_EQ(request->PrepareRedirect(0), absl::UnauthenticatedError("expired"));
  EXPECT_EQ(request->url(), "https://host/b");
}

TEST_F(HttpRequestTest, SeeOtherTurnsABodyIntoAGetWithoutIt) {
  auto request = NewRequest("POST", "https://host/upload");
  std::string body = "data";
  request->set_content_reader(NewInMemoryDataReader(body.data(), body.size()));
  request->AddHeader("Content-Type", "text/plain");
  request->AddHeader("Content-Length", "4");
  AnswerRedirect(request.get(), 303, "/result");
  ASSERT_TRUE(request->PrepareRedirect(0).ok());
  EXPECT_EQ(request->http_method(), "GET");
  EXPECT_EQ(request->content_reader(), nullptr);
  EXPECT_EQ(request->FindHeader("Content-Type"), nullptr);
  EXPECT_EQ(request->FindHeader("Content-Length"), nullptr);
}

TEST_F(HttpRequestTest, HandOverMovesEverythingAndTheCallbackFollows) {
  FakeHttpTransport other(HttpTransportOptions{});
  HttpRequest* original = transport_.NewHttpRequest("PUT");
  original->set_url("https://host/x");
  original->AddHeader("X-A", "1");
  original->mutable_options()->max_redirects = 2;
  ombrel::FakeCredential credential("t");
  original->set_credential(&credential);
  HttpResponse* response = original->response();
  HttpRequest* seen = nullptr;
  original->set_notify_callback([&seen](HttpRequest* request) { seen = request; });

  std::unique_ptr<HttpRequest> substitute(other.NewHttpRequest("PUT"));
  original->HandOverTo(substitute.get());
  EXPECT_EQ(substitute->url(), "https://host/x");
  EXPECT_NE(substitute->FindHeader("X-A"), nullptr);
  EXPECT_EQ(substitute->options().max_redirects, 2);
  EXPECT_EQ(substitute->credential(), &credential);
  EXPECT_EQ(substitute->response(), response);
  substitute->mutable_state()->set_state_code(HttpRequestState::RESPONSE_RECEIVED);
  EXPECT_EQ(seen, substitute.get());
}

TEST_F(HttpRequestTest, FinishWithoutExecutingEndsWithTheFailure) {
  auto request = NewRequest("GET", "https://host/x");
  int calls = 0;
  request->set_notify_callback([&calls](HttpRequest*) { ++calls; });
  request->FinishWithoutExecuting(absl::OkStatus());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(request->mutable_state()->state_code(), HttpRequestState::UNSENT);
  request->FinishWithoutExecuting(absl::CancelledError("shut down"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(request->mutable_state()->state_code(), HttpRequestState::REQUEST_CANCELLED);
}

}  // namespace
}  // namespace zarnokapis_client

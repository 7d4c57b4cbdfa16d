#include "apiclient/transport/client_service.h"

#include <memory>
#include <string>
#include <vector>

#include "apiclient/data/jsoncpp_data.h"
#include "apiclient/transport/fake_http_transport.h"
#include "apiclient/transport/test_executors.h"
#include "fs/core/fake_credential.h"
#include "gtest/gtest.h"
#include "thread/executor.h"

namespace zarnokapis_client {
namespace {

// A scripted transport that also counts the requests it was asked to extend.
class ExtendingTransport : public FakeHttpTransport {
 public:
  ExtendingTransport() : FakeHttpTransport(InlineOptions()) {}
  void ExtendRequest(HttpRequest* request) override {
    ++extended;
    request->AddHeader("X-Extended", "1");
  }
  int extended = 0;

 private:
  static HttpTransportOptions InlineOptions() {
    HttpTransportOptions options;
    options.set_executor(thread::GetInlineExecutor());
    return options;
  }
};

// A request for "items/{id}" that knows the variable "id", adds "q=1" to the query and counts
// its destruction.
class ItemRequest : public ClientServiceRequest {
 public:
  ItemRequest(const ClientService* service, AuthorizationCredential* credential,
              std::string_view uri_template, int* destroyed)
      : ClientServiceRequest(service, credential, "GET", uri_template), destroyed_(destroyed) {}
  ~ItemRequest() override { ++*destroyed_; }

  absl::Status AppendVariable(const std::string& name, const UriTemplateConfig& config,
                              std::string* target) override {
    if (name != "id") return absl::InvalidArgumentError("Unknown url variable='" + name + "'");
    UriTemplate::AppendValue("a/b", config, target);
    return absl::OkStatus();
  }
  absl::Status WriteQueryParameters(std::string* target) override {
    target->append(target->find('?') == std::string::npos ? "?q=1" : "&q=1");
    return absl::OkStatus();
  }

 private:
  int* destroyed_;
};

class ClientServiceTest : public ::testing::Test {
 protected:
  ClientServiceTest() {
    auto transport = std::make_unique<ExtendingTransport>();
    transport_ = transport.get();
    service_ =
        std::make_unique<ClientService>("https://api.example/", "svc/v2/", std::move(transport));
  }

  ItemRequest* NewItemRequest(std::string_view uri_template = "items/{id}") {
    return new ItemRequest(service_.get(), &credential_, uri_template, &destroyed_);
  }

  static FakeAnswer Ok(std::string body = "{}") {
    FakeAnswer answer;
    answer.body = std::move(body);
    return answer;
  }

  ombrel::FakeCredential credential_{"test"};
  ExtendingTransport* transport_ = nullptr;
  std::unique_ptr<ClientService> service_;
  int destroyed_ = 0;
};

TEST(ClientServiceUrlTest, RootAndPathJoinWithOneSlash) {
  struct Case {
    const char* root;
    const char* path;
    const char* url_root;
    const char* service_path;
  };
  const Case cases[] = {
      {"https://h/", "plenko/v2internal/", "https://h/", "plenko/v2internal/"},
      {"https://h", "plenko/v2internal/", "https://h/", "plenko/v2internal/"},
      {"https://h/", "/plenko/v2internal/", "https://h/", "plenko/v2internal/"},
      {"https://h", "/plenko/v2internal/", "https://h/", "plenko/v2internal/"},
      {"https://h:8443/api/", "v9/", "https://h:8443/api/", "v9/"},
      {"https://h/", "", "https://h/", ""},
  };
  for (const Case& c : cases) {
    ClientService service("https://old/", "old/", nullptr);
    service.ResetServiceUrl(c.root, c.path);
    EXPECT_EQ(service.service_url(), std::string(c.url_root) + c.service_path) << c.root;
    EXPECT_EQ(service.url_root(), c.url_root) << c.root << " " << c.path;
    EXPECT_EQ(service.service_path(), c.service_path) << c.root << " " << c.path;
  }
}

TEST_F(ClientServiceTest, ExecuteExpandsTheTemplateAuthorizesAndSends) {
  transport_->AddAnswer(Ok());
  ItemRequest* request = NewItemRequest();
  EXPECT_EQ(request->url_template(), "https://api.example/svc/v2/items/{id}");

  EXPECT_TRUE(request->Execute().ok());

  ASSERT_EQ(transport_->sent().size(), 1u);
  const SentRequest& sent = transport_->sent()[0];
  EXPECT_EQ(sent.url, "https://api.example/svc/v2/items/a%2Fb?q=1");
  EXPECT_EQ(sent.headers.at("Authorization"), "Bearer test");
  EXPECT_EQ(sent.headers.at("X-Extended"), "1");
  EXPECT_EQ(request->http_request()->mutable_state()->http_code(), 200);
  delete request;
}

// A variable the request cannot expand stays in the URL as written; the URL is still set and
// extended, and the HTTP request ends failed without being sent.
TEST_F(ClientServiceTest, AFailedExpansionSetsTheUrlAndFailsUnsent) {
  ItemRequest* request = NewItemRequest("items/{other}/x");

  absl::Status status = request->Execute();

  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(status.message(), "Unknown url variable='other'");
  EXPECT_TRUE(transport_->sent().empty());
  EXPECT_EQ(request->http_request()->url(), "https://api.example/svc/v2/items/{other}/x?q=1");
  EXPECT_EQ(transport_->extended, 1);
  EXPECT_TRUE(request->http_request()->mutable_state()->done());
  EXPECT_EQ(request->http_request()->mutable_state()->transport_status(), status);
  delete request;
}

TEST_F(ClientServiceTest, AsyncPreparationFailureCallsBackOnceWithoutSending) {
  ItemRequest* request = NewItemRequest("items/{other}");
  int calls = 0;
  absl::Status outcome;
  request->ExecuteAsync([&](HttpRequest* done) {
    ++calls;
    outcome = done->mutable_state()->status();
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(outcome.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(transport_->sent().empty());
  CombraPtrDeleter()(request);
  EXPECT_EQ(destroyed_, 1);
}

// Every order in which an owner can let go of a request and its HTTP request can finish: the
// request goes exactly once, never before its callback has run.
TEST_F(ClientServiceTest, LettingGoFollowsTheRun) {
  enum class Release { kWhileInFlight, kInsideCallback, kAfterFinish };
  for (Release release :
       {Release::kWhileInFlight, Release::kInsideCallback, Release::kAfterFinish}) {
    SCOPED_TRACE(static_cast<int>(release));
    destroyed_ = 0;
    transport_->set_hold_async(true);
    transport_->AddAnswer(Ok());
    CombraPtr<ItemRequest> request(NewItemRequest());
    ItemRequest* raw = request.get();
    int calls = 0;
    int destroyed_in_callback = -1;
    raw->ExecuteAsync([&](HttpRequest*) {
      ++calls;
      if (release == Release::kInsideCallback) request.reset();
      destroyed_in_callback = destroyed_;
    });
    if (release == Release::kWhileInFlight) request.reset();
    EXPECT_EQ(destroyed_, 0);
    ASSERT_TRUE(transport_->CompleteHeldAttempt());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(destroyed_in_callback, 0);
    if (release == Release::kAfterFinish) {
      EXPECT_EQ(destroyed_, 0);
      request.reset();
    }
    EXPECT_EQ(destroyed_, 1);
  }
  transport_->set_hold_async(false);
}

// A request counts as done before its callback, queued on the callback executor, has run: the
// request must outlive that callback.
TEST(ClientServiceQueuedCallbackTest, LettingGoWaitsForAQueuedCallback) {
  QueueingExecutor callbacks;
  HttpTransportOptions options;
  options.set_executor(thread::GetInlineExecutor());
  options.set_callback_executor(&callbacks);
  auto transport = std::make_unique<FakeHttpTransport>(options);
  transport->AddAnswer(FakeAnswer{});
  ClientService service("https://api.example/", "", std::move(transport));
  int destroyed = 0;
  int calls = 0;
  CombraPtr<ItemRequest> request(new ItemRequest(&service, nullptr, "items", &destroyed));
  request->ExecuteAsync([&](HttpRequest*) { ++calls; });
  ASSERT_TRUE(request->http_request()->mutable_state()->done());
  request.reset();
  EXPECT_EQ(destroyed, 0);
  callbacks.RunAll();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(destroyed, 1);
}

// Nothing would ever delete a request dropped before it was started: it goes at once.
TEST_F(ClientServiceTest, ARequestNeverStartedGoesAtOnce) {
  CombraPtr<ItemRequest> request(NewItemRequest());
  request.reset();
  EXPECT_EQ(destroyed_, 1);
  EXPECT_TRUE(transport_->sent().empty());
}

TEST_F(ClientServiceTest, ReleasePreparedHttpRequestHandsOverThePreparedRequest) {
  std::unique_ptr<ItemRequest> request(NewItemRequest());
  std::unique_ptr<HttpRequest> prepared = request->ReleasePreparedHttpRequest();
  ASSERT_NE(prepared, nullptr);
  EXPECT_EQ(prepared->url(), "https://api.example/svc/v2/items/a%2Fb?q=1");
  EXPECT_TRUE(prepared->mutable_state()->transport_status().ok());
  EXPECT_EQ(request->http_request(), nullptr);
  EXPECT_EQ(request->ReleasePreparedHttpRequest(), nullptr);

  std::unique_ptr<ItemRequest> failing(NewItemRequest("items/{other}"));
  prepared = failing->ReleasePreparedHttpRequest();
  ASSERT_NE(prepared, nullptr);
  EXPECT_EQ(prepared->mutable_state()->transport_status().code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(transport_->sent().empty());
}

// The data object is cleared first; only a successful answer's body is parsed into it.
TEST_F(ClientServiceTest, ParseResponseBodyReadsOnlySuccessfulAnswers) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    absl::StatusCode code;
    const char* id;  // the parsed "id" member
  };
  FakeAnswer failed;
  failed.transport_failure = absl::UnavailableError("connection reset");
  const Case cases[] = {
      {"success", FakeAnswer{200, {}, R"({"id":"x"})", {}}, absl::StatusCode::kOk, "x"},
      {"http error with a JSON body", FakeAnswer{404, {}, R"({"id":"err"})", {}},
       absl::StatusCode::kNotFound, ""},
      {"transport failure", failed, absl::StatusCode::kUnavailable, ""},
      {"not JSON", FakeAnswer{200, {}, "<html>", {}}, absl::StatusCode::kInvalidArgument, ""},
      {"too deep", FakeAnswer{200, {}, std::string(5000, '['), {}},
       absl::StatusCode::kInvalidArgument, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_->AddAnswer(c.answer);
    std::unique_ptr<ItemRequest> request(NewItemRequest());
    (void)request->Execute();
    JsonCppCapsule<JsonCppData> data;
    (*data.MutableStorage())["id"] = "stale";
    absl::Status status =
        ClientServiceRequest::ParseResponseBody(request->http_request()->response(), &data);
    EXPECT_EQ(status.code(), c.code) << status;
    EXPECT_EQ(data.Storage().isObject() ? data.Storage()["id"].asString() : "", c.id);
  }
  HttpResponse unanswered_body;
  unanswered_body.state()->set_http_code(200);
  JsonCppCapsule<JsonCppData> data;
  absl::Status status = ClientServiceRequest::ParseResponseBody(&unanswered_body, &data);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(), "Response has no body to parse.");
}

TEST_F(ClientServiceTest, TheBaseHasNoVariables) {
  auto request = std::make_unique<ClientServiceRequest>(service_.get(), nullptr, "GET", "x/{y}");
  std::string url;
  EXPECT_DEATH((void)request->ExpandUrl(request->url_template(), &url),
               "Either override AppendVariable or PrepareHttpRequest");
}

}  // namespace
}  // namespace zarnokapis_client

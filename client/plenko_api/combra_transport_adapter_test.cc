// The library's transports and the one-shot sender over the curl client, against the loopback
// HTTPS server. The test thread is the curl client's delegate executor; a synchronous library run
// happens on a helper thread while the test thread pumps that executor.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apiclient/data/data_reader.h"
#include "apiclient/transport/http_request.h"
#include "client/base/log_capture_for_test.h"
#include "client/plenko_api/combra_transport.h"
#include "client/plenko_api/http_request_extender.h"
#include "client/plenko_api/curl_test_support_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using zarnokapis_client::HttpRequest;
using zarnokapis_client::HttpRequestState;
using zarnokapis_client::HttpTransport;
using zarnokapis_client::HttpTransportOptions;

// Marks every request it extends and notes the response headers it is shown, with the URL of the
// request they answer.
class RecordingExtender : public HttpRequestExtender {
 public:
  void ExtendRequest(HttpRequest* request) override { request->AddHeader("X-Extended", "yes"); }
  void OnResponseHeaderReceived(const HttpRequest& request, std::string_view name,
                                std::string_view value) override {
    seen.push_back(request.url() + " " + std::string(name) + "=" + std::string(value));
  }

  std::vector<std::string> seen;
};

class TransportAdapterTest : public CurlClientTest {
 protected:
  TransportAdapterTest()
      : client_factory_(MakeFactory(TrustingOptions())),
        factory_(&config_, client_factory_.get(), &executor_, [] { return true; }, &extender_),
        transport_(factory_.NewTransport(HttpTransportOptions())) {}

  std::unique_ptr<HttpRequest> NewRequest(const std::string& method, const std::string& path) {
    std::unique_ptr<HttpRequest> request(transport_->NewHttpRequest(method));
    request->set_url(server_.Url(path));
    return request;
  }

  // Runs `request` asynchronously to its end, pumping the delegate executor; the number of notify
  // callbacks it got.
  int RunAsync(HttpRequest* request) {
    auto calls = std::make_shared<int>(0);
    request->ExecuteAsync([calls](HttpRequest*) { ++*calls; });
    EXPECT_TRUE(PumpUntil([&] { return *calls > 0; }));
    executor_.RunUntilIdle();
    return *calls;
  }

  static std::string Body(const HttpRequest& request) {
    std::string body;
    EXPECT_TRUE(request.response()->GetBodyString(&body).ok());
    return body;
  }

  RecordingExtender extender_;
  zarnokapis_client::HttpTransportLayerConfig config_;
  std::unique_ptr<CurlHttpClientFactory> client_factory_;
  CombraTransportFactory factory_;
  std::unique_ptr<HttpTransport> transport_;
};

TEST_F(TransportAdapterTest, AsyncGetDeliversCodeHeadersAndChunkedBody) {
  testing::ScriptedResponse answer = testing::Respond(200, "first-second-third", {{"X-Answer", "yes"}});
  answer.chunked = true;
  answer.chunk_size = 6;
  server_.Script("/a", answer);
  std::unique_ptr<HttpRequest> request = NewRequest("GET", "/a");
  request->AddHeader("X-Asked", "1");

  EXPECT_EQ(RunAsync(request.get()), 1);

  EXPECT_TRUE(request->mutable_state()->status().ok());
  EXPECT_EQ(request->mutable_state()->http_code(), 200);
  ASSERT_NE(request->response()->FindHeader("X-Answer"), nullptr);
  EXPECT_EQ(*request->response()->FindHeader("X-Answer"), "yes");
  EXPECT_EQ(Body(*request), "first-second-third");
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].method, "GET");
  EXPECT_EQ(server_.Requests()[0].Header("X-Asked"), "1");
}

// The service's tracing rides on the transport: a request the transport extends carries what the
// extender added, and the extender sees each answer header together with its request.
TEST_F(TransportAdapterTest, ExtenderExtendsRequestsAndSeesResponseHeaders) {
  server_.Script("/traced", testing::Respond(200, "", {{"X-Trace-Id", "t-1"}}));
  std::unique_ptr<HttpRequest> request = NewRequest("GET", "/traced");
  transport_->ExtendRequest(request.get());

  EXPECT_EQ(RunAsync(request.get()), 1);

  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Header("X-Extended"), "yes");
  const std::string expected = server_.Url("/traced") + " X-Trace-Id=t-1";
  EXPECT_THAT(extender_.seen, ::testing::Contains(expected));
}

// The library examines the response as soon as the synchronous attempt returns, so the attempt
// must have waited for the transfer's end.
TEST_F(TransportAdapterTest, SyncRunWaitsForTheTransfer) {
  testing::ScriptedResponse answer = testing::Respond(200);
  answer.generated_body_size = 100000;
  server_.Script("/big", answer);
  std::unique_ptr<HttpRequest> request = NewRequest("GET", "/big");

  std::atomic<bool> finished{false};
  absl::Status status;
  std::thread runner([&] {
    status = request->Execute();
    finished = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return finished.load(); }));
  runner.join();

  EXPECT_TRUE(status.ok()) << status;
  EXPECT_EQ(request->mutable_state()->state_code(), HttpRequestState::RESPONSE_RECEIVED);
  EXPECT_EQ(Body(*request).size(), 100000u);
}

TEST_F(TransportAdapterTest, PostSendsTheContentReadersBody) {
  server_.Script("/up", testing::Respond(201, "made"));
  static constexpr char kBody[] = "hello body";
  std::unique_ptr<HttpRequest> request = NewRequest("POST", "/up");
  request->set_content_reader(
      new zarnokapis_client::InMemoryDataReader(kBody, sizeof(kBody) - 1, nullptr));

  EXPECT_EQ(RunAsync(request.get()), 1);

  EXPECT_EQ(request->mutable_state()->http_code(), 201);
  EXPECT_EQ(Body(*request), "made");
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].body, "hello body");
  EXPECT_EQ(server_.Requests()[0].Header("Content-Length"), "10");
}

// Sending another method than the one asked for (HEAD) could let its answer pass for success.
TEST_F(TransportAdapterTest, UnknownMethodFailsWithoutATransfer) {
  std::unique_ptr<HttpRequest> request = NewRequest("OPTIONS", "/a");

  EXPECT_EQ(RunAsync(request.get()), 1);

  EXPECT_EQ(request->mutable_state()->state_code(), HttpRequestState::SEND_FAILED);
  EXPECT_EQ(request->mutable_state()->transport_status().code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(TransportAdapterTest, AttemptAfterShutdownEndsCancelledOnce) {
  factory_.ShutdownTransports();
  transport_->Shutdown();  // a second shutdown is harmless
  std::unique_ptr<HttpRequest> request = NewRequest("GET", "/a");

  EXPECT_EQ(RunAsync(request.get()), 1);

  EXPECT_EQ(request->mutable_state()->state_code(), HttpRequestState::REQUEST_CANCELLED);
  EXPECT_EQ(request->mutable_state()->transport_status().code(), absl::StatusCode::kCancelled);
  EXPECT_TRUE(server_.Requests().empty());
}

// A body writer that refuses every write with `failure`.
class RefusingWriter : public zarnokapis_client::StringDataWriter {
 public:
  explicit RefusingWriter(absl::Status failure)
      : StringDataWriter(nullptr), failure_(std::move(failure)) {}

 protected:
  absl::Status DoWrite(int64_t, const char*) override { return failure_; }

 private:
  absl::Status failure_;
};

// A failing writer stops the download; only failures other than the caller's own cancellation or
// a writer that went away are worth an ERROR line.
TEST_F(TransportAdapterTest, FailingBodyWriterStopsTheTransfer) {
  testing::ScriptedResponse answer = testing::Respond(200);
  answer.generated_body_size = 4 << 20;
  server_.Script("/w", answer);
  const struct {
    absl::Status failure;
    int error_lines;
  } kCases[] = {{absl::CancelledError("stop"), 0},
                {absl::UnavailableError("gone"), 0},
                {absl::InternalError("disk full"), 1}};
  for (const auto& c : kCases) {
    std::shared_ptr<LogCapture> log = LogCapture::Install();
    std::unique_ptr<HttpRequest> request = NewRequest("GET", "/w");
    request->set_response_body_writer(new RefusingWriter(c.failure));

    EXPECT_EQ(RunAsync(request.get()), 1);

    EXPECT_FALSE(request->mutable_state()->status().ok()) << c.failure;
    EXPECT_EQ(log->Count("Failed to write data to response."), c.error_lines) << c.failure;
  }
}

TEST_F(TransportAdapterTest, FactoryForgetsDestroyedTransports) {
  transport_.reset();
  factory_.ShutdownTransports();  // must not reach the destroyed transport
  std::unique_ptr<HttpTransport> other(factory_.NewTransport(HttpTransportOptions()));
  ASSERT_NE(other, nullptr);
  factory_.ShutdownTransports();
  EXPECT_TRUE(other->in_shutdown());
}

class SimpleHttpClientTest : public CurlClientTest {
 protected:
  // Sends `request` and pumps until the answer arrives.
  HttpResponse Send(SimpleHttpRequest request) {
    std::optional<HttpResponse> answer;
    client_.Send(std::move(request), [&](const HttpResponse& response) { answer = response; });
    EXPECT_TRUE(PumpUntil([&] { return answer.has_value(); }));
    return answer.value_or(HttpResponse{});
  }

  SimpleHttpRequest Request(int method, const std::string& path, std::string body) {
    SimpleHttpRequest request;
    request.context.method = method;
    request.context.url = server_.Url(path);
    request.context.has_body = !body.empty();
    request.context.content_length = static_cast<int64_t>(body.size());
    request.body = std::move(body);
    return request;
  }

  std::unique_ptr<CurlHttpClientFactory> client_factory_ = MakeFactory(TrustingOptions());
  SimpleHttpClient client_{[] { return true; }, client_factory_.get()};
};

TEST_F(SimpleHttpClientTest, BodyMethodsGetContentLengthOthersDoNot) {
  server_.Script("/s", testing::Respond(200, "ok"));
  const struct {
    int method;
    std::string body;
    int expected_count;
  } kCases[] = {{kPost, "eleven byte", 1}, {kPut, "abc", 1}, {kGet, "", 0}};
  for (const auto& c : kCases) {
    HttpResponse response = Send(Request(c.method, "/s", c.body));
    EXPECT_EQ(response.status, plenko::ds::SUCCESS);
    testing::RecordedRequest sent = server_.Requests().back();
    EXPECT_EQ(sent.HeaderCount("Content-Length"), c.expected_count) << c.method;
    if (c.expected_count == 1) {
      EXPECT_EQ(sent.Header("Content-Length"), std::to_string(c.body.size()));
      EXPECT_EQ(sent.body, c.body);
    }
  }
}

TEST_F(SimpleHttpClientTest, ChunkedBodyArrivesWhole) {
  testing::ScriptedResponse answer = testing::Respond(404, "aaaabbbbcccc");
  answer.chunked = true;
  answer.chunk_size = 4;
  server_.Script("/c", answer);

  HttpResponse response = Send(Request(kGet, "/c", ""));

  EXPECT_EQ(response.status, plenko::ds::SUCCESS);
  EXPECT_EQ(response.http_code, 404);
  EXPECT_EQ(response.body, "aaaabbbbcccc");
}

// A request refused before any answer (only https is transferred) reports no HTTP code.
TEST_F(SimpleHttpClientTest, NoStatusLineLeavesCodeUnset) {
  SimpleHttpRequest request = Request(kGet, "/x", "");
  request.context.url = "http://127.0.0.1:1/x";

  HttpResponse response = Send(std::move(request));

  EXPECT_NE(response.status, plenko::ds::SUCCESS);
  EXPECT_NE(response.status, plenko::ds::UNKNOWN_STATUS);
  EXPECT_EQ(response.http_code, -1);
  EXPECT_TRUE(response.body.empty());
}

}  // namespace
}  // namespace ombrel

#include <memory>
#include <string>
#include <vector>

#include "apiclient/transport/fake_http_transport.h"
#include "apiclient/transport/http_request.h"
#include "apiclient/transport/http_transport.h"
#include "apiclient/transport/test_executors.h"
#include "fs/core/fake_credential.h"
#include "gtest/gtest.h"

namespace zarnokapis_client {
namespace {

FakeAnswer Redirect(int http_code, const std::string& location) {
  return FakeAnswer{http_code, {{"Location", location}}, "", absl::OkStatus()};
}

FakeAnswer Answer(int http_code, const std::string& body = "") {
  return FakeAnswer{http_code, {}, body, absl::OkStatus()};
}

// Runs requests through a fake transport with the default error handler, synchronously or on
// a queueing attempt executor.
class ProcessorTest : public ::testing::TestWithParam<bool> {
 protected:
  ProcessorTest() {
    options_.set_user_agent("tester/1.0");
    options_.set_error_handler(&handler_);
    options_.set_executor(&attempts_);
    transport_ = std::make_unique<FakeHttpTransport>(options_);
  }

  bool async() const { return GetParam(); }

  std::unique_ptr<HttpRequest> NewRequest(const char* method, const char* url) {
    std::unique_ptr<HttpRequest> request(transport_->NewHttpRequest(method));
    request->set_url(url);
    return request;
  }

  // Runs the request to its end and returns its status.
  absl::Status Run(HttpRequest* request) {
    if (!async()) return request->Execute();
    int calls = 0;
    request->ExecuteAsync([&calls](HttpRequest*) { ++calls; });
    attempts_.RunAll();
    while (transport_->CompleteHeldAttempt()) attempts_.RunAll();
    EXPECT_EQ(calls, 1);
    return request->mutable_state()->status();
  }

  const std::vector<SentRequest>& sent() const { return transport_->sent(); }

  HttpTransportErrorHandler handler_;
  QueueingExecutor attempts_;
  HttpTransportOptions options_;
  std::unique_ptr<FakeHttpTransport> transport_;
};

TEST_P(ProcessorTest, AddsStandardHeadersAndBodyLength) {
  auto get = NewRequest("GET", "https://host:8443/files?x=1");
  transport_->AddAnswer(Answer(200, "hello"));
  EXPECT_TRUE(Run(get.get()).ok());
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].headers.at("User-Agent"), "tester/1.0");
  EXPECT_EQ(sent()[0].headers.at("Host"), "host:8443");
  EXPECT_EQ(sent()[0].headers.count("Content-Length"), 0u);
  EXPECT_EQ(sent()[0].headers.count("Transfer-Encoding"), 0u);
  EXPECT_EQ(get->mutable_state()->state_code(), HttpRequestState::RESPONSE_RECEIVED);
  std::string body;
  EXPECT_TRUE(get->response()->GetBodyString(&body).ok());
  EXPECT_EQ(body, "hello");

  auto post = NewRequest("POST", "https://host/upload");
  std::string data = "12345";
  post->set_content_reader(NewInMemoryDataReader(data.data(), data.size()));
  post->AddHeader("user-agent", "caller");
  transport_->AddAnswer(Answer(200));
  EXPECT_TRUE(Run(post.get()).ok());
  EXPECT_EQ(sent()[1].headers.at("Content-Length"), "5");
  EXPECT_EQ(sent()[1].headers.at("User-Agent"), "caller");
  EXPECT_EQ(sent()[1].body, "12345");
}

// A body source of unknown length.
class StreamBody : public DataReader {
 public:
  StreamBody() : DataReader(nullptr) {}

 protected:
  int64_t DoReadToBuffer(int64_t, char* storage) override {
    storage[0] = 'z';
    set_done(true);
    return 1;
  }
};

TEST_P(ProcessorTest, UnknownLengthIsChunked) {
  auto put = NewRequest("PUT", "https://host/x");
  put->set_content_reader(new StreamBody);
  transport_->AddAnswer(Answer(200));
  EXPECT_TRUE(Run(put.get()).ok());
  EXPECT_EQ(sent()[0].headers.at("Transfer-Encoding"), "chunked");
  EXPECT_EQ(sent()[0].headers.count("Content-Length"), 0u);
}

TEST_P(ProcessorTest, NotModifiedIsNotRepeatedAndErrorsEndTheRun) {
  struct Case {
    FakeAnswer answer;
    int state_code;
    absl::Status status;
  };
  const Case cases[] = {
      {Answer(304), HttpRequestState::RESPONSE_RECEIVED, absl::UnknownError("Http(304) Unknown")},
      {Answer(403), HttpRequestState::RESPONSE_RECEIVED,
       absl::PermissionDeniedError("Http(403) Forbidden")},
      {Answer(500), HttpRequestState::RESPONSE_RECEIVED,
       absl::InternalError("Http(500) Internal Server Error")},
      {Redirect(300, "/elsewhere"), HttpRequestState::RESPONSE_RECEIVED,
       absl::UnknownError("Http(300) Unknown")},
      {FakeAnswer{0, {}, "", absl::UnavailableError("connection refused")},
       HttpRequestState::SEND_FAILED, absl::UnavailableError("connection refused")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.ToString());
    auto request = NewRequest("GET", "https://host/x");
    size_t before = sent().size();
    transport_->AddAnswer(c.answer);
    EXPECT_EQ(Run(request.get()), c.status);
    EXPECT_EQ(sent().size(), before + 1);
    EXPECT_EQ(request->mutable_state()->state_code(), c.state_code);
  }
}

TEST_P(ProcessorTest, FollowsRedirectsWithoutCredentialsToOtherHosts) {
  ombrel::FakeCredential credential("secret");
  auto request = NewRequest("GET", "https://host/a/b");
  request->set_credential(&credential);
  request->AddHeader("If-None-Match", "etag");
  transport_->AddAnswer(Redirect(302, "c"));
  transport_->AddAnswer(Redirect(307, "https://cdn.example/blob"));
  transport_->AddAnswer(Answer(200, "content"));
  EXPECT_TRUE(Run(request.get()).ok());
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent()[1].url, "https://host/a/c");
  EXPECT_EQ(sent()[1].headers.at("Authorization"), "Bearer secret");
  EXPECT_EQ(sent()[1].headers.count("If-None-Match"), 0u);
  EXPECT_EQ(sent()[2].url, "https://cdn.example/blob");
  EXPECT_EQ(sent()[2].headers.count("Authorization"), 0u);
  EXPECT_EQ(sent()[2].headers.at("Host"), "cdn.example");
}

TEST_P(ProcessorTest, RedirectLimitAndDowngradeEndTheRun) {
  auto looping = NewRequest("GET", "https://host/loop");
  for (int i = 0; i < 6; ++i) transport_->AddAnswer(Redirect(302, "/loop"));
  EXPECT_EQ(Run(looping.get()), absl::OutOfRangeError("Exceeded max_redirects=5"));
  EXPECT_EQ(sent().size(), 6u);
  EXPECT_EQ(looping->mutable_state()->state_code(), HttpRequestState::SEND_FAILED);

  ombrel::FakeCredential credential("secret");
  auto downgraded = NewRequest("GET", "https://host/x");
  downgraded->set_credential(&credential);
  transport_->AddAnswer(Redirect(301, "http://host/x"));
  EXPECT_EQ(Run(downgraded.get()).code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(sent().size(), 7u);
}

TEST_P(ProcessorTest, RepeatsSendTheBodyFromItsFirstByte) {
  ombrel::FakeCredential credential("old");
  credential.QueueRefresh(absl::OkStatus(), "new");
  auto request = NewRequest("PUT", "https://host/x");
  std::string data = "payload";
  request->set_content_reader(NewInMemoryDataReader(data.data(), data.size()));
  request->set_credential(&credential);
  transport_->AddAnswer(Redirect(307, "/y"));
  transport_->AddAnswer(Answer(401));
  transport_->AddAnswer(Answer(200));
  // The synchronous path refreshes with the synchronous call.
  EXPECT_TRUE(Run(request.get()).ok());
  ASSERT_EQ(sent().size(), 3u);
  for (const SentRequest& attempt : sent()) {
    EXPECT_EQ(attempt.body, "payload");
    EXPECT_EQ(attempt.headers.at("Content-Length"), "7");
  }
  EXPECT_EQ(sent()[2].headers.at("Authorization"), "Bearer new");
}

TEST_P(ProcessorTest, BodyThatCannotRewindIsNotRepeated) {
  auto request = NewRequest("POST", "https://host/x");
  request->set_content_reader(new StreamBody);
  transport_->AddAnswer(Redirect(307, "/y"));
  absl::Status status = Run(request.get());
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(request->mutable_state()->state_code(), HttpRequestState::SEND_FAILED);
}

TEST_P(ProcessorTest, FailedAuthorizationSendsNothing) {
  ombrel::FakeCredential credential("t");
  credential.set_authorize_failure(absl::UnauthenticatedError("no token"));
  auto request = NewRequest("GET", "https://host/x");
  request->set_credential(&credential);
  EXPECT_EQ(Run(request.get()), absl::UnauthenticatedError("no token"));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(request->mutable_state()->state_code(), HttpRequestState::SEND_FAILED);
  EXPECT_EQ(request->FindHeader("User-Agent"), nullptr);
}

TEST_P(ProcessorTest, RequestsRunAgainOnlyAfterClear) {
  auto request = NewRequest("GET", "https://host/x");
  transport_->AddAnswer(Answer(200));
  EXPECT_TRUE(Run(request.get()).ok());
  EXPECT_DEATH(Run(request.get()), "HttpRequestState::UNSENT == state->state_code");
  request->Clear();
  request->set_url("https://host/y");
  transport_->AddAnswer(Answer(204));
  EXPECT_TRUE(Run(request.get()).ok());
  EXPECT_EQ(sent().back().url, "https://host/y");
}

// An asynchronous body source of a known length that counts its rewinds.
class CountingAsyncBody : public AsyncDataReader {
 public:
  explicit CountingAsyncBody(int* rewinds) : rewinds_(rewinds) {}
  bool error() const override { return false; }
  void ReadToBuffer(int64_t, char*, std::function<void(int64_t)> done) override { done(0); }
  void TotalLengthIfKnown(std::function<void(int64_t)> done) override { done(9); }
  void Rewind() override { ++*rewinds_; }

 private:
  int* rewinds_;
};

TEST(ProcessorAsyncBodyTest, LengthComesFromTheAsyncSourceAndRepeatsRewindIt) {
  QueueingExecutor attempts;
  HttpTransportErrorHandler handler;
  HttpTransportOptions options;
  options.set_executor(&attempts);
  options.set_error_handler(&handler);
  FakeHttpTransport transport(options);
  std::unique_ptr<HttpRequest> request(transport.NewHttpRequest("POST"));
  request->set_url("https://host/upload");
  request->set_content_reader(nullptr);
  int rewinds = 0;
  request->set_async_content_reader(new CountingAsyncBody(&rewinds));
  transport.AddAnswer(Redirect(307, "/again"));
  transport.AddAnswer(Answer(200));
  request->ExecuteAsync(nullptr);
  attempts.RunAll();
  EXPECT_TRUE(request->mutable_state()->status().ok());
  ASSERT_EQ(transport.sent().size(), 2u);
  EXPECT_EQ(transport.sent()[0].headers.at("Content-Length"), "9");
  EXPECT_EQ(transport.sent()[1].url, "https://host/again");
  EXPECT_EQ(rewinds, 1);
}

INSTANTIATE_TEST_SUITE_P(SyncAndAsync, ProcessorTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Async" : "Sync"; });

// The asynchronous re-authorization after a 401, with the refresh held until the test ends it.
class ReauthorizeTest : public ::testing::Test {
 protected:
  ReauthorizeTest() : transport_(Options()) {
    credential_.set_hold_refreshes(true);
    request_.reset(transport_.NewHttpRequest("GET"));
    request_->set_url("https://host/x");
    request_->set_credential(&credential_);
  }

  HttpTransportOptions Options() {
    HttpTransportOptions options;
    options.set_error_handler(&handler_);
    options.set_executor(thread::GetInlineExecutor());
    return options;
  }

  void Start() {
    request_->ExecuteAsync([this](HttpRequest*) { ++calls_; });
  }

  HttpTransportErrorHandler handler_;
  FakeHttpTransport transport_;
  ombrel::FakeCredential credential_{"old"};
  std::unique_ptr<HttpRequest> request_;
  int calls_ = 0;
};

TEST_F(ReauthorizeTest, OneRefreshThenASecond401EndsTheRun) {
  credential_.QueueRefresh(absl::OkStatus(), "new");
  transport_.AddAnswer(Answer(401));
  transport_.AddAnswer(Answer(401));
  Start();
  EXPECT_EQ(transport_.sent().size(), 1u);
  EXPECT_EQ(calls_, 0);
  ASSERT_TRUE(credential_.FinishHeldRefresh());
  ASSERT_EQ(transport_.sent().size(), 2u);
  EXPECT_EQ(transport_.sent()[1].headers.at("Authorization"), "Bearer new");
  EXPECT_EQ(calls_, 1);
  EXPECT_FALSE(credential_.FinishHeldRefresh());
  EXPECT_EQ(request_->mutable_state()->status(),
            absl::PermissionDeniedError("Http(401) Unauthorized"));
}

TEST_F(ReauthorizeTest, FailedRefreshOutcomes) {
  struct Case {
    absl::Status refresh;
    absl::Status status;
    bool wrong_account_header;
  };
  const Case cases[] = {
      {absl::UnavailableError("offline"), absl::InternalError("Http(500) Internal Server Error"),
       false},
      {absl::InvalidArgumentError("WrongAccount"),
       absl::PermissionDeniedError("Http(401) Unauthorized"), true},
      {absl::PermissionDeniedError("revoked"),
       absl::PermissionDeniedError("Http(401) Unauthorized"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refresh.ToString());
    request_->Clear();
    request_->set_url("https://host/x");
    request_->set_credential(&credential_);
    credential_.QueueRefresh(c.refresh);
    transport_.AddAnswer(Answer(401));
    Start();
    ASSERT_TRUE(credential_.FinishHeldRefresh());
    EXPECT_EQ(request_->mutable_state()->status(), c.status);
    EXPECT_EQ(request_->response()->FindHeader(kWrongAccountHeader) != nullptr,
              c.wrong_account_header);
  }
  EXPECT_EQ(transport_.sent().size(), 3u);
}

TEST(ProcessorExecutorTest, FullAttemptExecutorFinishesTheRequestAtOnce) {
  RefusingExecutor refusing;
  HttpTransportOptions options;
  options.set_executor(&refusing);
  FakeHttpTransport transport(options);
  std::unique_ptr<HttpRequest> request(transport.NewHttpRequest("GET"));
  request->set_url("https://host/x");
  int state_code = -1;
  request->ExecuteAsync([&state_code](HttpRequest* done) {
    state_code = done->mutable_state()->state_code();
  });
  EXPECT_EQ(state_code, HttpRequestState::SEND_FAILED);
  EXPECT_EQ(request->mutable_state()->status(), absl::InternalError("Executor queue is full"));
  EXPECT_TRUE(transport.sent().empty());
}

// Counts destructions of a request.
class CountedRequest : public FakeHttpRequest {
 public:
  CountedRequest(FakeHttpTransport* transport, int* destroyed)
      : FakeHttpRequest("GET", transport), destroyed_(destroyed) {}
  ~CountedRequest() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(ProcessorLifetimeTest, DestroyWhenDoneDeletesTheRequestAfterItsCallback) {
  HttpTransportOptions options;
  options.set_executor(thread::GetInlineExecutor());
  FakeHttpTransport transport(options);
  transport.set_hold_async(true);
  transport.AddAnswer(Answer(200));
  int destroyed = 0;
  int callbacks_before_destruction = -1;
  int calls = 0;
  auto* request = new CountedRequest(&transport, &destroyed);
  request->set_url("https://host/x");
  request->ExecuteAsync([&](HttpRequest*) {
    ++calls;
    callbacks_before_destruction = destroyed;
  });
  request->DestroyWhenDone();
  EXPECT_EQ(destroyed, 0);
  ASSERT_TRUE(transport.CompleteHeldAttempt());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(callbacks_before_destruction, 0);
  EXPECT_EQ(destroyed, 1);
}

// An owner that lets go of the request from inside its callback (as a batch's owner does) must
// not free it under the state that is calling back; it goes once the callback has returned.
TEST(ProcessorLifetimeTest, DestroyWhenDoneFromTheCallbackWaitsForItsReturn) {
  HttpTransportOptions options;
  options.set_executor(thread::GetInlineExecutor());
  FakeHttpTransport transport(options);
  transport.AddAnswer(Answer(200));
  int destroyed = 0;
  int destroyed_inside_callback = -1;
  auto* request = new CountedRequest(&transport, &destroyed);
  request->set_url("https://host/x");
  request->ExecuteAsync([&](HttpRequest* done) {
    done->DestroyWhenDone();
    destroyed_inside_callback = destroyed;
  });
  EXPECT_EQ(destroyed_inside_callback, 0);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace zarnokapis_client

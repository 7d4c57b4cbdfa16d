// The cross-thread decorator over a scripted transport: attempts run on the transport thread,
// asynchronous completions come back through the task executor, repeats keep their body and lose
// a stripped Authorization, and shutdown ends every attempt that can no longer run as CANCELLED.
#include "client/plenko_api/cross_thread_transport_decorator.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apiclient/data/data_reader.h"
#include "apiclient/transport/fake_http_transport.h"
#include "apiclient/transport/http_request.h"
#include "client/base/current_thread.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/thread.h"
#include "gtest/gtest.h"
#include "testing/condition_wait_for_test.h"

namespace ombrel {
namespace {

using zarnokapis_client::FakeAnswer;
using zarnokapis_client::HttpRequest;

// Records the thread that makes requests and whether it was shut down.
class ThreadRecordingTransport : public zarnokapis_client::FakeHttpTransport {
 public:
  using FakeHttpTransport::FakeHttpTransport;
  HttpRequest* NewHttpRequest(std::string_view method) override {
    made_on_ = GetCurrentThreadName();
    return FakeHttpTransport::NewHttpRequest(method);
  }
  void Shutdown() override {
    FakeHttpTransport::Shutdown();
    shut_down_ = true;
  }
  std::string made_on_;
  std::atomic<bool> shut_down_{false};
};

class CrossThreadDecoratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.set_error_handler(&error_handler_);
    auto fake = std::make_unique<ThreadRecordingTransport>(options_);
    fake_ = fake.get();
    fake_->mutable_default_request_options()->timeout_ms = 60000;
    decorator_ = std::make_unique<CrossThreadTransportDecorator>(
        std::move(fake), TransportExecutor(), task_executor_);
  }

  virtual std::shared_ptr<TaskExecutor> TransportExecutor() {
    return transport_thread_.GetTaskExecutor();
  }

  std::unique_ptr<HttpRequest> NewPost(const std::string& url, const std::string& body) {
    std::unique_ptr<HttpRequest> request(decorator_->NewHttpRequest("POST"));
    request->set_url(url);
    auto* text = new std::string(body);
    request->set_content_reader(zarnokapis_client::NewInMemoryDataReader(text));
    return request;
  }

  // Starts `request` asynchronously and pumps the task executor until its callback has run.
  absl::Status RunAsync(HttpRequest* request, std::string* callback_thread = nullptr) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    request->ExecuteAsync([calls, callback_thread](HttpRequest*) {
      if (callback_thread != nullptr) *callback_thread = GetCurrentThreadName();
      ++*calls;
    });
    EXPECT_TRUE(PollUntil([&] {
      task_executor_->RunUntilIdle();
      return *calls > 0;
    }));
    EXPECT_EQ(*calls, 1);
    return request->mutable_state()->status();
  }

  zarnokapis_client::HttpTransportErrorHandler error_handler_;
  zarnokapis_client::HttpTransportOptions options_;
  std::shared_ptr<ManualTaskExecutor> task_executor_ = std::make_shared<ManualTaskExecutor>();
  Thread transport_thread_{"TransportThread", nullptr};
  ThreadRecordingTransport* fake_ = nullptr;
  std::unique_ptr<CrossThreadTransportDecorator> decorator_;
};

TEST_F(CrossThreadDecoratorTest, SyncAttemptCarriesTheRequestOverAndTheAnswerBack) {
  fake_->AddAnswer(FakeAnswer{201, {{"X-Answer", "1"}}, "made", absl::OkStatus()});
  std::unique_ptr<HttpRequest> request = NewPost("https://api.example/items", "abc");
  request->AddHeader("X-Asked", "yes");

  ASSERT_TRUE(request->Execute().ok());

  EXPECT_EQ(fake_->made_on_, "TransportThread");
  EXPECT_EQ(request->mutable_state()->http_code(), 201);
  ASSERT_NE(request->response()->FindHeader("X-Answer"), nullptr);
  std::string body;
  ASSERT_TRUE(request->response()->GetBodyString(&body).ok());
  EXPECT_EQ(body, "made");
  ASSERT_EQ(fake_->sent().size(), 1u);
  const zarnokapis_client::SentRequest& sent = fake_->sent()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://api.example/items");
  EXPECT_EQ(sent.body, "abc");
  EXPECT_EQ(sent.headers.at("X-Asked"), "yes");
  // Headers the request processor adds before the attempt travel too.
  EXPECT_EQ(sent.headers.at("Content-Length"), "3");
  EXPECT_EQ(sent.headers.at("Host"), "api.example");
  EXPECT_EQ(sent.headers.count("User-Agent"), 1u);
}

TEST_F(CrossThreadDecoratorTest, AsyncCompletionRunsOnTheTaskExecutorWithTheAnswer) {
  fake_->AddAnswer(FakeAnswer{200, {{"X-Answer", "2"}}, "hello", absl::OkStatus()});
  std::unique_ptr<HttpRequest> request(decorator_->NewHttpRequest("GET"));
  request->set_url("https://api.example/a");

  std::string callback_thread;
  ASSERT_TRUE(RunAsync(request.get(), &callback_thread).ok());

  // The test thread drives the task executor; the attempt itself ran on the transport thread.
  EXPECT_EQ(callback_thread, GetCurrentThreadName());
  EXPECT_EQ(fake_->made_on_, "TransportThread");
  EXPECT_EQ(request->mutable_state()->http_code(), 200);
  ASSERT_NE(request->response()->FindHeader("X-Answer"), nullptr);
  EXPECT_EQ(*request->response()->FindHeader("X-Answer"), "2");
  std::string body;
  ASSERT_TRUE(request->response()->GetBodyString(&body).ok());
  EXPECT_EQ(body, "hello");
}

// Records the URL of every attempt it is told about.
class UrlScribe : public zarnokapis_client::HttpScribe {
 public:
  void AboutToSendRequest(const HttpRequest* request) override { urls.push_back(request->url()); }
  void ResponseReceived(const HttpRequest*) override {}
  void RequestFailed(const HttpRequest*, const absl::Status&) override {}
  std::vector<std::string> urls;
};

TEST(CrossThreadDecoratorScribeTest, AttemptsReachTheWrappedTransportsScribe) {
  UrlScribe scribe;
  auto fake = std::make_unique<zarnokapis_client::FakeHttpTransport>(
      zarnokapis_client::HttpTransportOptions());
  fake->set_scribe(&scribe);
  fake->AddAnswer(FakeAnswer{200, {}, "", absl::OkStatus()});
  Thread transport_thread("TransportThread", nullptr);
  CrossThreadTransportDecorator decorator(std::move(fake), transport_thread.GetTaskExecutor(),
                                          std::make_shared<ManualTaskExecutor>());
  std::unique_ptr<HttpRequest> request(decorator.NewHttpRequest("GET"));
  request->set_url("https://api.example/logged");

  ASSERT_TRUE(request->Execute().ok());

  EXPECT_EQ(scribe.urls, std::vector<std::string>{"https://api.example/logged"});
  decorator.Shutdown();
}

TEST_F(CrossThreadDecoratorTest, RequestsStartFromTheLibraryDefaultOptions) {
  std::unique_ptr<HttpRequest> request(decorator_->NewHttpRequest("GET"));
  EXPECT_EQ(request->options().timeout_ms, zarnokapis_client::HttpRequestOptions().timeout_ms);
}

// A redirect repeats the attempt: the body goes out again whole, and the Authorization that the
// processor strips for another host must not linger on the wrapped request.
TEST_F(CrossThreadDecoratorTest, RedirectRepeatResendsBodyAndDropsAuthorization) {
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    fake_->AddAnswer(FakeAnswer{307, {{"Location", "https://other.example/y"}}, "", {}});
    fake_->AddAnswer(FakeAnswer{200, {}, "done", absl::OkStatus()});
    const size_t before = fake_->sent().size();
    std::unique_ptr<HttpRequest> request = NewPost("https://api.example/x", "abc");
    request->AddHeader("Authorization", "Bearer secret-token");

    ASSERT_TRUE((async ? RunAsync(request.get()) : request->Execute()).ok());

    ASSERT_EQ(fake_->sent().size(), before + 2);
    const zarnokapis_client::SentRequest& first = fake_->sent()[before];
    const zarnokapis_client::SentRequest& second = fake_->sent()[before + 1];
    EXPECT_EQ(first.headers.count("Authorization"), 1u);
    EXPECT_EQ(second.url, "https://other.example/y");
    EXPECT_EQ(second.body, "abc");
    EXPECT_EQ(second.headers.count("Authorization"), 0u);
  }
}

TEST_F(CrossThreadDecoratorTest, AfterShutdownAttemptsEndCancelledAndStillCallBack) {
  decorator_->Shutdown();
  std::unique_ptr<HttpRequest> sync_request(decorator_->NewHttpRequest("GET"));
  std::unique_ptr<HttpRequest> async_request(decorator_->NewHttpRequest("GET"));
  sync_request->set_url("https://api.example/a");
  async_request->set_url("https://api.example/b");

  EXPECT_EQ(sync_request->Execute().code(), absl::StatusCode::kCancelled);
  EXPECT_EQ(RunAsync(async_request.get()).code(), absl::StatusCode::kCancelled);

  EXPECT_TRUE(PollUntil([&] { return fake_->shut_down_.load(); }));
  EXPECT_TRUE(fake_->sent().empty());
}

// A transport executor that runs nothing until the test drives it, so that calls stay queued.
class CrossThreadDecoratorQueuedTest : public CrossThreadDecoratorTest {
 protected:
  std::shared_ptr<TaskExecutor> TransportExecutor() override { return transport_executor_; }

  // Makes a request from another thread while this one runs the transport executor.
  std::unique_ptr<HttpRequest> NewGet(const std::string& url) {
    std::unique_ptr<HttpRequest> request;
    std::thread maker([&] { request.reset(decorator_->NewHttpRequest("GET")); });
    EXPECT_TRUE(PollUntil([&] { return transport_executor_->RunUntilIdle() > 0; }));
    maker.join();
    request->set_url(url);
    return request;
  }

  std::shared_ptr<ManualTaskExecutor> transport_executor_ = std::make_shared<ManualTaskExecutor>();
};

TEST_F(CrossThreadDecoratorQueuedTest, ShutdownReleasesCallsThatHaveNotStarted) {
  std::unique_ptr<HttpRequest> sync_request = NewGet("https://api.example/a");
  std::unique_ptr<HttpRequest> async_request = NewGet("https://api.example/b");
  absl::Status sync_status;
  std::thread caller([&] { sync_status = sync_request->Execute(); });
  auto async_calls = std::make_shared<std::atomic<int>>(0);
  async_request->ExecuteAsync([async_calls](HttpRequest*) { ++*async_calls; });
  ASSERT_TRUE(PollUntil([&] { return transport_executor_->pending_count() == 2; }));

  decorator_->Shutdown();
  caller.join();

  EXPECT_EQ(sync_status.code(), absl::StatusCode::kCancelled);
  ASSERT_TRUE(PollUntil([&] {
    task_executor_->RunUntilIdle();
    return *async_calls == 1;
  }));
  EXPECT_EQ(async_request->mutable_state()->status().code(), absl::StatusCode::kCancelled);
  // The abandoned calls never reach the wrapped transport; its shutdown does.
  transport_executor_->RunUntilIdle();
  EXPECT_TRUE(fake_->sent().empty());
  EXPECT_TRUE(fake_->shut_down_.load());
}

}  // namespace
}  // namespace ombrel

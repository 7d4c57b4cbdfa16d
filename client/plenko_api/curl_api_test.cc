// The curl client against the loopback HTTPS server: methods and bodies on the wire, answers and
// their order, status mapping, refused requests, cancellation, worker reuse and collection.

#include "client/plenko_api/curl_api.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "absl/strings/str_replace.h"

#include "client/base/log_capture_for_test.h"
#include "client/base/thread.h"
#include "client/plenko_api/curl_test_support_for_test.h"
#include "testing/https_server/raw_tls_server.h"

namespace ombrel {
namespace {

using plenko::ds::Status;

TEST_F(CurlClientTest, GetDeliversCodeHeadersAndBodyInOrder) {
  server_.Script("/file", testing::Respond(200, "contents", {{"X-Kind", "file"}}));
  std::unique_ptr<CurlApi> client = MakeFactory(TrustingOptions())->Create();
  EXPECT_TRUE(client->IsValid());

  std::shared_ptr<DelegateRecord> record = Run(client.get(), Get("/file?x=1"));

  EXPECT_EQ(record->status, plenko::ds::SUCCESS);
  EXPECT_EQ(record->codes, std::vector<int>{200});
  EXPECT_EQ(record->body, "contents");
  EXPECT_EQ(record->flushes, 1);
  EXPECT_NE(std::find(record->headers.begin(), record->headers.end(),
                      std::make_pair(std::string("X-Kind"), std::string("file"))),
            record->headers.end());
  ASSERT_EQ(server_.Requests().size(), 1u);
  const testing::RecordedRequest sent = server_.Requests()[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/file?x=1");
  EXPECT_EQ(sent.HeaderCount("Expect"), 0);
  PumpUntil([&] { return observer_.completed.size() == 1; });
  ASSERT_EQ(observer_.completed.size(), 1u);
  EXPECT_EQ(observer_.completed[0].response_code, 200);
}

struct BodyCase {
  const char* name;
  int method;
  bool async_body;
  int64_t content_length;  // -1: unknown
  const char* wire_method;
  bool chunked;
};

class CurlBodyTest : public CurlClientTest, public ::testing::WithParamInterface<BodyCase> {};

// PUT and PATCH announce their length as uploads must (never chunked beside a Content-Length);
// POST takes the post-field sizes; an unknown length goes chunked.
TEST_P(CurlBodyTest, BodyGoesOutWithItsLength) {
  const BodyCase& body_case = GetParam();
  server_.Script("/up", {});
  std::unique_ptr<CurlApi> client = MakeFactory(TrustingOptions())->Create();
  const std::string upload(100000, 'u');
  RequestContext context =
      Upload("/up", body_case.method, body_case.content_length, body_case.async_body);
  context.headers = {{"Content-Type", "application/octet-stream"}};
  auto record = std::make_shared<DelegateRecord>();
  RunWith(client.get(), context, record, std::make_unique<RecordingDelegate>(record, upload));

  EXPECT_EQ(record->status, plenko::ds::SUCCESS);
  ASSERT_EQ(server_.Requests().size(), 1u);
  const testing::RecordedRequest sent = server_.Requests()[0];
  EXPECT_EQ(sent.method, body_case.wire_method);
  EXPECT_EQ(sent.body, upload);
  EXPECT_EQ(sent.HeaderCount("Transfer-Encoding"), body_case.chunked ? 1 : 0);
  EXPECT_EQ(sent.HeaderCount("Content-Length"), body_case.chunked ? 0 : 1);
  EXPECT_EQ(sent.HeaderCount("Expect"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, CurlBodyTest,
    ::testing::Values(BodyCase{"PutSized", kPut, false, 100000, "PUT", false},
                      BodyCase{"PatchSizedAsync", kPatch, true, 100000, "PATCH", false},
                      BodyCase{"PostSized", kPost, false, 100000, "POST", false},
                      BodyCase{"PostUnsized", kPost, true, -1, "POST", true},
                      BodyCase{"PutUnsized", kPut, false, -1, "PUT", true}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// Records the threads its answers come on and its own destruction, which the client's removal of
// the finished job causes on the delegate executor.
class ThreadRecordingDelegate : public RecordingDelegate {
 public:
  ThreadRecordingDelegate(std::shared_ptr<DelegateRecord> record, std::string upload,
                          std::set<std::thread::id>* threads, bool* destroyed)
      : RecordingDelegate(std::move(record), std::move(upload)),
        threads_(threads),
        destroyed_(destroyed) {}
  ~ThreadRecordingDelegate() override { *destroyed_ = true; }

  int64_t OnRequestDataRequested(char* buffer, size_t capacity) override {
    threads_->insert(std::this_thread::get_id());
    return RecordingDelegate::OnRequestDataRequested(buffer, capacity);
  }
  void OnResponseCodeReceived(int code) override {
    threads_->insert(std::this_thread::get_id());
    RecordingDelegate::OnResponseCodeReceived(code);
  }
  void OnResponseDataChunkReceived(ChunkedBuffer chunk) override {
    threads_->insert(std::this_thread::get_id());
    RecordingDelegate::OnResponseDataChunkReceived(std::move(chunk));
  }
  void OnResponseComplete(plenko::ds::Status status) override {
    threads_->insert(std::this_thread::get_id());
    RecordingDelegate::OnResponseComplete(status);
  }

 private:
  std::set<std::thread::id>* const threads_;
  bool* const destroyed_;
};

// A caller that allows it has its delegate answered on the worker thread, the whole answer in
// order, a synchronous body included; otherwise every answer comes on the delegate executor. Either
// way the job is removed on the delegate executor once the answer is complete.
TEST_F(CurlClientTest, DelegateIsAnsweredOnTheWorkerThreadOnlyWhenTheCallerAllowsIt) {
  server_.Script("/file", testing::Respond(200, "contents"));
  server_.Script("/up", {});
  std::unique_ptr<CurlApi> client = MakeFactory(TrustingOptions())->Create();
  for (const bool on_worker : {false, true}) {
    for (const bool upload : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "on worker " << on_worker << ", upload " << upload);
      RequestContext context = upload ? Upload("/up", kPut, 5, false) : Get("/file");
      context.answer_on_worker_thread = on_worker;
      auto record = std::make_shared<DelegateRecord>();
      std::set<std::thread::id> threads;
      bool destroyed = false;
      client->Execute(context, std::make_unique<ThreadRecordingDelegate>(
                                   record, upload ? "bytes" : "", &threads, &destroyed));
      ASSERT_TRUE(PumpUntil([&] { return destroyed; }));

      EXPECT_EQ(record->status, plenko::ds::SUCCESS);
      EXPECT_EQ(record->completions, 1);
      EXPECT_EQ(record->flushes, 1);
      EXPECT_EQ(record->body, upload ? "" : "contents");
      ASSERT_EQ(threads.size(), 1u);
      EXPECT_EQ(*threads.begin() == std::this_thread::get_id(), !on_worker);
    }
  }
  EXPECT_EQ(server_.Requests().back().body, "bytes");
}

TEST_F(CurlClientTest, HeadAndDeleteUseTheirMethods) {
  server_.Script("/item", testing::Respond(204));
  std::unique_ptr<CurlApi> client = MakeFactory(TrustingOptions())->Create();
  for (int method : {kHead, kDelete}) {
    RequestContext context = Get("/item");
    context.method = method;
    EXPECT_EQ(Run(client.get(), context)->status, plenko::ds::SUCCESS);
  }
  ASSERT_EQ(server_.Requests().size(), 2u);
  EXPECT_EQ(server_.Requests()[1].method, "DELETE");
}

struct RefusedCase {
  const char* name;
  int method;
  const char* url;  // "%s" stands for the server's port
  Status status;
};

class CurlRefusedTest : public CurlClientTest, public ::testing::WithParamInterface<RefusedCase> {};

// Requests that must not be transferred end with a clear status and reach no server.
TEST_P(CurlRefusedTest, EndsWithoutTransfer) {
  const RefusedCase& refused = GetParam();
  server_.Script("/secret", testing::Respond(200, "secret"));
  std::unique_ptr<CurlApi> client = MakeFactory(TrustingOptions())->Create();
  RequestContext context;
  context.method = refused.method;
  context.url = absl::StrReplaceAll(refused.url, {{"%s", std::to_string(server_.port())}});

  std::shared_ptr<DelegateRecord> record = Run(client.get(), context);

  EXPECT_EQ(record->status, refused.status);
  EXPECT_EQ(record->completions, 1);
  EXPECT_TRUE(record->body.empty());
  EXPECT_TRUE(server_.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CurlRefusedTest,
    ::testing::Values(
        RefusedCase{"UnknownMethod", 9, "https://127.0.0.1:%s/secret", plenko::ds::INVALID_ARGUMENT},
        RefusedCase{"PlainHttp", kGet, "http://127.0.0.1:%s/secret", plenko::ds::NETWORK_TRANSPORT_ERROR},
        RefusedCase{"LocalFile", kGet, "file:///etc/hostname", plenko::ds::NETWORK_TRANSPORT_ERROR},
        RefusedCase{"MalformedUrl", kGet, "https://[::1/secret", plenko::ds::INVALID_ARGUMENT},
        RefusedCase{"ClosedPort", kGet, "https://127.0.0.1:1/secret",
                    plenko::ds::UNAVAILABLE_WHILE_OFFLINE}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(CurlClientTest, VerificationNeedsTrustedRootsUnlessExplicitlyOff) {
  server_.Script("/a", testing::Respond(200, "a"));
  std::shared_ptr<LogCapture> log = LogCapture::Install();

  PlenkoApiOptions no_roots;
  std::unique_ptr<CurlApi> refusing = MakeFactory(no_roots)->Create();
  EXPECT_EQ(Run(refusing.get(), Get("/a"))->status, plenko::ds::NETWORK_TRANSPORT_ERROR);
  EXPECT_EQ(log->Count("Transport options have no caccerts_path."), 1);

  PlenkoApiOptions other_roots;
  TempDirForTest other_dir;
  other_roots.set_cacerts_path(testing::MakeTestCertificate(other_dir.path()).certificate_path);
  std::unique_ptr<CurlApi> untrusting = MakeFactory(other_roots)->Create();
  EXPECT_EQ(Run(untrusting.get(), Get("/a"))->status, plenko::ds::NETWORK_TRANSPORT_ERROR);

  PlenkoApiOptions unsafe;
  unsafe.set_unsafe_network(true);
  std::unique_ptr<CurlHttpClientFactory> unsafe_factory = MakeFactory(unsafe);
  std::unique_ptr<CurlApi> first = unsafe_factory->Create();
  std::unique_ptr<CurlApi> second = unsafe_factory->Create();
  EXPECT_EQ(log->Count("WARNING: SSL verification disabled."), 2);
  std::shared_ptr<DelegateRecord> record = Run(first.get(), Get("/a"));
  EXPECT_EQ(record->status, plenko::ds::SUCCESS);
  EXPECT_EQ(record->body, "a");
}

TEST_F(CurlClientTest, HostNamesAreResolvedByTheWorkersResolver) {
  server_.Script("/a", testing::Respond(200, "a"));
  std::unique_ptr<CurlHttpClientFactory> factory = MakeFactory(TrustingOptions());
  std::atomic<int> lookups{0};
  factory->set_lookup_for_testing([&](const char* host, const char* service, const addrinfo* hints,
                                      addrinfo** result) {
    ++lookups;
    if (std::string(host) != "localhost") return EAI_NONAME;
    return LookUpLoopback(service, hints, result);
  });
  std::unique_ptr<CurlApi> client = factory->Create();
  RequestContext local;
  local.url = "https://localhost:" + std::to_string(server_.port()) + "/a";

  EXPECT_EQ(Run(client.get(), local)->status, plenko::ds::SUCCESS);
  EXPECT_EQ(Run(client.get(), local)->status, plenko::ds::SUCCESS);
  EXPECT_EQ(lookups.load(), 1);  // the second request found the answer still handed to libcurl

  RequestContext unknown;
  unknown.url = "https://nowhere.invalid:" + std::to_string(server_.port()) + "/a";
  EXPECT_EQ(Run(client.get(), unknown)->status, plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
  EXPECT_EQ(lookups.load(), 2);
  EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(CurlClientTest, ResponseCodeOfAJobNeverLeaksIntoTheNext) {
  server_.Script("/a", testing::Respond(200, "a"));
  std::unique_ptr<CurlApi> client = MakeFactory(TrustingOptions())->Create();
  EXPECT_EQ(Run(client.get(), Get("/a"))->status, plenko::ds::SUCCESS);
  RequestContext refused;
  refused.url = "https://127.0.0.1:1/a";
  EXPECT_EQ(Run(client.get(), refused)->status, plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
  ASSERT_TRUE(PumpUntil([&] { return observer_.completed.size() == 2; }));
  EXPECT_EQ(observer_.completed[0].response_code, 200);
  EXPECT_EQ(observer_.completed[1].response_code, 0);
}

TEST_F(CurlClientTest, BrokenAnswersEndWithAnErrorNotAPartialSuccess) {
  testing::RawTlsServer raw({server_.certificate_path(), dir_.Join("key.pem")});
  std::unique_ptr<CurlApi> client = MakeFactory(TrustingOptions())->Create();
  RequestContext context;
  context.url = raw.Url("/x");
  for (const char* answer : {"HTTP/1.1 2", "HTTP/", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}) {
    raw.SetResponse(answer);
    std::shared_ptr<DelegateRecord> record = Run(client.get(), context);
    EXPECT_EQ(record->status, plenko::ds::NETWORK_TRANSPORT_ERROR) << answer;
  }

  testing::ScriptedResponse dropped;
  dropped.generated_body_size = 100000;
  dropped.close_after_bytes = 5000;
  server_.Script("/drop", dropped);
  EXPECT_EQ(Run(client.get(), Get("/drop"))->status, plenko::ds::NETWORK_TRANSPORT_ERROR);
}

TEST_F(CurlClientTest, CancelledDownloadEndsCancelled) {
  testing::ScriptedResponse large;
  large.generated_body_size = 4 << 20;
  server_.Script("/large", large);
  std::unique_ptr<CurlApi> client = MakeFactory(TrustingOptions())->Create();
  auto record = std::make_shared<DelegateRecord>();
  auto delegate = std::make_unique<RecordingDelegate>(record);
  delegate->cancel_on_data = true;
  RunWith(client.get(), Get("/large"), record, std::move(delegate));
  EXPECT_EQ(record->status, plenko::ds::CANCELLED);
  EXPECT_LT(record->body.size(), static_cast<size_t>(4 << 20));
}

TEST_F(CurlClientTest, FailingBodySupplierAbortsTheUpload) {
  server_.Script("/up", {});
  std::unique_ptr<CurlApi> client = MakeFactory(TrustingOptions())->Create();
  RequestContext context = Upload("/up", kPost, 10, /*async=*/false);
  auto record = std::make_shared<DelegateRecord>();
  auto delegate = std::make_unique<RecordingDelegate>(record, "0123456789");
  delegate->fail_upload = true;
  RunWith(client.get(), context, record, std::move(delegate));
  EXPECT_EQ(record->status, plenko::ds::NETWORK_TRANSPORT_ERROR);
}

TEST_F(CurlClientTest, ThrottlerIsChargedOnlyWhileEnabled) {
  server_.Script("/a", testing::Respond(200, std::string(5000, 'a')));
  std::unique_ptr<CurlApi> client = MakeFactory(TrustingOptions())->Create();
  Run(client.get(), Get("/a"));
  EXPECT_EQ(throttler_.download_limiter.charged.load(), 0);
  throttler_.enabled_flag = true;
  RequestContext upload = Upload("/a", kPut, 3, /*async=*/false);
  auto record = std::make_shared<DelegateRecord>();
  RunWith(client.get(), upload, record, std::make_unique<RecordingDelegate>(record, "abc"));
  EXPECT_EQ(throttler_.download_limiter.charged.load(), 5000);
  EXPECT_EQ(throttler_.upload_limiter.charged.load(), 3);
}

// A transfer whose data stops moving is aborted after 5 s with the check on; one that gets no
// answer for 3 s is aborted only while the delegate reports the system offline.
TEST_F(CurlClientTest, StalledTransfersAreAbortedByTheProgressCheck) {
  std::shared_ptr<LogCapture> log = LogCapture::Install();
  testing::ScriptedResponse stalling;
  stalling.generated_body_size = 100000;
  stalling.stall_after_bytes = 1000;
  server_.Script("/stall", stalling);
  testing::ScriptedResponse silent;
  silent.stall_before_answer = true;
  server_.Script("/silent", silent);
  std::unique_ptr<CurlApi> client = MakeFactory(TrustingOptions())->Create();

  auto stall_record = std::make_shared<DelegateRecord>();
  RequestContext stall = Get("/stall");
  stall.progress_timeout = true;
  client->Execute(stall, std::make_unique<RecordingDelegate>(stall_record));
  ASSERT_TRUE(PumpUntil([&] { return stall_record->body.size() >= 1000; }));
  ASSERT_TRUE(PumpUntil([&] {
    clock_.Advance(absl::Seconds(1));
    return stall_record->completions > 0;
  }));
  EXPECT_EQ(stall_record->status, plenko::ds::NETWORK_TRANSPORT_ERROR);
  EXPECT_EQ(log->Count("Transfer progress timeout."), 1);

  auto silent_record = std::make_shared<DelegateRecord>();
  auto offline = std::make_unique<RecordingDelegate>(silent_record);
  RecordingDelegate* offline_delegate = offline.get();
  RequestContext waiting = Get("/silent");
  waiting.progress_timeout = true;
  client->Execute(waiting, std::move(offline));
  ASSERT_TRUE(PumpUntil([&] {
    clock_.Advance(absl::Seconds(1));
    return silent_record->online_questions >= 2;
  }));
  EXPECT_EQ(silent_record->completions, 0);  // online: it waits on
  offline_delegate->online = false;
  ASSERT_TRUE(PumpUntil([&] {
    clock_.Advance(absl::Seconds(1));
    return silent_record->completions > 0;
  }));
  EXPECT_EQ(silent_record->status, plenko::ds::NETWORK_TRANSPORT_ERROR);
  EXPECT_EQ(log->Count("No progress made for 3 seconds & we appear offline."), 1);
}

TEST_F(CurlClientTest, WorkersAreReusedAndCollectedWhenIdle) {
  server_.Script("/a", testing::Respond(200, "a"));
  testing::ScriptedResponse silent;
  silent.stall_before_answer = true;
  server_.Script("/silent", silent);
  const int threads_before = GetLiveThreadCount();
  std::unique_ptr<CurlApi> client = MakeFactory(TrustingOptions())->Create();
  Run(client.get(), Get("/a"));
  Run(client.get(), Get("/a"));
  EXPECT_EQ(GetLiveThreadCount(), threads_before + 1);

  // A request in flight makes the next one take a second worker.
  auto held = std::make_shared<DelegateRecord>();
  client->Execute(Get("/silent"), std::make_unique<RecordingDelegate>(held));
  Run(client.get(), Get("/a"));
  EXPECT_EQ(GetLiveThreadCount(), threads_before + 2);
  server_.ReleaseStalls();
  ASSERT_TRUE(PumpUntil([&] { return held->completions > 0; }));

  // Past the idle time-out (and the collection timer that follows it) both go.
  executor_.AdvanceTime(absl::Seconds(601));
  ASSERT_TRUE(PumpUntil([&] { return GetLiveThreadCount() == threads_before; }));
}

TEST_F(CurlClientTest, DestroyingTheClientWakesAWorkerWaitingForBodyData) {
  server_.Script("/up", {});
  std::unique_ptr<CurlApi> client = MakeFactory(TrustingOptions())->Create();
  RequestContext context = Upload("/up", kPost, 10, /*async=*/true);
  auto record = std::make_shared<DelegateRecord>();
  auto delegate = std::make_unique<RecordingDelegate>(record, "0123456789");
  RecordingDelegate* raw_delegate = delegate.get();
  delegate->hold_async_body = true;
  client->Execute(context, std::move(delegate));
  ASSERT_TRUE(PumpUntil([&] { return raw_delegate->held_callback != nullptr; }));
  std::function<void(size_t)> late_answer = raw_delegate->held_callback;

  client.reset();  // returns only once the worker has ended

  late_answer(10);  // harmless after the worker has gone
  executor_.RunUntilIdle();
  EXPECT_EQ(record->completions, 0);
}

}  // namespace
}  // namespace ombrel

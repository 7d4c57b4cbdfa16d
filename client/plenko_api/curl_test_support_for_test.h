// Doubles for the curl client's tests: a recording delegate whose record outlives it (the client
// destroys the delegate when the job completes), a throttler that counts what it is charged and a
// fixture that runs the client against the loopback HTTPS server, with the test thread as the
// delegate executor and a manual clock for the idle and stall rules.

#ifndef CLIENT_PLENKO_API_CURL_TEST_SUPPORT_FOR_TEST_H_
#define CLIENT_PLENKO_API_CURL_TEST_SUPPORT_FOR_TEST_H_

#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/base/manual_clock_for_test.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/plenko_api/curl_api.h"
#include "fs/core/bandwidth_throttler.h"
#include "testing/condition_wait_for_test.h"
#include "testing/https_server/loopback_https_server.h"

namespace ombrel {

// What a RecordingDelegate saw; read by the test on the delegate executor's thread.
struct DelegateRecord {
  std::vector<int> codes;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int flushes = 0;
  std::optional<plenko::ds::Status> status;
  int completions = 0;
  int online_questions = 0;
};

class RecordingDelegate : public HttpDelegate {
 public:
  // `upload` is the body handed out in pieces; a negative `fail_upload_after` count of pieces makes
  // the supplier fail after that many.
  explicit RecordingDelegate(std::shared_ptr<DelegateRecord> record, std::string upload = "")
      : record_(std::move(record)), upload_(std::move(upload)) {}

  int64_t OnRequestDataRequested(char* buffer, size_t capacity) override {
    if (fail_upload) return -1;
    const size_t n = std::min(capacity, upload_.size() - uploaded_);
    std::memcpy(buffer, upload_.data() + uploaded_, n);
    uploaded_ += n;
    return static_cast<int64_t>(n);
  }
  void OnRequestDataRequestedAsync(char* buffer, size_t capacity,
                                   std::function<void(size_t)> callback) override {
    if (hold_async_body) {
      held_callback = std::move(callback);
      return;
    }
    callback(static_cast<size_t>(OnRequestDataRequested(buffer, capacity)));
  }
  void OnResponseCodeReceived(int code) override { record_->codes.push_back(code); }
  void OnResponseHeaderReceived(const std::string& name, const std::string& value) override {
    record_->headers.emplace_back(name, value);
  }
  void OnResponseDataChunkReceived(ChunkedBuffer chunk) override {
    for (const Buffer& part : chunk) record_->body.append(part.AsStringView());
    if (cancel_on_data) Cancel();
  }
  void FlushReceivedDataChunksAsync(std::function<void()> callback) override {
    ++record_->flushes;
    callback();
  }
  void OnResponseComplete(plenko::ds::Status status) override {
    record_->status = status;
    ++record_->completions;
  }
  bool IsOnline() const override {
    ++record_->online_questions;
    return online;
  }

  bool fail_upload = false;
  bool cancel_on_data = false;
  bool hold_async_body = false;
  bool online = true;
  std::function<void(size_t)> held_callback;

 private:
  std::shared_ptr<DelegateRecord> record_;
  std::string upload_;
  size_t uploaded_ = 0;
};

class CountingLimiter : public ByteRateLimiter {
 public:
  void Consume(int64_t bytes, const std::shared_ptr<std::atomic<bool>>&) override { charged += bytes; }
  std::atomic<int64_t> charged{0};
};

class FakeBandwidthThrottler : public BandwidthThrottler {
 public:
  ByteRateLimiter& download() override { return download_limiter; }
  ByteRateLimiter& upload() override { return upload_limiter; }
  bool enabled() const override { return enabled_flag; }
  CountingLimiter download_limiter;
  CountingLimiter upload_limiter;
  std::atomic<bool> enabled_flag{false};
};

class RecordingObserver : public CurlRequestObserver {
 public:
  void WillStartRequest(int64_t, const RequestContext& context) override { started.push_back(context.url); }
  void DidCompleteRequest(int64_t, const ResponseInfo& info) override { completed.push_back(info); }
  std::vector<std::string> started;
  std::vector<ResponseInfo> completed;
};

// The loopback address as the answer of a name lookup for `service` with `hints`, for lookups
// that tests put in place of the system's.
inline int LookUpLoopback(const char* service, const addrinfo* hints, addrinfo** result) {
  addrinfo numeric = *hints;
  numeric.ai_flags = AI_NUMERICHOST;
  return getaddrinfo("127.0.0.1", service, &numeric, result);
}

class CurlClientTest : public ::testing::Test {
 protected:
  PlenkoApiOptions TrustingOptions() const {
    PlenkoApiOptions options;
    options.set_cacerts_path(server_.certificate_path());
    return options;
  }

  std::unique_ptr<CurlHttpClientFactory> MakeFactory(const PlenkoApiOptions& options) {
    return std::make_unique<CurlHttpClientFactory>(absl::Seconds(600), false, options, &executor_,
                                                   &throttler_, nullptr, &observer_, nullptr,
                                                   nullptr, &clock_);
  }

  // Runs the delegate executor's due tasks until `condition` holds (30 s at most).
  bool PumpUntil(const std::function<bool()>& condition) {
    return PollUntil([&] {
      executor_.RunUntilIdle();
      return condition();
    });
  }

  // Runs one request to completion and returns what the delegate saw.
  std::shared_ptr<DelegateRecord> Run(CurlApi* client, RequestContext context) {
    auto record = std::make_shared<DelegateRecord>();
    RunWith(client, std::move(context), record, std::make_unique<RecordingDelegate>(record));
    return record;
  }
  // The same with a delegate of the test's making over `record`.
  void RunWith(CurlApi* client, RequestContext context, const std::shared_ptr<DelegateRecord>& record,
               std::unique_ptr<RecordingDelegate> delegate) {
    client->Execute(std::move(context), std::move(delegate));
    EXPECT_TRUE(PumpUntil([&] { return record->completions > 0; }));
  }

  RequestContext Get(const std::string& path) const {
    RequestContext context;
    context.url = server_.Url(path);
    return context;
  }

  // A request to `path` with a body of `length` bytes from the delegate's synchronous or
  // asynchronous supplier.
  RequestContext Upload(const std::string& path, int method, int64_t length, bool async) const {
    RequestContext context = Get(path);
    context.method = method;
    context.has_body = !async;
    context.has_async_body = async;
    context.content_length = length;
    return context;
  }

  TempDirForTest dir_;
  testing::LoopbackHttpsServer server_{dir_.path()};
  ManualClock clock_;
  ManualTaskExecutor executor_{&clock_};
  FakeBandwidthThrottler throttler_;
  RecordingObserver observer_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_CURL_TEST_SUPPORT_FOR_TEST_H_

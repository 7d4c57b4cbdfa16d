// The curl client against a bare libcurl easy handle on the loopback HTTPS server, in one run:
// 1000 small GETs on a reused worker against a reused easy handle, and a 64 MiB GET delivered to a
// buffer. Compare the times of each pair (the client's share is thread hops and posted tasks).

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench/http_bench_support.h"
#include "client/base/blocking_queue.h"
#include "client/base/thread.h"
#include "client/plenko_api/curl_api.h"
#include "testing/https_server/loopback_https_server.h"

namespace ombrel {
namespace {

constexpr int kSmallGets = 1000;
constexpr int64_t kLargeBody = int64_t{64} << 20;

testing::LoopbackHttpsServer& Server() {
  static testing::LoopbackHttpsServer* server = [] {
    char pattern[] = "/tmp/curl_api_benchmark_XXXXXX";
    auto* made = new testing::LoopbackHttpsServer(mkdtemp(pattern));
    made->Script("/small", testing::Respond(200, "small answer"));
    testing::ScriptedResponse large;
    large.generated_body_size = kLargeBody;
    made->Script("/large", large);
    return made;
  }();
  return *server;
}

// Collects the body into a buffer; at the end runs `on_complete` with the status.
class BufferDelegate : public HttpDelegate {
 public:
  BufferDelegate(std::string* body, std::function<void(int)> on_complete)
      : body_(body), on_complete_(std::move(on_complete)) {}
  int64_t OnRequestDataRequested(char*, size_t) override { return 0; }
  void OnRequestDataRequestedAsync(char*, size_t, std::function<void(size_t)> callback) override {
    callback(0);
  }
  void OnResponseCodeReceived(int) override {}
  void OnResponseHeaderReceived(const std::string&, const std::string&) override {}
  void OnResponseDataChunkReceived(ChunkedBuffer chunk) override {
    for (const Buffer& part : chunk) body_->append(part.AsStringView());
  }
  void FlushReceivedDataChunksAsync(std::function<void()> callback) override { callback(); }
  void OnResponseComplete(plenko::ds::Status status) override { on_complete_(status); }
  bool IsOnline() const override { return true; }

 private:
  std::string* body_;
  std::function<void(int)> on_complete_;
};

// One client with its delegate thread; requests run one at a time, so one worker serves them all.
class ClientHarness {
 public:
  ClientHarness() {
    PlenkoApiOptions options;
    options.set_cacerts_path(Server().certificate_path());
    factory_ = std::make_unique<CurlHttpClientFactory>(absl::Seconds(600), false, options, executor_.get(),
                                                       &throttler_, nullptr, nullptr, nullptr, nullptr);
    RunOnDelegateThread([this] { client_ = factory_->Create(); });
  }
  ~ClientHarness() {
    RunOnDelegateThread([this] { client_.reset(); });
  }

  // Runs `count` GETs one after the other, each started on the delegate thread when the one
  // before has completed, as callers living there do; true when all succeeded. The delegates are
  // answered on the worker thread when `answer_on_worker_thread` allows it.
  bool GetSequentially(const std::string& url, int count, std::string* body,
                       bool answer_on_worker_thread = false) {
    BlockingQueue<bool> done;
    auto remaining = std::make_shared<int>(count);
    auto all_ok = std::make_shared<bool>(true);
    auto start_next = std::make_shared<std::function<void()>>();
    *start_next = [=, this, &done] {
      body->clear();
      RequestContext context;
      context.url = url;
      context.answer_on_worker_thread = answer_on_worker_thread;
      client_->Execute(context, std::make_unique<BufferDelegate>(body, [=, this, &done](int status) {
        *all_ok = *all_ok && status == plenko::ds::SUCCESS;
        if (--*remaining == 0) {
          done.Push(*all_ok);
          return;
        }
        executor_->PostTask(OMBREL_FROM_HERE, *start_next);
      }));
    };
    executor_->PostTask(OMBREL_FROM_HERE, *start_next);
    const bool ok = done.PopInternal(absl::InfiniteDuration());
    RunOnDelegateThread([start_next] { *start_next = nullptr; });
    return ok;
  }

 private:
  void RunOnDelegateThread(const std::function<void()>& work) { RunAndWait(executor_.get(), work); }

  Thread thread_{"delegate", nullptr};
  std::shared_ptr<TaskExecutor> executor_ = thread_.GetTaskExecutor();
  UnlimitedThrottler throttler_;
  std::unique_ptr<CurlHttpClientFactory> factory_;
  std::unique_ptr<CurlApi> client_;
};

// A reused bare easy handle set up as the client's workers are (HTTP/1.1, verification on).
class BareHandle {
 public:
  BareHandle() : easy_(curl_easy_init()) {
    curl_easy_setopt(easy_, CURLOPT_CAINFO, Server().certificate_path().c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &AppendToString);
  }
  ~BareHandle() { curl_easy_cleanup(easy_); }

  CURLcode Get(const std::string& url, std::string* body) {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, body);
    return curl_easy_perform(easy_);
  }

 private:
  CURL* easy_;
};

// The argument: 1 when the caller lets its delegate be answered on the worker thread.
void BM_CurlApiSmallGets(benchmark::State& state) {
  ClientHarness client;
  const std::string url = Server().Url("/small");
  const bool on_worker = state.range(0) != 0;
  std::string body;
  client.GetSequentially(url, 1, &body, on_worker);  // connects once
  for (auto _ : state) {
    if (!client.GetSequentially(url, kSmallGets, &body, on_worker)) {
      state.SkipWithError("request failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmallGets);
}
BENCHMARK(BM_CurlApiSmallGets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareEasySmallGets(benchmark::State& state) {
  BareHandle handle;
  const std::string url = Server().Url("/small");
  std::string body;
  handle.Get(url, &body);
  for (auto _ : state) {
    for (int i = 0; i < kSmallGets; ++i) {
      body.clear();
      if (handle.Get(url, &body) != CURLE_OK) state.SkipWithError("request failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmallGets);
}
BENCHMARK(BM_BareEasySmallGets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlApiLargeGet(benchmark::State& state) {
  ClientHarness client;
  const std::string url = Server().Url("/large");
  std::string body;
  body.reserve(kLargeBody);
  for (auto _ : state) {
    if (!client.GetSequentially(url, 1, &body) || static_cast<int64_t>(body.size()) != kLargeBody) {
      state.SkipWithError("request failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * kLargeBody);
}
BENCHMARK(BM_CurlApiLargeGet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareEasyLargeGet(benchmark::State& state) {
  BareHandle handle;
  const std::string url = Server().Url("/large");
  std::string body;
  body.reserve(kLargeBody);
  for (auto _ : state) {
    body.clear();
    if (handle.Get(url, &body) != CURLE_OK || static_cast<int64_t>(body.size()) != kLargeBody) {
      state.SkipWithError("request failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * kLargeBody);
}
BENCHMARK(BM_BareEasyLargeGet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ombrel

BENCHMARK_MAIN();

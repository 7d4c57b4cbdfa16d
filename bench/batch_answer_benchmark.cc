// A 10 MiB multipart batch answer of ten ranged downloads read by the direct-JSON store's batch
// task (streamed parts handed on as views of the received Buffers) against the plainest split of
// the same bytes: the copy into 16 KiB Buffers that receiving costs in both, and one memmem pass.
// Both count the delivered bytes so that neither is optimised away.
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/common/platform.h"
#include "client/plenko_api/plenko_util_no_combra/chunked_immutable_data.h"
#include "client/plenko_api/plenko_util_no_combra/http_request.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/fake_curl_api_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "fs/core/credential.h"

namespace ombrel::no_combra {
namespace {

constexpr int kParts = 10;
constexpr size_t kPartSize = 1 << 20;
constexpr size_t kBufferSize = 16 << 10;
constexpr char kBoundary[] = "batch_3f9c2a7d41e85b60a1c4d2e7f8091b3c";

std::string MakeAnswer() {
  std::mt19937 random(7);
  std::string answer;
  for (int i = 0; i < kParts; ++i) {
    absl::StrAppend(&answer, "--", kBoundary, "\r\nContent-Type: application/http\r\n",
                    "Content-ID: response-", i, "\r\n\r\nHTTP/1.1 206 Partial\r\n",
                    "Content-Range: bytes 0-", kPartSize - 1, "/", kPartSize, "\r\n",
                    "Content-Length: ", kPartSize, "\r\n\r\n");
    for (size_t k = 0; k < kPartSize; ++k) answer.push_back(static_cast<char>(random()));
    answer += "\r\n";
  }
  absl::StrAppend(&answer, "--", kBoundary, "--\r\n");
  return answer;
}

std::vector<size_t> BufferCuts(size_t size) {
  std::vector<size_t> cuts;
  for (size_t at = kBufferSize; at < size; at += kBufferSize) cuts.push_back(at);
  return cuts;
}

class CountingConsumer : public DataConsumer {
 public:
  explicit CountingConsumer(size_t* total) : total_(total) {}
  void OnContentLength(int64_t) override {}
  void AcceptData(uint64_t, std::unique_ptr<ChunkedImmutableData> data,
                  std::function<void(plenko::ds::Status)> done) override {
    data->ForEachChunk([this](const char*, size_t length) {
      *total_ += length;
      return plenko::ds::SUCCESS;
    });
    done(plenko::ds::SUCCESS);
  }

 private:
  size_t* total_;
};

class ClientFactory : public HttpClientFactory {
 public:
  std::unique_ptr<CurlApi> Create() override {
    auto client = std::make_unique<FakeCurlApi>();
    client_ = client.get();
    return client;
  }
  FakeCurlApi* client_ = nullptr;
};

void BM_BatchTaskAnswer(benchmark::State& state) {
  FakeCurlApi::Answer answer;
  answer.body = MakeAnswer();
  answer.headers = {{"Content-Type", absl::StrCat("multipart/mixed; boundary=", kBoundary)}};
  answer.cuts = BufferCuts(answer.body.size());
  PlenkoApiOptions api_options;
  api_options.set_backend_instance(CUSTOM);
  api_options.set_custom_plenko_api_host("https://api.test");
  api_options.set_custom_plenko_api_root_path("plenko/v2/");
  ClientFactory factory;
  PlenkoV2CloudStoreNoCombraImpl::Params params;
  params.options = &api_options;
  params.client_factory = &factory;
  auto store = std::make_shared<PlenkoV2CloudStoreNoCombraImpl>(std::move(params));
  auto executor = std::make_shared<ManualTaskExecutor>();
  Platform platform;
  options::InitializeOptions options;
  options.mutable_read_token_bucket_options()->set_min_qps(1);
  options.mutable_read_token_bucket_options()->set_max_qps(1e6);
  store->Initialize(options, {}, false, &platform, nullptr, nullptr, executor, nullptr,
                    [](plenko::ds::Status) {});
  size_t index = 0;
  for (auto _ : state) {
    size_t total = 0;
    store->BeginBatchForTesting();
    for (int i = 0; i < kParts; ++i) {
      auto request = std::make_unique<HttpRequest>("https://api.test/plenko/v2/files/f?alt=media", kGet);
      request->data_consumer() = std::make_unique<CountingConsumer>(&total);
      store->SendRequestForTesting(std::move(request), nullptr);
    }
    store->FlushBatchForTesting();
    executor->RunUntilIdle();
    if (factory.client_->exchanges().size() != index + 1) {
      state.SkipWithError("the batch was not sent");
      break;
    }
    factory.client_->Respond(index++, answer);
    if (total != kParts * kPartSize) {
      state.SkipWithError("parts were not delivered whole");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.body.size()));
  store->Shutdown();
}
BENCHMARK(BM_BatchTaskAnswer)->Unit(benchmark::kMillisecond);

void BM_CopyAndMemmem(benchmark::State& state) {
  const std::string answer = MakeAnswer();
  const std::string delimiter = absl::StrCat("\r\n--", kBoundary);
  for (auto _ : state) {
    ChunkedBuffer received;
    for (size_t at = 0; at < answer.size(); at += kBufferSize) {
      received.emplace_back();
      received.back().Append(answer.data() + at, std::min(kBufferSize, answer.size() - at));
    }
    size_t total = 0;
    const char* from = answer.data();
    const char* const end = answer.data() + answer.size();
    while (const void* found = memmem(from, static_cast<size_t>(end - from), delimiter.data(),
                                      delimiter.size())) {
      const char* at = static_cast<const char*>(found);
      total += static_cast<size_t>(at - from);
      from = at + delimiter.size();
    }
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(received);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_CopyAndMemmem)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ombrel::no_combra

BENCHMARK_MAIN();

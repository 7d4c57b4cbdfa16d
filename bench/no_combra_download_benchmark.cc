// A ranged 64 MiB content download through the direct-JSON store over loopback HTTPS (the fake
// service, the curl client, the store's pipeline and its range-clipping consumer) against a bare
// libcurl easy transfer of the same range, in one run. The store's share is its thread hops and
// the one copy per received chunk; compare the two times (the store should reach at least 0.8 of
// the bare transfer's speed).

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "absl/strings/str_cat.h"
#include "bench/http_bench_support.h"
#include "client/base/blocking_queue.h"
#include "client/base/thread.h"
#include "client/common/platform.h"
#include "client/plenko_api/curl_api.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "fs/core/credential.h"
#include "testing/fake_plenko_service/fake_plenko_service_for_test.h"

namespace ombrel {
namespace {

constexpr int64_t kFileSize = int64_t{64} << 20;
// A range that starts and ends inside the file, so that clipping is exercised at both ends.
constexpr int64_t kOffset = 4096;
constexpr int64_t kLength = kFileSize - 2 * kOffset;

struct Service {
  Service() {
    std::string content(static_cast<size_t>(kFileSize), '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    id = fake.SeedFile("big.bin", content, "root", "application/octet-stream");
  }
  testing::FakePlenkoServiceForTest fake;
  std::string id;
};

Service& TheService() {
  static Service* service = new Service();
  return *service;
}

// The store on its own thread, as the engine runs it.
class StoreHarness {
 public:
  StoreHarness() : options_(TheService().fake.Options()) {
    RunOnStoreThread([this] {
      factory_ = std::make_unique<CurlHttpClientFactory>(absl::Seconds(600), false, options_,
                                                         executor_.get(), &throttler_, nullptr,
                                                         nullptr, nullptr, nullptr);
      auto credential = std::make_shared<Credential>();
      credential->set_access_token(TheService().fake.service().access_token());
      store_ = std::dynamic_pointer_cast<PlenkoV2CloudStoreNoCombraImpl>(
          CreatePlenkoV2CloudStoreNoCombra(&options_, factory_.get(), credential, nullptr));
      store_->Initialize(options::InitializeOptions(), {}, false, &platform_, nullptr, nullptr,
                         executor_, nullptr, [](plenko::ds::Status) {});
    });
  }
  ~StoreHarness() {
    RunOnStoreThread([this] {
      store_->Shutdown();
      store_.reset();
    });
  }

  // Downloads the range; true when it succeeded with every byte.
  bool Download() {
    BlockingQueue<bool> done;
    auto received = std::make_shared<int64_t>(0);
    executor_->PostTask(OMBREL_FROM_HERE, [&, received] {
      store_->DownloadContent(
          TheService().id, "", kOffset, kLength, kFileSize, DownloadPriority::kOrdinary, nullptr,
          [received](Buffer buffer) {
            *received += static_cast<int64_t>(buffer.size());
            return plenko::ds::SUCCESS;
          },
          [&, received](plenko::ds::Status status) {
            done.Push(status == plenko::ds::SUCCESS && *received == kLength);
          });
    });
    return done.PopInternal(absl::InfiniteDuration());
  }

 private:
  void RunOnStoreThread(const std::function<void()>& work) { RunAndWait(executor_.get(), work); }

  PlenkoApiOptions options_;
  Thread thread_{"store", nullptr};
  std::shared_ptr<TaskExecutor> executor_ = thread_.GetTaskExecutor();
  UnlimitedThrottler throttler_;
  Platform platform_;
  std::unique_ptr<CurlHttpClientFactory> factory_;
  std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> store_;
};

size_t CountBytes(char*, size_t size, size_t count, void* total) {
  *static_cast<int64_t*>(total) += static_cast<int64_t>(size * count);
  return size * count;
}

void BM_StoreRangedDownload(benchmark::State& state) {
  StoreHarness store;
  for (auto _ : state) {
    if (!store.Download()) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(state.iterations() * kLength);
}
BENCHMARK(BM_StoreRangedDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareEasyRangedDownload(benchmark::State& state) {
  Service& service = TheService();
  CURL* easy = curl_easy_init();
  const std::string url =
      absl::StrCat(service.fake.Origin(), "/plenko/v2internal/files/", service.id, "?alt=media");
  const std::string range = absl::StrCat(kOffset, "-", kOffset + kLength - 1);
  const std::string authorization = "Authorization: " + service.fake.Authorization();
  curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, service.fake.service().certificate_path().c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CountBytes);
  int64_t total = 0;
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &total);
  for (auto _ : state) {
    total = 0;
    if (curl_easy_perform(easy) != CURLE_OK || total != kLength) {
      state.SkipWithError("bare transfer failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * kLength);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_BareEasyRangedDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ombrel

BENCHMARK_MAIN();

// A ranged 64 MiB download through the REST cloud store, over the HTTP stack the cloud-store factory
// builds on the curl client, from the fake service on loopback HTTPS, against the same ranged GET
// of the same URL with a bare libcurl easy handle, in one run. The store's share is its request
// frame, the token bucket, the thread hops of the curl client and the chunk writer; the target is
// at least 0.8 times the bare handle's throughput. Both sinks append the bytes to a reserved
// buffer.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "bench/http_bench_support.h"
#include "client/base/blocking_queue.h"
#include "client/base/buffer.h"
#include "client/base/thread.h"
#include "client/plenko_api/curl_api.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "fs/cloud/plenko_v2_cloud_store_factory.h"
#include "fs/core/fake_credential.h"
#include "testing/fake_plenko_service/fake_plenko_service.h"

namespace ombrel {
namespace {

constexpr int64_t kRangeLength = int64_t{64} << 20;
// The range starts inside the file, so that both sides really ask for a range.
constexpr int64_t kRangeOffset = int64_t{1} << 20;
constexpr int64_t kFileSize = kRangeOffset + kRangeLength + 4096;

// The fake service with one file of kFileSize bytes, for the whole run.
struct Service {
  testing::FakePlenkoService* fake;
  std::string file_id;
};

const Service& TheService() {
  static const Service service = [] {
    char pattern[] = "/tmp/rest_store_download_benchmark_XXXXXX";
    auto* fake = new testing::FakePlenkoService(mkdtemp(pattern));
    testing::FakeItem file;
    file.title = "large.bin";
    file.parents = {fake->root_id()};
    file.content.resize(kFileSize);
    for (int64_t i = 0; i < kFileSize; ++i) file.content[i] = static_cast<char>(i * 7);
    const std::string id = fake->PutItem(std::move(file));
    return Service{fake, id};
  }();
  return service;
}

PlenkoApiOptions ServiceOptions() {
  PlenkoApiOptions options;
  options.set_backend_instance(CUSTOM);
  std::string origin = TheService().fake->RootUrl();
  origin.pop_back();  // the trailing "/"
  options.set_custom_plenko_api_host(origin);
  options.set_custom_plenko_api_root_path("plenko/v2internal/");
  options.set_cacerts_path(TheService().fake->certificate_path());
  return options;
}

// The REST store as the product assembles it, on a thread of its own that is also the curl
// clients' delegate thread.
class StoreHarness {
 public:
  StoreHarness() {
    client_factory_ = std::make_unique<CurlHttpClientFactory>(
        absl::Seconds(600), false, api_options_, executor_.get(), &throttler_, nullptr, nullptr,
        nullptr, nullptr);
    RunOnStoreThread([this] {
      PlenkoV2CloudStoreFactory factory(
          [] { return true; }, &api_options_, client_factory_.get(), executor_.get(), nullptr,
          [](const PlenkoApiOptions*, HttpClientFactory*, std::shared_ptr<Credential>, Tracer*) {
            return std::shared_ptr<PlenkoV2CloudStoreNoCombra>();
          });
      store_ = std::dynamic_pointer_cast<PlenkoV2CloudStoreImpl>(factory.CreatePlenkoV2CloudStore(
          std::make_shared<FakeCredential>(TheService().fake->access_token()), nullptr, nullptr));
      store_->Initialize(options::InitializeOptions(), {}, false, nullptr, nullptr, nullptr,
                         executor_, nullptr, [](plenko::ds::Status) {});
    });
  }
  ~StoreHarness() {
    RunOnStoreThread([this] {
      store_->Shutdown();
      store_.reset();
    });
  }

  // Downloads the range into `body`; true when the store reports success.
  bool Download(std::string* body) {
    BlockingQueue<plenko::ds::Status> done;
    executor_->PostTask(OMBREL_FROM_HERE, [&] {
      store_->DownloadContent(
          TheService().file_id, "", kRangeOffset, kRangeLength, kFileSize,
          DownloadPriority::kOrdinary, nullptr,
          [body](Buffer data) {
            body->append(data.AsStringView());
            return plenko::ds::SUCCESS;
          },
          [&done](plenko::ds::Status status) { done.Push(status); });
    });
    return done.PopInternal(absl::InfiniteDuration()) == plenko::ds::SUCCESS;
  }

 private:
  void RunOnStoreThread(const std::function<void()>& work) { RunAndWait(executor_.get(), work); }

  const PlenkoApiOptions api_options_ = ServiceOptions();
  Thread thread_{"store", nullptr};
  std::shared_ptr<TaskExecutor> executor_ = thread_.GetTaskExecutor();
  UnlimitedThrottler throttler_;
  std::unique_ptr<CurlHttpClientFactory> client_factory_;
  std::shared_ptr<PlenkoV2CloudStoreImpl> store_;
};

// A reused bare easy handle asking for the same range with the same credential, HTTP/1.1 and
// verification on, as the client's workers do.
class BareHandle {
 public:
  BareHandle() : easy_(curl_easy_init()) {
    const Service& service = TheService();
    url_ = absl::StrCat(service.fake->RootUrl(), "plenko/v2internal/files/", service.file_id,
                        "?alt=media");
    range_ = absl::StrCat(kRangeOffset, "-", kRangeOffset + kRangeLength - 1);
    headers_ = curl_slist_append(
        nullptr, absl::StrCat("Authorization: Bearer ", service.fake->access_token()).c_str());
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_RANGE, range_.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_CAINFO, service.fake->certificate_path().c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &AppendToString);
  }
  ~BareHandle() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }

  bool Download(std::string* body) {
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, body);
    long code = 0;
    return curl_easy_perform(easy_) == CURLE_OK &&
           curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 206;
  }

 private:
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  std::string url_;
  std::string range_;
};

// Runs `download` once per iteration into a reserved buffer and checks the bytes received.
template <typename Downloader>
void RunRangedDownloads(benchmark::State& state, Downloader& downloader) {
  const std::string expected = TheService().fake->GetItem(TheService().file_id)->content.substr(
      kRangeOffset, kRangeLength);
  std::string body;
  body.reserve(kRangeLength);
  for (auto _ : state) {
    body.clear();
    if (!downloader.Download(&body) || body.size() != expected.size()) {
      state.SkipWithError("download failed");
      break;
    }
  }
  if (body != expected) state.SkipWithError("the bytes received are not the range asked for");
  state.SetBytesProcessed(state.iterations() * kRangeLength);
}

void BM_RestStoreRangedDownload(benchmark::State& state) {
  StoreHarness store;
  RunRangedDownloads(state, store);
}
BENCHMARK(BM_RestStoreRangedDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareEasyRangedDownload(benchmark::State& state) {
  BareHandle handle;
  RunRangedDownloads(state, handle);
}
BENCHMARK(BM_BareEasyRangedDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ombrel

BENCHMARK_MAIN();

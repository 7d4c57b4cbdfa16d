// The URL of a file listing with twelve parameters and a kilobyte-long field mask, written by the
// request class (template expansion, have-bits, per-value escaping), against appending the same
// URL from text escaped beforehand. The difference is what the request adds over copying the
// bytes: the parameter walk and the escaping of every value.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "apiclient/transport/fake_http_transport.h"
#include "client/plenko_api/v2/plenko_service.h"

namespace zarnok_plenko_api {
namespace {

// About a kilobyte of field names in the mask's syntax.
std::string FieldMask() {
  static constexpr const char* kFields[] = {
      "id",       "title",          "mimeType",    "modifiedDate", "createdDate",
      "fileSize", "md5Checksum",    "parents(id)", "labels",       "capabilities",
      "owners",   "headRevisionId", "version",     "shared",       "trashed"};
  std::string mask = "nextPageToken,items(";
  for (int round = 0; mask.size() < 1000; ++round) {
    for (const char* field : kFields) {
      if (mask.back() != '(') mask += ',';
      mask += field;
      if (round > 0) mask += std::to_string(round);
    }
  }
  return mask + ")";
}

void SetParameters(FilesResource_ListMethod* request, const std::string& mask) {
  request->set_corpora("default,allPlenkos");
  request->set_plenko_id("0ABCDEFGHIJKLMN");
  request->set_include_items_from_all_plenkos(true);
  request->set_max_results(1000);
  request->set_ms_since_last_attempt(1234);
  request->set_open_plenko(false);
  request->set_order_by("folder,title_natural");
  request->set_page_token("~!!~AI9FV7QabcdefghijklmnopqrstuvwxyzABCDEFGH");
  request->set_q("'0ABCDEF' in parents and trashed = false");
  request->set_reason("304");
  request->set_supports_all_plenkos(true);
  request->set_sync_type(2);
  request->set_fields(mask);
}

class UrlBench {
 public:
  UrlBench()
      : service_(std::make_unique<zarnokapis_client::FakeHttpTransport>(
            zarnokapis_client::HttpTransportOptions())),
        request_(service_.get_files().NewListRequest(nullptr)) {
    SetParameters(request_.get(), FieldMask());
  }
  FilesResource_ListMethod* request() const { return request_.get(); }

 private:
  PlenkoService service_;
  zarnokapis_client::CombraPtr<FilesResource_ListMethod> request_;
};

void BM_RequestWritesUrl(benchmark::State& state) {
  UrlBench bench;
  for (auto _ : state) {
    std::string url;
    benchmark::DoNotOptimize(bench.request()->ExpandUrl(bench.request()->url_template(), &url));
    benchmark::DoNotOptimize(url.data());
  }
}
BENCHMARK(BM_RequestWritesUrl);

// The baseline: the same URL appended from its pieces, escaped beforehand.
void BM_AppendPreEscapedUrl(benchmark::State& state) {
  UrlBench bench;
  std::string whole;
  (void)bench.request()->ExpandUrl(bench.request()->url_template(), &whole);
  const size_t query_at = whole.find('?');
  const std::string path = whole.substr(0, query_at);
  const std::string query = whole.substr(query_at);
  for (auto _ : state) {
    std::string url;
    url.append(path);
    url.append(query);
    benchmark::DoNotOptimize(url.data());
  }
}
BENCHMARK(BM_AppendPreEscapedUrl);

}  // namespace
}  // namespace zarnok_plenko_api

BENCHMARK_MAIN();

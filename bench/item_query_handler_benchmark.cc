// Paging 100k items through the item query handler against paging them from the cloud store
// alone, in the same run (compare the pair's times):
// - BM_FakeStorePaging: 100 pages of 1000 items asked of the scripted cloud store directly, each
//   with the store's own token;
// - BM_HandlerPaging: the same pages through the handler: a first local page that leaves the query
//   to the cloud, then every cloud page deduplicated against all earlier ids, stored through the
//   query page delegate, completed with derived fields and answered with a token that carries the
//   whole query state. Its counters report the handler's token bytes per page (the mean, and the
//   largest), which grow with the ids returned so far.
//
// Both stores answer inside the call, on the benchmark's thread.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/common/fake_local_data_source_for_test.h"
#include "client/common/item_query_handler.h"
#include "client/common/metrics_delegate.h"
#include "client/proto/options.pb.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"

namespace ombrel {
namespace {

constexpr int kPages = 100;
constexpr int kPageSize = 1000;

// The cloud's pages, each naming the next by its index as the token.
std::vector<plenko::ds::ItemQueryResponse> MakeCloudPages() {
  std::vector<plenko::ds::ItemQueryResponse> pages(kPages);
  for (int p = 0; p < kPages; ++p) {
    pages[p].set_status(plenko::ds::SUCCESS);
    for (int i = 0; i < kPageSize; ++i) {
      plenko::ds::Item* item = pages[p].add_item();
      item->set_id("0B-item-" + std::to_string(p * kPageSize + i));
      item->set_title("Title " + std::to_string(i));
      item->set_mime_type("application/pdf");
    }
    pages[p].set_has_more_data(p + 1 < kPages);
    if (p + 1 < kPages) pages[p].set_continuation_token(std::to_string(p + 1));
  }
  return pages;
}

void ScriptCloud(FakeCloudDataSource* cloud,
                 const std::vector<plenko::ds::ItemQueryResponse>* pages) {
  cloud->paged_query.SetDefault([pages](const plenko::ds::ItemQueryWithOptions& query) {
    const int index =
        query.continuation_token().empty() ? 0 : std::stoi(query.continuation_token());
    return std::make_unique<plenko::ds::ItemQueryResponse>((*pages)[index]);
  });
}

// Hands the items back as stored.
class PassThroughDelegate : public QueryPageDelegate {
 public:
  void NotifyQueriedItemsFromCloud(std::unique_ptr<plenko::ds::ItemQueryRequest>, bool, int32_t,
                                   int32_t, ItemList items, NotifiedCallback callback) override {
    callback(plenko::ds::SUCCESS, std::move(items));
  }
};

void BM_FakeStorePaging(benchmark::State& state) {
  const std::vector<plenko::ds::ItemQueryResponse> pages = MakeCloudPages();
  FakeCloudDataSource cloud;
  ScriptCloud(&cloud, &pages);
  int64_t items = 0;
  for (auto _ : state) {
    plenko::ds::ItemQueryWithOptions query;
    query.mutable_options()->set_page_size(kPageSize);
    bool more = true;
    while (more) {
      std::unique_ptr<plenko::ds::ItemQueryResponse> page;
      cloud.PagedQuery(query, [&page](std::unique_ptr<plenko::ds::ItemQueryResponse> answer) {
        page = std::move(answer);
      });
      items += page->item_size();
      more = page->has_more_data();
      query.Clear();
      query.set_continuation_token(page->continuation_token());
    }
    cloud.paged_query.ClearRequests();
  }
  state.counters["items"] = benchmark::Counter(static_cast<double>(items));
}
BENCHMARK(BM_FakeStorePaging)->Unit(benchmark::kMillisecond);

void BM_HandlerPaging(benchmark::State& state) {
  const std::vector<plenko::ds::ItemQueryResponse> pages = MakeCloudPages();
  FakeCloudDataSource cloud;
  ScriptCloud(&cloud, &pages);
  FakeLocalDataSource local;
  local.default_page = [](const LocalQueryOptions&, const plenko::ds::ItemQueryWithOptions&) {
    auto page = std::make_unique<plenko::ds::ItemQueryResponse>();
    page->set_status(plenko::ds::PARTIAL_RESULTS);
    page->set_has_more_data(false);
    return page;
  };
  auto delegate = std::make_shared<PassThroughDelegate>();
  MetricsDelegate metrics;
  // No shortcut targets are asked for, so the library executor is never used.
  auto handler = ItemQueryHandler::Create(options::InitializeOptions(), delegate, &local, &cloud,
                                          /*library_executor=*/nullptr, &metrics);
  int64_t answered_pages = 0;
  int64_t token_bytes = 0;
  int64_t largest_token_bytes = 0;
  for (auto _ : state) {
    plenko::ds::ItemQueryWithOptions query;
    query.mutable_request()->add_parent()->set_value("0B-folder");
    query.mutable_options()->set_page_size(kPageSize);
    bool more = true;
    while (more) {
      std::unique_ptr<plenko::ds::ItemQueryResponse> page;
      handler->PagedQuery(query, [&page](std::unique_ptr<plenko::ds::ItemQueryResponse> answer) {
        page = std::move(answer);
      });
      more = page->has_more_data();
      ++answered_pages;
      const auto bytes = static_cast<int64_t>(page->continuation_token().size());
      token_bytes += bytes;
      largest_token_bytes = std::max(largest_token_bytes, bytes);
      query.Clear();
      query.set_continuation_token(page->continuation_token());
    }
    cloud.paged_query.ClearRequests();
    local.page_requests.clear();
  }
  state.counters["token_bytes_per_page"] =
      benchmark::Counter(static_cast<double>(token_bytes) / static_cast<double>(answered_pages));
  state.counters["largest_token_bytes"] =
      benchmark::Counter(static_cast<double>(largest_token_bytes));
}
BENCHMARK(BM_HandlerPaging)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ombrel

BENCHMARK_MAIN();

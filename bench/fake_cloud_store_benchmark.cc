// The in-memory cloud store's paged query over 10k items with a title filter, against a plain scan
// of a map of the same items that copies the matching ones. The store's cost above the scan is the
// query matcher, the pages it keeps for continuation and the copy of the answered page.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "client/common/fake_cloud_store/fake_cloud_store.h"

namespace {

constexpr int kItems = 10000;

// Every tenth title holds the searched word.
std::string BenchTitle(int i) {
  return i % 10 == 0 ? absl::StrCat("quarterly report ", i) : absl::StrCat("holiday photo ", i);
}

plenko::ds::Item BenchItem(int i) {
  plenko::ds::Item item;
  item.set_id(absl::StrCat("item-", i));
  item.set_title(BenchTitle(i));
  item.set_mime_type("text/plain");
  item.add_parent("rootId");
  return item;
}

void BM_FakeCloudStorePagedQueryByTitle(benchmark::State& state) {
  auto store = std::make_shared<ombrel::FakeCloudStore>();
  store->AddRootItem();
  for (int i = 0; i < kItems; ++i) store->StoreItem(BenchItem(i));
  plenko::ds::ItemQueryWithOptions query;
  plenko::ds::TitleSpec* title = query.mutable_request()->add_title();
  title->set_operator_(plenko::ds::TitleSpec::CONTAINS);
  title->set_value("report");
  int64_t found = 0;
  for (auto _ : state) {
    store->PagedQuery(query, [&found](std::unique_ptr<plenko::ds::ItemQueryResponse> page) {
      found = page->item_size();
      benchmark::DoNotOptimize(page);
    });
  }
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_FakeCloudStorePagedQueryByTitle)->Unit(benchmark::kMicrosecond);

void BM_PlainMapScanByTitle(benchmark::State& state) {
  std::map<std::string, plenko::ds::Item> items;
  for (int i = 0; i < kItems; ++i) {
    plenko::ds::Item item = BenchItem(i);
    items.emplace(item.id(), std::move(item));
  }
  int64_t found = 0;
  for (auto _ : state) {
    std::vector<plenko::ds::Item> matches;
    for (const auto& [id, item] : items) {
      if (item.title().find("report") != std::string::npos) matches.push_back(item);
    }
    found = static_cast<int64_t>(matches.size());
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_PlainMapScanByTitle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

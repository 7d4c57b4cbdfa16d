// Cloud changes merged into the local store, beside storing the same items directly, in one run:
//  - BM_DirectPersist: 10k file items stored by the sync-side store in one transaction;
//  - BM_MergeTask: the same 10k files listed as cloud changes and applied by one merge task, which
//    gives them stable ids, merges them (in bulk, as nothing is queued locally), records the change
//    id and announces the changes, in its transactions.
// The ratio of the two is the merge's cost over a bare write of its items.
//
// Both run on one thread over a manual executor with a real item store on a temporary file.

#include <memory>

#include "bench/merge_task_bench.h"
#include "benchmark/benchmark.h"

namespace ombrel {
namespace sync {
namespace {

constexpr int kChanges = 10000;

void DirectPersist(SyncStoreBench* bench) { PersistListedFiles(bench, kChanges); }

void MergeTask(SyncStoreBench* bench) {
  MergeContext input;
  for (int i = 0; i < kChanges; ++i) {
    input.item_changes.push_back(std::make_unique<plenko::ds::ItemChange>(ListedChange(i)));
  }
  input.largest_my_plenko_change_id = kChanges;
  BenchCheck(RunMergeTask(bench, std::move(input)) == plenko::ds::SUCCESS);
}

void BM_DirectPersist(benchmark::State& state) { RunOnFreshStores(state, kChanges, DirectPersist); }
BENCHMARK(BM_DirectPersist)->Unit(benchmark::kMillisecond);

void BM_MergeTask(benchmark::State& state) { RunOnFreshStores(state, kChanges, MergeTask); }
BENCHMARK(BM_MergeTask)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sync
}  // namespace ombrel

BENCHMARK_MAIN();

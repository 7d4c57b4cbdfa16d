// Cloud changes fetched and merged, beside storing the same items directly, in one run:
//  - BM_DirectPersist: 100k file items stored by the sync-side store in one transaction;
//  - BM_FetchTask: one poll by the change-fetch task, whose change log (from the fake cloud,
//    through the sync-side cloud store) lists the same 100k files; the task checks and gathers the
//    changes and hands them to a merge task, as the engine does, which stores them.
// The ratio of the two is the cost of fetching and merging changes over a bare write of their
// items.
//
// Both run on one thread over a manual executor with a real item store on a temporary file.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/merge_task_bench.h"
#include "bench/sync_cloud_bench.h"
#include "bench/sync_store_bench.h"
#include "benchmark/benchmark.h"
#include "client/common/token_bucket.h"
#include "client/sync/fetch_task.h"
#include "client/sync/local_store.h"
#include "client/sync/sync_engine_task_factory.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"

namespace ombrel {
namespace sync {
namespace {

constexpr int kChanges = 100000;
// The store's change id before the poll; the change log lists the changes after it.
constexpr int64_t kLocalChangeId = 1;

// Runs the fetched changes through a merge task, as the engine does.
class MergingDelegate : public FetchTaskDelegate {
 public:
  explicit MergingDelegate(SyncStoreBench* bench) : bench_(bench) {}

  void MergeFetchedChanges(MergeContext context,
                           std::function<void(plenko::ds::Status)> callback) override {
    merge_ = CreateBenchMergeTask(bench_, &delegates_, std::move(context));
    merge_->Run([callback = std::move(callback)](SyncEngineTask::Result result) {
      callback(result.status);
    });
  }

 private:
  SyncStoreBench* const bench_;
  MergeDelegates delegates_;
  std::unique_ptr<SyncEngineTask> merge_;
};

// A poll's surroundings: the service's change log of every listed file behind the sync-side cloud
// store, a store that has synced before, and the delegates.
struct FetchRig {
  FetchRig(SyncStoreBench* bench, const options::InitializeOptions& fetch_options)
      : options(fetch_options),
        cloud(bench, options),
        token_bucket(TokenBucket::Create(&bench->executor(), options::TokenBucketOptions(),
                                         bench->executor().clock())),
        stopwatch(bench->executor().clock(),
                  bench->executor().clock()->SteadyNow() - std::chrono::hours(1)),
        merging(bench) {
    context = *bench->context();
    context.cloud_store = cloud.store();
    context.activity_delegate = &delegates.activity;
    context.metrics_delegate = &delegates.metrics;
    context.executor = &bench->executor();
    context.options = options;
  }

  const options::InitializeOptions options;
  SyncCloudBench cloud;
  std::unique_ptr<TokenBucket> token_bucket;
  FetchStopwatch stopwatch;
  MergingDelegate merging;
  MergeDelegates delegates;
  TaskContext context;
};

void StoreSyncState(SyncStoreBench* bench) {
  std::optional<plenko::ds::Status> root;
  std::optional<plenko::ds::Status> change_id;
  LocalStore* store = bench->context()->local_store;
  store->SetRootId("root-id", [&root](plenko::ds::Status status) { root = status; });
  store->SetLargestChangeId(kLocalChangeId,
                            [&change_id](plenko::ds::Status status) { change_id = status; });
  bench->executor().RunUntilIdle();
  BenchCheck(root == plenko::ds::SUCCESS && change_id == plenko::ds::SUCCESS);
}

// The service probes at the last change and then lists every change, once.
void ScriptChangeLog(FakeCloudDataSource* cloud) {
  plenko::ds::ListChangesResponse probe;
  probe.set_status(plenko::ds::SUCCESS);
  probe.set_largest_change_id(kLocalChangeId + kChanges);
  auto log = std::make_shared<plenko::ds::ListChangesResponse>();
  log->set_status(plenko::ds::SUCCESS);
  log->set_largest_change_id(kLocalChangeId + kChanges);
  for (int i = 0; i < kChanges; ++i) {
    plenko::ds::ItemChange* change = log->add_item_change();
    *change = ListedChange(i);
    change->set_change_id(kLocalChangeId + i + 1);
  }
  cloud->list_changes.Push([probe](const std::vector<plenko::ds::ListChangesRequest>&) {
    return std::vector<plenko::ds::ListChangesResponse>{probe};
  });
  cloud->list_changes.Push([log](const std::vector<plenko::ds::ListChangesRequest>&) {
    std::vector<plenko::ds::ListChangesResponse> answer(1);
    answer[0].Swap(log.get());
    return answer;
  });
}

std::unique_ptr<FetchRig> PrepareFetch(SyncStoreBench* bench) {
  options::InitializeOptions options = bench->context()->options;
  options.mutable_backfill_options()->set_allow_backfill(false);
  options.set_changelog_too_deep_threshold(2 * kChanges);
  auto rig = std::make_unique<FetchRig>(bench, options);
  StoreSyncState(bench);
  ScriptChangeLog(&rig->cloud.cloud());
  return rig;
}

void FetchTask(SyncStoreBench* bench, FetchRig* rig) {
  ResetFirstFetchDescriptorForTest();
  std::unique_ptr<SyncEngineTask> task = CreateFetchTaskImpl(
      SyncEngineTask::TypeId("poll-FetchTask"), plenko::ds::PollForChangesOptions(), false, {},
      &rig->context, &rig->stopwatch, rig->token_bucket.get(), &rig->merging, nullptr);
  std::optional<SyncEngineTask::Result> result;
  task->Run([&result](SyncEngineTask::Result r) { result = std::move(r); });
  bench->executor().RunUntilIdle();
  BenchCheck(result.has_value() && result->status == plenko::ds::SUCCESS);
  // The probe and the change log were both asked for.
  BenchCheck(rig->cloud.cloud().list_changes.pushed_count() == 0);
}

void DirectPersist(SyncStoreBench* bench) { PersistListedFiles(bench, kChanges); }

void BM_DirectPersist(benchmark::State& state) { RunOnFreshStores(state, kChanges, DirectPersist); }
BENCHMARK(BM_DirectPersist)->Unit(benchmark::kMillisecond);

void BM_FetchTask(benchmark::State& state) {
  RunOnFreshStoresWith(state, kChanges, PrepareFetch, FetchTask);
}
BENCHMARK(BM_FetchTask)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sync
}  // namespace ombrel

BENCHMARK_MAIN();

// Cloud changes merged into the local store, beside storing the same items directly, in one run:
//  - BM_DirectPersist: 10k file items stored by the sync-side store in one transaction;
//  - BM_MergeTask: the same 10k files listed as cloud changes and applied by one merge task, which
//    gives them stable ids, merges them (in bulk, as nothing is queued locally), records the change
//    id and announces the changes, in its transactions.
// The ratio of the two is the merge's cost over a bare write of its items.
//
// Both run on one thread over a manual executor with a real item store on a temporary file.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/sync_store_bench.h"
#include "benchmark/benchmark.h"
#include "client/common/sync_engine_client.h"
#include "client/common/upload_tracker.h"
#include "client/sync/merge_context.h"
#include "client/sync/merge_task.h"
#include "client/sync/operation_queue_test_util.h"

namespace ombrel {
namespace sync {
namespace {

constexpr int kChanges = 10000;

// Drops what the merge announces.
class DroppingClient : public SyncEngineClient {
 public:
  void NotifyItemChanges(std::unique_ptr<plenko::ds::ListChangesResponse>) override {}
  void NotifyActivityObservers(const SyncEngineActivityNotification&) override {}
  int64_t CallPlatformHook(int64_t, int64_t, int64_t) override { return 0; }
};

plenko::ds::Item ListedFile(int i) {
  return SyncStoreBench::MakeFile("cloud-" + std::to_string(i), 100 + i,
                                  "File " + std::to_string(i) + ".txt");
}

void DirectPersist(SyncStoreBench* bench) {
  std::vector<plenko::ds::Item> items;
  items.reserve(kChanges);
  for (int i = 0; i < kChanges; ++i) items.push_back(ListedFile(i));
  bench->Persist(items);
}

void MergeTask(SyncStoreBench* bench) {
  DroppingClient client;
  testing::FakeActivityDelegate activity;
  MetricsDelegate metrics;
  UploadTracker uploads;
  TaskContext context = *bench->context();
  context.client = &client;
  context.activity_delegate = &activity;
  context.metrics_delegate = &metrics;
  MergeContext input;
  for (int i = 0; i < kChanges; ++i) {
    auto change = std::make_unique<plenko::ds::ItemChange>();
    *change->mutable_item() = ListedFile(i);
    change->set_item_id(change->item().id());
    change->set_change_id(i + 1);
    // Listed by the service: the merge gives the ids of this client.
    change->mutable_item()->clear_stable_id();
    change->mutable_item()->clear_parent_stable_id();
    input.item_changes.push_back(std::move(change));
  }
  input.largest_my_plenko_change_id = kChanges;
  std::unique_ptr<SyncEngineTask> task = CreateMergeTaskImpl(
      SyncEngineTask::TypeId("MergeTask"), SyncEngineTask::TypeId("PushTask"), context, nullptr,
      &uploads, std::move(input), nullptr);
  std::optional<plenko::ds::Status> status;
  task->Run([&status](SyncEngineTask::Result result) { status = result.status; });
  bench->executor().RunUntilIdle();
  BenchCheck(status == plenko::ds::SUCCESS);
}

void BM_DirectPersist(benchmark::State& state) { RunOnFreshStores(state, kChanges, DirectPersist); }
BENCHMARK(BM_DirectPersist)->Unit(benchmark::kMillisecond);

void BM_MergeTask(benchmark::State& state) { RunOnFreshStores(state, kChanges, MergeTask); }
BENCHMARK(BM_MergeTask)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sync
}  // namespace ombrel

BENCHMARK_MAIN();

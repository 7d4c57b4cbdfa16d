// Local creates pushed to the service, beside sending the same requests to it directly, in one run:
//  - BM_DirectBatchMutate: 1000 create requests (reserved cloud ids, titles, the folder as parent)
//    sent to the fake cloud in one BatchMutate call;
//  - BM_PushTasks: the same 1000 creates queued locally and pushed by push tasks, run one after
//    another as the engine reruns them until the queue is drained (the cloud store caps a batch at
//    100): each selects and marks its operations, fetches cloud ids, builds and sends the batch
//    through the sync-side cloud store, and records the answers in the queue.
// Both answer from the same stateful model of the service's items, so the ratio of the two is the
// push's cost over the service's own work.
//
// Both run on one thread over a manual executor with a real item store on a temporary file.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "bench/sync_cloud_bench.h"
#include "bench/sync_store_bench.h"
#include "benchmark/benchmark.h"
#include "client/common/metrics_delegate.h"
#include "client/common/upload_tracker.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_queue_test_util.h"
#include "client/sync/push_task.h"
#include "client/sync/transaction_helper.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"
#include "testing/fake_cloud/fake_cloud_items.h"

namespace ombrel {
namespace sync {
namespace {

constexpr int kCreates = 1000;
constexpr int64_t kFirstStableId = 100;

std::string Title(int i) { return "File " + std::to_string(i) + ".txt"; }

// The service's items, with the folder, answering `cloud`.
void ServeItems(FakeCloudDataSource* cloud, FakeCloudItems* items) {
  plenko::ds::Item folder;
  folder.set_id("cloud-folder");
  folder.set_title("Folder");
  folder.set_mime_type(kFolderMimeType);
  items->Put(folder);
  items->Serve(cloud);
}

// The service alone, for the direct calls.
struct Service {
  Service() { ServeItems(&cloud, &items); }
  FakeCloudDataSource cloud;
  FakeCloudItems items;
};

void DirectBatchMutate(SyncStoreBench*, Service* service) {
  std::vector<CloudDataSource::BatchContext> batch(kCreates);
  for (int i = 0; i < kCreates; ++i) {
    auto request = std::make_unique<MutateItemRequest>();
    request->set_type(MutateItemRequest::CREATE_ITEM);
    request->set_existing_item_id("cloud-" + std::to_string(i));
    request->set_title(Title(i));
    request->set_mime_type("text/plain");
    request->add_parent("cloud-folder");
    batch[i].metadata_request = std::move(request);
  }
  std::optional<size_t> answered;
  service->cloud.BatchMutate(std::move(batch), nullptr,
                             [&answered](std::vector<plenko::ds::MutateItemResponse> responses) {
                               answered = responses.size();
                             });
  BenchCheck(answered == static_cast<size_t>(kCreates));
}

// The push's surroundings: the service behind the sync-side cloud store, and the delegates.
struct PushRig {
  PushRig(SyncStoreBench* bench, const options::InitializeOptions& push_options)
      : options(push_options), cloud(bench, options) {
    ServeItems(&cloud.cloud(), &items);
    context = *bench->context();
    context.cloud_store = cloud.store();
    context.activity_delegate = &activity;
    context.metrics_delegate = &metrics;
    context.upload_tracker = &uploads;
  }

  const options::InitializeOptions options;
  SyncCloudBench cloud;
  FakeCloudItems items;
  testing::FakeActivityDelegate activity;
  MetricsDelegate metrics;
  UploadTracker uploads;
  TaskContext context;
};

// Stores the new files and queues their creates, as local creates leave them.
std::unique_ptr<PushRig> QueueCreates(SyncStoreBench* bench) {
  options::InitializeOptions options = bench->context()->options;
  options.set_max_operation_batch_size(kCreates);
  auto rig = std::make_unique<PushRig>(bench, options);
  std::vector<plenko::ds::Item> items;
  items.reserve(kCreates);
  for (int i = 0; i < kCreates; ++i) {
    items.push_back(SyncStoreBench::MakeFile(absl::StrCat(kLocalIdPrefix, kFirstStableId + i),
                                             kFirstStableId + i, Title(i)));
  }
  bench->Persist(items);
  std::optional<plenko::ds::Status> status;
  bench->context()->pool->Run(OMBREL_FROM_HERE, [&](ExecutionContext* context) {
    TransactionHelper helper(bench->context()->local_store);
    status = helper.RunInTransaction(nullptr, context, [&](ExecutionContext* c) {
      OperationQueue queue(rig->options);
      plenko::ds::Status loaded =
          OperationQueue::LoadSync(bench->context()->local_store, nullptr, nullptr, &queue, c);
      if (loaded != plenko::ds::SUCCESS) return loaded;
      for (int i = 0; i < kCreates; ++i) {
        Operation create;
        create.set_stable_id(kFirstStableId + i);
        plenko::ds::Item* item = create.mutable_final_item();
        item->set_stable_id(kFirstStableId + i);
        item->set_title(Title(i));
        item->set_mime_type("text/plain");
        item->add_parent_stable_id(SyncStoreBench::kFolderStableId);
        create.set_last_local_modification_time(1);
        const plenko::ds::Status appended = queue.ApplyDelta(queue.end(), &create);
        if (appended != plenko::ds::SUCCESS) return appended;
      }
      return OperationQueue::SaveSync(&queue, bench->context()->local_store, c);
    });
  });
  bench->executor().RunUntilIdle();
  BenchCheck(status == plenko::ds::SUCCESS);
  return rig;
}

void PushTasks(SyncStoreBench* bench, PushRig* rig) {
  size_t pushed = 0;
  while (pushed < static_cast<size_t>(kCreates)) {
    PushTaskImpl task(SyncEngineTask::TypeId("PushTask"), PushTaskOptions(), rig->options, nullptr,
                      &rig->context);
    std::optional<SyncEngineTask::Result> result;
    task.Run([&result](SyncEngineTask::Result r) { result = std::move(r); });
    bench->executor().RunUntilIdle();
    BenchCheck(result.has_value() && result->status == plenko::ds::SUCCESS &&
               !result->processed_operation_ids.empty());
    pushed += result->processed_operation_ids.size();
  }
  BenchCheck(rig->items.items().size() == static_cast<size_t>(kCreates) + 1);
}

void BM_DirectBatchMutate(benchmark::State& state) {
  RunOnFreshStoresWith(
      state, kCreates, [](SyncStoreBench*) { return std::make_unique<Service>(); },
      DirectBatchMutate);
}
BENCHMARK(BM_DirectBatchMutate)->Unit(benchmark::kMillisecond);

void BM_PushTasks(benchmark::State& state) {
  RunOnFreshStoresWith(state, kCreates, QueueCreates, PushTasks);
}
BENCHMARK(BM_PushTasks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sync
}  // namespace ombrel

BENCHMARK_MAIN();

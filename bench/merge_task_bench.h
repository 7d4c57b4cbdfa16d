// What the benchmarks of merged cloud changes share, over the store of sync_store_bench.h: files
// as the service lists them, and one merge task run to its end as the engine runs it (announcing
// to a client that drops the announcements).

#ifndef BENCH_MERGE_TASK_BENCH_H_
#define BENCH_MERGE_TASK_BENCH_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/sync_store_bench.h"
#include "client/common/metrics_delegate.h"
#include "client/common/sync_engine_client.h"
#include "client/common/upload_tracker.h"
#include "client/sync/merge_context.h"
#include "client/sync/merge_task.h"
#include "client/sync/operation_queue_test_util.h"

namespace ombrel {
namespace sync {

// Drops what the merge announces.
class DroppingClient : public SyncEngineClient {
 public:
  void NotifyItemChanges(std::unique_ptr<plenko::ds::ListChangesResponse>) override {}
  void NotifyActivityObservers(const SyncEngineActivityNotification&) override {}
  int64_t CallPlatformHook(int64_t, int64_t, int64_t) override { return 0; }
};

// File `i` of the folder as this client stores it (stable id 100 + i).
inline plenko::ds::Item ListedFile(int i) {
  return SyncStoreBench::MakeFile("cloud-" + std::to_string(i), 100 + i,
                                  "File " + std::to_string(i) + ".txt");
}

// File `i` as the service lists it: change id i + 1, without the ids only this client gives.
inline plenko::ds::ItemChange ListedChange(int i) {
  plenko::ds::ItemChange change;
  *change.mutable_item() = ListedFile(i);
  change.set_item_id(change.item().id());
  change.set_change_id(i + 1);
  change.mutable_item()->clear_stable_id();
  change.mutable_item()->clear_parent_stable_id();
  return change;
}

// What a merge task reports to, dropping what it hears; must outlive the task.
struct MergeDelegates {
  DroppingClient client;
  testing::FakeActivityDelegate activity;
  MetricsDelegate metrics;
  UploadTracker uploads;
};

// A merge task of `input` over the bench's store, as the engine makes it.
inline std::unique_ptr<SyncEngineTask> CreateBenchMergeTask(SyncStoreBench* bench,
                                                            MergeDelegates* delegates,
                                                            MergeContext input) {
  TaskContext context = *bench->context();
  context.client = &delegates->client;
  context.activity_delegate = &delegates->activity;
  context.metrics_delegate = &delegates->metrics;
  return CreateMergeTaskImpl(SyncEngineTask::TypeId("MergeTask"),
                             SyncEngineTask::TypeId("PushTask"), context, nullptr,
                             &delegates->uploads, std::move(input), nullptr);
}

// Runs one merge task of `input` over the bench's store to its end; its status.
inline plenko::ds::Status RunMergeTask(SyncStoreBench* bench, MergeContext input) {
  MergeDelegates delegates;
  std::unique_ptr<SyncEngineTask> task = CreateBenchMergeTask(bench, &delegates, std::move(input));
  std::optional<plenko::ds::Status> status;
  task->Run([&status](SyncEngineTask::Result result) { status = result.status; });
  bench->executor().RunUntilIdle();
  return status.value_or(plenko::ds::UNKNOWN_STATUS);
}

// Stores files 0 to `count` - 1 as listed, in one transaction: the baseline of the merges.
inline void PersistListedFiles(SyncStoreBench* bench, int count) {
  std::vector<plenko::ds::Item> items;
  items.reserve(count);
  for (int i = 0; i < count; ++i) items.push_back(ListedFile(i));
  bench->Persist(items);
}

}  // namespace sync
}  // namespace ombrel

#endif  // BENCH_MERGE_TASK_BENCH_H_

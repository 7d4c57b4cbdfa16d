// Local creates through the commit path, beside storing the same items directly, in one run:
//  - BM_DirectPersist: 1000 file items stored by the sync-side store in one transaction;
//  - BM_CommitTasks: 1000 creates of the same files, each a commit task that validates the
//    request, gives the item its ids and local title, stores it, queues its upload and saves the
//    operation queue in its own transaction, one after another as the engine runs them (the
//    content cache stores nothing: a create only names its entry).
// The ratio of the two is the cost of a local create over a bare write of its item.
//
// Both run on one thread over a manual executor with a real item store on a temporary file.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/sync_store_bench.h"
#include "benchmark/benchmark.h"
#include "client/sync/commit_task.h"
#include "client/sync/sync_engine_task_factory.h"

namespace ombrel {
namespace sync {
namespace {

constexpr int kCreates = 1000;

std::string Title(int i) { return "File " + std::to_string(i) + ".txt"; }

void DirectPersist(SyncStoreBench* bench) {
  std::vector<plenko::ds::Item> items;
  items.reserve(kCreates);
  for (int i = 0; i < kCreates; ++i) {
    items.push_back(SyncStoreBench::MakeFile("cloud-" + std::to_string(i), 100 + i, Title(i)));
  }
  bench->Persist(items);
}

void CommitTasks(SyncStoreBench* bench) {
  for (int i = 0; i < kCreates; ++i) {
    auto request = std::make_unique<MutateItemRequest>();
    request->set_type(MutateItemRequest::CREATE_ITEM);
    request->set_title(Title(i));
    request->set_mime_type("text/plain");
    request->add_parent_stable_id(SyncStoreBench::kFolderStableId);
    std::unique_ptr<SyncEngineTask> task =
        CreateCommitTaskImpl(SyncEngineTask::TypeId("CommitTask"), bench->context(), nullptr,
                             std::move(request), CommitOptions());
    std::optional<plenko::ds::Status> status;
    task->Run([&status](SyncEngineTask::Result result) { status = result.status; });
    bench->executor().RunUntilIdle();
    BenchCheck(status == plenko::ds::SUCCESS);
  }
}

void BM_DirectPersist(benchmark::State& state) { RunOnFreshStores(state, kCreates, DirectPersist); }
BENCHMARK(BM_DirectPersist)->Unit(benchmark::kMillisecond);

void BM_CommitTasks(benchmark::State& state) { RunOnFreshStores(state, kCreates, CommitTasks); }
BENCHMARK(BM_CommitTasks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sync
}  // namespace ombrel

BENCHMARK_MAIN();

// The sync engine's task manager on its hot path, each figure beside its baseline in the same run:
//  - BM_RawPosts: N no-op tasks posted straight to a single-threaded executor and run;
//  - BM_TaskManager/<depth>: N no-op push tasks added to a task manager whose queue already holds
//    <depth> open tasks waiting behind a running one (10, 1000, 10000), run and completed. The
//    time per task must not grow with the depth: adding a task looks only at the tasks that can
//    block it.
//  - BM_AddMode/<mode>: one push task added in queueing mode 1 (asks only the last queued task to
//    merge it) or mode 2 (asks every queued task) to a queue of 1000 waiting fetch tasks.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "bench/drain_executor.h"
#include "benchmark/benchmark.h"
#include "client/base/task_executor.h"
#include "client/sync/sync_engine_task_types.h"
#include "client/sync/task_manager.h"

namespace ombrel {
namespace sync {
namespace {

constexpr int kTasksPerIteration = 100;

// A task of `type` that completes inside Run, or never when `completes` is false.
class NoOpTask : public SyncEngineTask {
 public:
  NoOpTask(const TypeId& type, bool completes) : type_(type), completes_(completes) {}
  void Run(Completion completion) override {
    if (completes_) completion(Result(plenko::ds::SUCCESS));
  }
  const TypeId& GetTypeId() const override { return type_; }

 private:
  const TypeId& type_;
  const bool completes_;
};

void Add(TaskManager* manager, int32_t mode, const SyncEngineTask::TypeId& type, bool completes,
         int64_t* completed) {
  manager->AddTask(mode, absl::ZeroDuration(), std::make_unique<NoOpTask>(type, completes),
                   [completed](SyncEngineTask::Result) { ++*completed; });
}

// A task manager whose queue holds `depth` tasks of `type`, the first running and the others
// waiting for it (the type blocks itself); none of them ever completes.
std::unique_ptr<TaskManager> MakeQueue(DrainExecutor* executor, const SyncEngineTask::TypeId& type,
                                       int depth, int64_t* completed) {
  auto manager = TaskManager::Create(MakeSyncEngineBlockingTable(), executor, nullptr);
  for (int i = 0; i < depth; ++i) {
    Add(manager.get(), TaskManager::kMergeWithLast, type, false, completed);
  }
  executor->Drain();
  return manager;
}

void BM_RawPosts(benchmark::State& state) {
  DrainExecutor executor;
  int64_t ran = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTasksPerIteration; ++i) {
      executor.PostTask(OMBREL_FROM_HERE,
                        [&ran] { ++ran; });
    }
    executor.Drain();
  }
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(state.iterations() * kTasksPerIteration);
}
BENCHMARK(BM_RawPosts);

void BM_TaskManager(benchmark::State& state) {
  DrainExecutor executor;
  int64_t completed = 0;
  auto manager =
      MakeQueue(&executor, TaskTypes().open, static_cast<int>(state.range(0)), &completed);
  for (auto _ : state) {
    for (int i = 0; i < kTasksPerIteration; ++i) {
      Add(manager.get(), TaskManager::kMergeWithLast, TaskTypes().push, true, &completed);
    }
    executor.Drain();
  }
  if (completed != state.iterations() * kTasksPerIteration) state.SkipWithError("tasks left over");
  state.SetItemsProcessed(state.iterations() * kTasksPerIteration);
}
BENCHMARK(BM_TaskManager)->Arg(10)->Arg(1000)->Arg(10000);

void BM_AddMode(benchmark::State& state) {
  DrainExecutor executor;
  int64_t completed = 0;
  auto manager = MakeQueue(&executor, TaskTypes().poll_fetch, 1000, &completed);
  const int32_t mode = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    Add(manager.get(), mode, TaskTypes().push, true, &completed);
    executor.Drain();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddMode)->Arg(TaskManager::kMergeWithLast)->Arg(TaskManager::kMergeWithAny);

}  // namespace
}  // namespace sync
}  // namespace ombrel

BENCHMARK_MAIN();

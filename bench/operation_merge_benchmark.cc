// The commit flow's rule for new local changes (AppendOrMergeOperation), each beside its baseline
// in the same run, 10k changes per iteration on a fresh queue:
// - 10k renames of distinct files, each appended, against 10k bare ApplyDelta appends of the same
//   operations;
// - 10k renames of one file, each appended and then folded into the file's queued rename, against
//   10k bare ApplyDelta merges of the new final item into that rename.
//
// The figures to watch: AppendOrMergeDistinctFiles against ApplyDeltaAppendDistinctFiles, and
// AppendOrMergeOneFile against ApplyDeltaMergeOneFile (time per 10k changes). Every change also
// copies the operation into the queue's mutation log, as in the commit flow.

#include <benchmark/benchmark.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "absl/strings/str_cat.h"
#include "client/common/content_cache.h"
#include "client/common/null_content_cache.h"
#include "client/proto/operation.pb.h"
#include "client/sync/operation_queue.h"
#include "client/sync/operation_util.h"
#include "client/sync/transaction_callbacks.h"

namespace ombrel {
namespace sync {
namespace {

constexpr int kChanges = 10000;
constexpr int64_t kFolder = 1;
constexpr int64_t kFirstItem = 1000;

// Hands out operation ids; nothing is loaded or saved here.
class CounterHost : public OperationQueueHost {
 public:
  CounterHost() : OperationQueueHost(nullptr, nullptr) {}
  void GetFolderParentMap(const FolderParentMapCallback& callback) override {
    callback(plenko::ds::SUCCESS, std::make_shared<FolderParentMap>());
  }
};

class NoTransaction : public TransactionCallbacks {
 public:
  void AddOnCommit(std::function<void()>) override {}
  void AddOnRollback(std::function<void()>) override {}
};

plenko::ds::Item File(int64_t stable_id, const std::string& title) {
  plenko::ds::Item item;
  item.set_id("");
  item.set_stable_id(stable_id);
  item.set_title(title);
  item.set_mime_type("text/plain");
  item.add_parent_stable_id(kFolder);
  return item;
}

Operation Rename(int64_t stable_id, const std::string& from, const std::string& to) {
  Operation operation;
  operation.set_stable_id(stable_id);
  *operation.mutable_initial_item() = File(stable_id, from);
  *operation.mutable_final_item() = File(stable_id, to);
  return operation;
}

// An empty queue whose folder is known, built outside the timing.
OperationQueue EmptyQueue(CounterHost* host) {
  auto parents = std::make_shared<FolderParentMap>();
  (*parents)[kFolder] = {};
  return OperationQueue(options::InitializeOptions(), host, nullptr, nullptr, {}, parents);
}

// Runs `change(i, queue)` for i in [0, kChanges) on a fresh queue per iteration, where `prepare`
// (untimed) has set the queue up.
void RunChanges(benchmark::State& state, const std::function<void(OperationQueue*)>& prepare,
                const std::function<void(int, OperationQueue*)>& change) {
  CounterHost host;
  OperationQueue queue = EmptyQueue(&host);
  for (auto _ : state) {
    state.PauseTiming();
    queue = EmptyQueue(&host);  // the previous iteration's queue is destroyed here, untimed
    prepare(&queue);
    state.ResumeTiming();
    for (int i = 0; i < kChanges; ++i) change(i, &queue);
    benchmark::DoNotOptimize(queue.size());
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}

void NoPreparation(OperationQueue*) {}

// The one file's first rename, the operation every later rename folds into.
void QueueFirstRename(OperationQueue* queue) {
  Operation first = Rename(kFirstItem, "t", "t0");
  queue->ApplyDelta(queue->end(), &first);
}

std::string Title(int i) { return absl::StrCat("t", i); }

void BM_ApplyDeltaAppendDistinctFiles(benchmark::State& state) {
  RunChanges(state, NoPreparation, [](int i, OperationQueue* queue) {
    Operation rename = Rename(kFirstItem + i, "a", "b");
    rename.set_last_local_modification_time(i);
    benchmark::DoNotOptimize(queue->ApplyDelta(queue->end(), &rename));
  });
}
BENCHMARK(BM_ApplyDeltaAppendDistinctFiles)->Unit(benchmark::kMillisecond);

void BM_AppendOrMergeDistinctFiles(benchmark::State& state) {
  std::shared_ptr<ContentCache> cache = CreateNullContentCache();
  NoTransaction transaction;
  RunChanges(state, NoPreparation, [&](int i, OperationQueue* queue) {
    Operation rename = Rename(kFirstItem + i, "a", "b");
    benchmark::DoNotOptimize(AppendOrMergeOperation(MergeOperationOptions(), &rename, queue,
                                                    cache.get(), &transaction, nullptr,
                                                    nullptr));
  });
}
BENCHMARK(BM_AppendOrMergeDistinctFiles)->Unit(benchmark::kMillisecond);

void BM_ApplyDeltaMergeOneFile(benchmark::State& state) {
  RunChanges(state, QueueFirstRename, [](int i, OperationQueue* queue) {
    Operation delta;
    *delta.mutable_final_item() = File(kFirstItem, Title(i + 1));
    delta.set_user_requested(true);
    benchmark::DoNotOptimize(queue->ApplyDelta(queue->begin(), &delta));
  });
}
BENCHMARK(BM_ApplyDeltaMergeOneFile)->Unit(benchmark::kMillisecond);

void BM_AppendOrMergeOneFile(benchmark::State& state) {
  std::shared_ptr<ContentCache> cache = CreateNullContentCache();
  NoTransaction transaction;
  RunChanges(state, QueueFirstRename, [&](int i, OperationQueue* queue) {
    Operation rename = Rename(kFirstItem, Title(i), Title(i + 1));
    rename.set_user_requested(true);
    benchmark::DoNotOptimize(AppendOrMergeOperation(MergeOperationOptions(), &rename, queue,
                                                    cache.get(), &transaction, nullptr,
                                                    nullptr));
  });
}
BENCHMARK(BM_AppendOrMergeOneFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sync
}  // namespace ombrel

BENCHMARK_MAIN();

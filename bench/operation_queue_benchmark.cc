// The operation queue's hot paths on a queue that already holds 10k operations (5k items with two
// linked operations each, all in one folder):
// - appending a rename of a queued item (two candidate predecessors, one path search each), with
//   the erase that keeps the queue at its size;
// - merging a delta that changes only an operation's state;
// - merging a delta that moves the operation's item (links computed again);
// - the commit flow's rule for a second edit of an item: append, then fold into the queued edit.
//
// Every change also copies the operation into the mutation log; the log is emptied (outside the
// timing) every kRebuildEvery iterations by building the queue again.
//
// Beside them, the commit flow's rule for new local changes (AppendOrMergeOperation) against its
// baseline in the same run, 10k changes per iteration on a fresh queue:
// - 10k renames of distinct files, each appended, against 10k bare ApplyDelta appends;
// - 10k renames of one file, each appended and then folded into the file's queued rename, against
//   10k bare ApplyDelta merges of the new final item into that rename.
// The figures to watch: AppendOrMergeDistinctFiles against ApplyDeltaAppendDistinctFiles, and
// AppendOrMergeOneFile against ApplyDeltaMergeOneFile (time per 10k changes).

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

constexpr int64_t kQueuedItems = 5000;  // two operations each: 10k queued operations
constexpr int64_t kFolder = 1;
constexpr int64_t kFirstItem = 1000;
constexpr int kRebuildEvery = 20000;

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

plenko::ds::Item Item(int64_t stable_id, const std::string& title, int64_t parent) {
  plenko::ds::Item item;
  item.set_id("");
  item.set_stable_id(stable_id);
  item.set_title(title);
  item.set_mime_type("text/plain");
  item.add_parent_stable_id(parent);
  return item;
}

Operation Rename(int64_t stable_id, const std::string& from, const std::string& to,
                 int64_t parent = kFolder) {
  Operation operation;
  operation.set_stable_id(stable_id);
  *operation.mutable_initial_item() = Item(stable_id, from, parent);
  *operation.mutable_final_item() = Item(stable_id, to, parent);
  return operation;
}

// 10k operations as a stored queue: per item a rename and a second rename linked after it.
OperationQueue BuildQueue(CounterHost* host) {
  std::list<Operation> operations;
  int64_t id = 0;
  for (int64_t item = kFirstItem; item < kFirstItem + kQueuedItems; ++item) {
    Operation first = Rename(item, "a", "b");
    first.set_id(++id);
    first.add_successor(id + 1);
    Operation second = Rename(item, "b", "c");
    second.set_id(++id);
    second.add_predecessor(id - 1);
    operations.push_back(std::move(first));
    operations.push_back(std::move(second));
  }
  host->RaiseLargestOperationId(id);
  auto parents = std::make_shared<FolderParentMap>();
  (*parents)[kFolder] = {};
  options::InitializeOptions options;
  return OperationQueue(options, host, nullptr, nullptr, std::move(operations), parents);
}

// Empties the mutation log now and then by building the queue again, outside the timing.
void MaybeRebuild(benchmark::State& state, int* iterations, CounterHost* host,
                  OperationQueue* queue) {
  if (++*iterations % kRebuildEvery != 0) return;
  state.PauseTiming();
  *queue = BuildQueue(host);
  state.ResumeTiming();
}

void BM_AppendAndEraseAt10k(benchmark::State& state) {
  CounterHost host;
  OperationQueue queue = BuildQueue(&host);
  int64_t item = kFirstItem;
  int iterations = 0;
  for (auto _ : state) {
    Operation rename = Rename(item, "c", "d");
    benchmark::DoNotOptimize(queue.ApplyDelta(queue.end(), &rename));
    queue.Erase(queue.Find(rename.id()));
    if (++item == kFirstItem + kQueuedItems) item = kFirstItem;
    MaybeRebuild(state, &iterations, &host, &queue);
  }
  state.counters["queued"] = static_cast<double>(queue.size());
}
BENCHMARK(BM_AppendAndEraseAt10k);

void BM_MergeStateAt10k(benchmark::State& state) {
  CounterHost host;
  OperationQueue queue = BuildQueue(&host);
  int64_t id = 1;
  int iterations = 0;
  for (auto _ : state) {
    Operation delta;
    delta.set_state((iterations & 1) != 0 ? Operation::QUEUED : Operation::PROCESSING);
    benchmark::DoNotOptimize(queue.ApplyDelta(queue.Find(id), &delta));
    id = id % (2 * kQueuedItems) + 1;
    MaybeRebuild(state, &iterations, &host, &queue);
  }
}
BENCHMARK(BM_MergeStateAt10k);

void BM_MergeMoveAt10k(benchmark::State& state) {
  CounterHost host;
  OperationQueue queue = BuildQueue(&host);
  int64_t item = 0;
  int iterations = 0;
  for (auto _ : state) {
    // Moves the item's second operation back and forth between two parents.
    const int64_t id = 2 * item + 2;
    Operation delta;
    *delta.mutable_final_item() =
        Item(kFirstItem + item, "c", (iterations & 1) != 0 ? kFolder : kFolder + 1);
    benchmark::DoNotOptimize(queue.ApplyDelta(queue.Find(id), &delta));
    item = (item + 1) % kQueuedItems;
    MaybeRebuild(state, &iterations, &host, &queue);
  }
}
BENCHMARK(BM_MergeMoveAt10k);

void BM_AppendOrMergeSecondEditAt10k(benchmark::State& state) {
  CounterHost host;
  OperationQueue queue = BuildQueue(&host);
  std::shared_ptr<ContentCache> cache = CreateNullContentCache();
  NoTransaction transaction;
  int64_t item = kFirstItem;
  int iterations = 0;
  for (auto _ : state) {
    // The item's latest queued rename ends at "c" or "d"; the new edit flips it.
    const auto latest = queue.GetOperationsForStableId(item).back();
    const std::string current = latest->final_item().title();
    Operation edit = Rename(item, current, current == "c" ? "d" : "c");
    benchmark::DoNotOptimize(AppendOrMergeOperation(MergeOperationOptions(), &edit, &queue,
                                                    cache.get(), &transaction, nullptr,
                                                    nullptr));
    if (++item == kFirstItem + kQueuedItems) item = kFirstItem;
    MaybeRebuild(state, &iterations, &host, &queue);
  }
  state.counters["queued"] = static_cast<double>(queue.size());
}
BENCHMARK(BM_AppendOrMergeSecondEditAt10k);

constexpr int kChanges = 10000;

// An empty queue whose folder is known.
OperationQueue EmptyQueue(CounterHost* host) {
  auto parents = std::make_shared<FolderParentMap>();
  (*parents)[kFolder] = {};
  return OperationQueue(options::InitializeOptions(), host, nullptr, nullptr, {}, parents);
}

// Runs `change(i, queue)` for i in [0, kChanges) on a fresh queue per iteration, which `prepare`
// has set up; building and destroying the queues is not timed.
void RunChanges(benchmark::State& state, const std::function<void(OperationQueue*)>& prepare,
                const std::function<void(int, OperationQueue*)>& change) {
  CounterHost host;
  OperationQueue queue = EmptyQueue(&host);
  for (auto _ : state) {
    state.PauseTiming();
    queue = EmptyQueue(&host);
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

// The commit flow's call for one new change.
plenko::ds::Status AppendOrMerge(Operation* operation, OperationQueue* queue) {
  static const std::shared_ptr<ContentCache> cache = CreateNullContentCache();
  static NoTransaction transaction;
  return AppendOrMergeOperation(MergeOperationOptions(), operation, queue, cache.get(),
                                &transaction, nullptr, nullptr);
}

void BM_ApplyDeltaAppendDistinctFiles(benchmark::State& state) {
  RunChanges(state, NoPreparation, [](int i, OperationQueue* queue) {
    Operation rename = Rename(kFirstItem + i, "a", "b");
    rename.set_last_local_modification_time(i);
    benchmark::DoNotOptimize(queue->ApplyDelta(queue->end(), &rename));
  });
}
BENCHMARK(BM_ApplyDeltaAppendDistinctFiles)->Unit(benchmark::kMillisecond);

void BM_AppendOrMergeDistinctFiles(benchmark::State& state) {
  RunChanges(state, NoPreparation, [](int i, OperationQueue* queue) {
    Operation rename = Rename(kFirstItem + i, "a", "b");
    benchmark::DoNotOptimize(AppendOrMerge(&rename, queue));
  });
}
BENCHMARK(BM_AppendOrMergeDistinctFiles)->Unit(benchmark::kMillisecond);

void BM_ApplyDeltaMergeOneFile(benchmark::State& state) {
  RunChanges(state, QueueFirstRename, [](int i, OperationQueue* queue) {
    Operation delta;
    *delta.mutable_final_item() = Item(kFirstItem, Title(i + 1), kFolder);
    delta.set_user_requested(true);
    benchmark::DoNotOptimize(queue->ApplyDelta(queue->begin(), &delta));
  });
}
BENCHMARK(BM_ApplyDeltaMergeOneFile)->Unit(benchmark::kMillisecond);

void BM_AppendOrMergeOneFile(benchmark::State& state) {
  RunChanges(state, QueueFirstRename, [](int i, OperationQueue* queue) {
    Operation rename = Rename(kFirstItem, Title(i), Title(i + 1));
    rename.set_user_requested(true);
    benchmark::DoNotOptimize(AppendOrMerge(&rename, queue));
  });
}
BENCHMARK(BM_AppendOrMergeOneFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sync
}  // namespace ombrel

BENCHMARK_MAIN();

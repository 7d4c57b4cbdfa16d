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

#include <benchmark/benchmark.h>

#include <list>
#include <memory>
#include <string>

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

}  // namespace
}  // namespace sync
}  // namespace ombrel

BENCHMARK_MAIN();

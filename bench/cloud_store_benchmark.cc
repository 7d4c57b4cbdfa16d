// The sync-side cloud store's costs over the real data source, each against its baseline in the
// same run (compare the pairs' times):
// - 100k QueryByIds forwarded through the store (request copied, call registered, posted through
//   the back-off timer, answer posted back to the executor) against 100k direct calls of the
//   scripted data source;
// - a 64-element batch split into its groups and joined back (metadata, small content with
//   metadata, content-only updates one at a time) against one direct BatchMutate of the same 64
//   elements.
//
// The data source answers inside the call; the executor runs its queue on the benchmark's thread.

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/drain_executor.h"
#include "client/base/execution_context.h"
#include "client/base/task_executor.h"
#include "client/common/content_cache.h"
#include "client/proto/options.pb.h"
#include "client/sync/cloud_store.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"

namespace ombrel {
namespace sync {
namespace {

constexpr int kQueries = 100000;
constexpr int kBatchSize = 64;

class NoStream : public CacheStream {};

// The fake keeps every request; both sides of each pair drop them once per iteration.
void ForgetCalls(FakeCloudDataSource& fake) {
  fake.query_by_ids.ClearRequests();
  fake.batch_mutate.ClearRequests();
  fake.ClearCallLog();
}

plenko::ds::FindByIdsRequest QueryOfTwoIds() {
  plenko::ds::FindByIdsRequest request;
  request.add_id("0B-item-one");
  request.add_id("0B-item-two");
  return request;
}

void BM_QueryByIdsDirect(benchmark::State& state) {
  FakeCloudDataSource fake;
  const plenko::ds::FindByIdsRequest request = QueryOfTwoIds();
  int64_t answers = 0;
  for (auto _ : state) {
    for (int i = 0; i < kQueries; ++i) {
      fake.QueryByIds(request,
                      [&answers](std::unique_ptr<plenko::ds::ItemQueryResponse>) { ++answers; });
    }
    ForgetCalls(fake);
  }
  benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_QueryByIdsDirect)->Unit(benchmark::kMillisecond);

// Owns the store over the fake on a queue executor.
struct StoreBench {
  StoreBench() {
    CreateCloudStore(&store, &fake, &pool, nullptr);
    options::InitializeOptions options;
    options.set_enable_file_dance(true);
    options.set_resumable_upload_minimum_size_bytes(int64_t{1} << 30);
    store->Initialize(options, {}, false, nullptr, nullptr, nullptr, executor, nullptr,
                      [](plenko::ds::Status) {});
  }
  ~StoreBench() {
    store.reset();
    executor->Drain();
    pool.Shutdown();
  }

  FakeCloudDataSource fake;
  std::shared_ptr<DrainExecutor> executor = std::make_shared<DrainExecutor>();
  ExecutionContextPool pool;
  std::unique_ptr<CloudStore> store;
};

void BM_QueryByIdsForwarded(benchmark::State& state) {
  StoreBench bench;
  const plenko::ds::FindByIdsRequest request = QueryOfTwoIds();
  int64_t answers = 0;
  for (auto _ : state) {
    for (int i = 0; i < kQueries; ++i) {
      bench.store->QueryByIds(
          request, [&answers](std::unique_ptr<plenko::ds::ItemQueryResponse>) { ++answers; });
    }
    bench.executor->Drain();
    ForgetCalls(bench.fake);
  }
  benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_QueryByIdsForwarded)->Unit(benchmark::kMillisecond);

// 64 elements: every fourth a content-only update, every fourth small content with metadata, the
// rest metadata updates.
std::vector<CloudDataSource::BatchContext> MakeBatch(CacheStream* stream) {
  std::vector<CloudDataSource::BatchContext> batch(kBatchSize);
  for (int i = 0; i < kBatchSize; ++i) {
    CloudDataSource::BatchContext& element = batch[i];
    if (i % 4 != 3) {
      element.metadata_request = std::make_unique<MutateItemRequest>();
      element.metadata_request->set_type(MutateItemRequest::UPDATE_ITEM);
      element.metadata_request->set_id("item-" + std::to_string(i));
      element.metadata_request->set_title("title-" + std::to_string(i));
    }
    if (i % 4 >= 2) {
      element.item_for_content_upload = std::make_unique<plenko::ds::Item>();
      element.item_for_content_upload->set_id("item-" + std::to_string(i));
      element.input_stream = stream;
      element.entry_size = 4096;
    }
    element.operation_id = i + 1;
  }
  return batch;
}

void BM_BatchMutateDirect(benchmark::State& state) {
  FakeCloudDataSource fake;
  NoStream stream;
  size_t answers = 0;
  for (auto _ : state) {
    fake.BatchMutate(MakeBatch(&stream), nullptr,
                     [&answers](std::vector<plenko::ds::MutateItemResponse> responses) {
                       answers += responses.size();
                     });
    ForgetCalls(fake);
  }
  benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_BatchMutateDirect);

void BM_BatchMutateSplitAndJoin(benchmark::State& state) {
  StoreBench bench;
  NoStream stream;
  size_t answers = 0;
  for (auto _ : state) {
    bench.store->BatchMutateWithListener(
        MakeBatch(&stream), nullptr, nullptr,
        [&answers](std::vector<plenko::ds::MutateItemResponse> responses) {
          answers += responses.size();
        });
    bench.executor->Drain();
    ForgetCalls(bench.fake);
  }
  benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_BatchMutateSplitAndJoin);

}  // namespace
}  // namespace sync
}  // namespace ombrel

BENCHMARK_MAIN();

// A cached 1 MiB file read whole through the sync engine in reads of 4 KiB, 128 KiB or 1 MiB (the
// argument), beside the same reads made straight on the content cache, in one run:
//  - BM_DirectCacheReads: reads of one input stream of the disk cache;
//  - BM_EngineReads: engine reads of an open content context, each run by the engine's task
//    manager as a minimal task that reads the same stream: the engine's own cost per read (task
//    creation, queueing, blocking rules, completion);
//  - BM_ReadTaskEngineReads: the same engine reads run as the product's read-content task, which
//    adds the read path's decisions (flush state, holes, the context's stream) in an execution
//    context.
// The ratios to the first are the costs per read over the cache's own.
//
// Both run on one thread over a manual executor, which runs the cache's and the engine's posted
// work when drained; nothing waits on a clock.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "bench/stream_read_task.h"
#include "benchmark/benchmark.h"
#include "client/base/buffer.h"
#include "client/base/execution_context.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/content_cache.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/proto/options.pb.h"
#include "client/sync/read_content_task.h"
#include "client/sync/sync_engine_fixture_for_test.h"

namespace ombrel {
namespace sync {
namespace {

constexpr int64_t kFileSize = 1 << 20;
constexpr int64_t kEntryId = 1;

void Check(bool condition) {
  if (!condition) std::abort();
}

class ReadTaskFactory : public FakeSyncEngineTaskFactory {
 public:
  TaskPtr CreateReadContentTask(TypeId type, TypeId fetch_type,
                                std::shared_ptr<ContentContext> content, int64_t offset,
                                int64_t length, TaskContext* context) override {
    if (product_tasks) {
      return sync::CreateReadContentTask(std::move(type), std::move(fetch_type),
                                         std::move(content), offset, length, context);
    }
    return std::make_unique<StreamReadTask>(std::move(type), cache, stream, offset, length);
  }

  ContentCache* cache = nullptr;
  CacheStream* stream = nullptr;
  bool product_tasks = false;
};

// A disk cache holding one cached 1 MiB entry, and an engine over it.
class ReadBench {
 public:
  explicit ReadBench(bool product_tasks = false) {
    factory_.product_tasks = product_tasks;
    Check(sql::InitializeSqliteOnce() == plenko::ds::SUCCESS);
    StartCache();
    WriteFile();
    StartEngine();
  }

  ~ReadBench() {
    engine_.reset();
    cache_->Close(&stream_, [](plenko::ds::Status) {});
    executor_.RunUntilIdle();
    data_source_->Shutdown();
    cache_->Shutdown();
  }

  void DirectReads(int64_t read_size) {
    for (int64_t offset = 0; offset < kFileSize; offset += read_size) {
      uint64_t read = 0;
      cache_->Read(offset, read_size, ContentCache::kRespectHoles, stream_,
                   [&read](plenko::ds::Status status, Buffer data) {
                     Check(status == plenko::ds::SUCCESS);
                     read = data.size();
                   });
      executor_.RunUntilIdle();
      Check(read == static_cast<uint64_t>(read_size));
    }
  }

  void EngineReads(int64_t read_size) {
    for (int64_t offset = 0; offset < kFileSize; offset += read_size) {
      uint64_t read = 0;
      engine_->Read(context_, offset, read_size, [&read](plenko::ds::Status status, Buffer data) {
        Check(status == plenko::ds::SUCCESS);
        read = data.size();
      });
      executor_.RunUntilIdle();
      Check(read == static_cast<uint64_t>(read_size));
    }
  }

 private:
  void StartCache() {
    cache_ = CreateContentCache(nullptr);
    options::ContentCacheOptions options;
    options.set_root_directory(dir_.Join("cache"));
    plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
    cache_->Initialize(options, &executor_, &executor_, &pool_, nullptr, nullptr,
                       [&status](plenko::ds::Status s) { status = s; });
    executor_.RunUntilIdle();
    Check(status == plenko::ds::SUCCESS);
  }

  void WriteFile() { stream_ = WriteCachedFile(cache_.get(), &executor_, kEntryId, kFileSize); }

  void StartEngine() {
    options::InitializeOptions store_options;
    store_options.set_schema_group(options::FS);
    data_source_ = CreateSqliteLocalStore(dir_.Join("items.db"), nullptr, nullptr, nullptr);
    platform_.delegate = std::make_shared<testing_support::FakePlatformDelegate>();
    plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
    data_source_->Initialize(store_options, {}, LocalDataSource::UsageType(3), nullptr,
                             &platform_, nullptr, [&status](plenko::ds::Status s) { status = s; });
    Check(status == plenko::ds::SUCCESS);
    factory_.cache = cache_.get();
    factory_.stream = stream_;
    SyncEngineInputs inputs;
    inputs.client = &client_;
    inputs.local_data_source = data_source_.get();
    inputs.cloud_data_source = &cloud_;
    inputs.content_cache = cache_.get();
    inputs.executor = &executor_;
    inputs.pool = &pool_;
    inputs.platform = &platform_;
    inputs.network_change_notifier = &network_;
    inputs.task_factory = &factory_;
    inputs.clock = executor_.clock();
    engine_ = std::make_unique<TestSyncEngine>(inputs);
    ContentContextImpl::Params params;
    params.stable_id = 7;
    params.item_id = "id7";
    params.content_cache_id = kEntryId;
    params.revision_id = "r1";
    params.revision_cloud_content_size = kFileSize;
    params.content_cache_entry_size = kFileSize;
    context_ = std::make_shared<ContentContextImpl>(std::move(params));
  }

  TempDirForTest dir_;
  ManualTaskExecutor executor_;
  ExecutionContextPool pool_;
  std::shared_ptr<ContentCache> cache_;
  CacheStream* stream_ = nullptr;
  Platform platform_;
  NetworkChangeNotifier network_;
  RecordingEngineClient client_;
  FakeCloudDataSource cloud_;
  ReadTaskFactory factory_;
  std::unique_ptr<SqliteLocalStore> data_source_;
  std::unique_ptr<TestSyncEngine> engine_;
  std::shared_ptr<ContentContextImpl> context_;
};

void BM_DirectCacheReads(benchmark::State& state) {
  ReadBench bench;
  for (auto _ : state) bench.DirectReads(state.range(0));
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_DirectCacheReads)->Arg(4 << 10)->Arg(128 << 10)->Arg(kFileSize);

void BM_EngineReads(benchmark::State& state) {
  ReadBench bench;
  for (auto _ : state) bench.EngineReads(state.range(0));
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_EngineReads)->Arg(4 << 10)->Arg(128 << 10)->Arg(kFileSize);

void BM_ReadTaskEngineReads(benchmark::State& state) {
  ReadBench bench(/*product_tasks=*/true);
  for (auto _ : state) bench.EngineReads(state.range(0));
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_ReadTaskEngineReads)->Arg(4 << 10)->Arg(128 << 10)->Arg(kFileSize);

}  // namespace
}  // namespace sync
}  // namespace ombrel

BENCHMARK_MAIN();

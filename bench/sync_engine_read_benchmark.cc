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
// Cold reads, in the same run:
//  - BM_DirectCachePieceWrites: a 64 MiB file written into a new cache entry in the pieces a
//    download hands over;
//  - BM_ColdEngineRead: a new 64 MiB cloud file opened, read whole in reads of the argument's size
//    and closed through the whole engine (the product's open, read, content fetch and close tasks,
//    the real sync-side cloud store), its bytes served in the same pieces by a fake cloud that
//    answers at once and makes each piece only when the download reaches it. The ratio to the
//    first is the engine's cost of a cold read over storing what the network delivers.
//
// All run on one thread over a manual executor, which runs the cache's and the engine's posted
// work when drained; nothing waits on a clock.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "bench/stream_read_task.h"
#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "client/base/buffer.h"
#include "client/base/execution_context.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/content_cache.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/proto/options.pb.h"
#include "client/sync/engine_on_disk_for_test.h"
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

constexpr int64_t kColdFileSize = int64_t{64} << 20;
// The pieces the fake cloud delivers a download in.
constexpr int64_t kDownloadPieceSize = 64 << 10;
constexpr int64_t kColdFolderStableId = 1;

// The whole engine on disk, started, with a fake cloud that serves every download at once from
// one 64 MiB revision.
class ColdReadBench {
 public:
  ColdReadBench() : disk_(dir_.Join("account")), revision_(kColdFileSize, '\0') {
    testing_support::EngineOnDisk::fail_fast = true;
    for (int64_t i = 0; i < kColdFileSize; ++i) revision_[i] = static_cast<char>('a' + i % 26);
    disk_.StoreItem(testing_support::MakeItem("cloud-folder", kColdFolderStableId, "Folder", {},
                                              kFolderMimeType));
    disk_.cloud().download_content.SetDefault(
        [this](const FakeDownloadRequest& request) { return Serve(request); });
    disk_.Start([](plenko::ds::Status status) {
      testing_support::EngineOnDisk::Require(status == plenko::ds::SUCCESS);
    });
  }

  // Stores a cloud file the cache holds nothing of; its stable id.
  int64_t StoreNewCloudFile() {
    const int64_t stable_id = next_stable_id_++;
    plenko::ds::Item item =
        testing_support::MakeItem(absl::StrCat("cloud-", stable_id), stable_id,
                                  absl::StrCat("F", stable_id, ".bin"),
                                  {{"cloud-folder", kColdFolderStableId}}, "application/octet-stream");
    item.set_head_revision_id("rev-1");
    item.set_file_size(kColdFileSize);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    item.set_editable(true);
#pragma GCC diagnostic pop
    disk_.StoreItem(std::move(item));
    return stable_id;
  }

  // Opens the file, reads it whole in reads of `read_size` and closes it, through the engine.
  void ReadThroughEngine(int64_t stable_id, int64_t read_size) {
    std::shared_ptr<ContentContext> content = disk_.Open(stable_id);
    SyncEngine* engine = disk_.engine();
    for (int64_t offset = 0; offset < kColdFileSize; offset += read_size) {
      uint64_t read = 0;
      const plenko::ds::Status status = disk_.Call([&](SyncEngine::StatusCallback done) {
        engine->Read(content, offset, read_size, [&read, done](plenko::ds::Status s, Buffer data) {
          read = data.size();
          done(s);
        });
      });
      Check(status == plenko::ds::SUCCESS && read == static_cast<uint64_t>(read_size));
    }
    Check(disk_.Call([&](SyncEngine::StatusCallback done) { engine->Close(content, done); }) ==
          plenko::ds::SUCCESS);
  }

  // Writes the revision's bytes into a new cache entry in the download's pieces.
  void WriteNewEntry() {
    WriteCachePieces(disk_.cache(), disk_.executor(), next_direct_entry_id_++, revision_,
                     kDownloadPieceSize);
  }

 private:
  // The asked range in pieces, each made only when the download gets that far.
  FakeDownloadAnswer Serve(const FakeDownloadRequest& request) {
    FakeDownloadAnswer answer;
    const int64_t end = std::min(request.offset + request.length, kColdFileSize);
    answer.more_pieces = [this, start = request.offset, end](size_t index) {
      const int64_t at = start + static_cast<int64_t>(index) * kDownloadPieceSize;
      if (at >= end) return std::string_view();
      return std::string_view(revision_).substr(at, std::min(kDownloadPieceSize, end - at));
    };
    return answer;
  }

  TempDirForTest dir_;
  testing_support::EngineOnDisk disk_;
  std::string revision_;
  int64_t next_stable_id_ = kColdFolderStableId + 1;
  // Far above the ids the engine gives its entries.
  int64_t next_direct_entry_id_ = int64_t{1} << 40;
};

void BM_DirectCachePieceWrites(benchmark::State& state) {
  ColdReadBench bench;
  for (auto _ : state) bench.WriteNewEntry();
  state.SetBytesProcessed(state.iterations() * kColdFileSize);
}
BENCHMARK(BM_DirectCachePieceWrites)->Unit(benchmark::kMillisecond);

void BM_ColdEngineRead(benchmark::State& state) {
  ColdReadBench bench;
  for (auto _ : state) {
    state.PauseTiming();
    const int64_t stable_id = bench.StoreNewCloudFile();
    state.ResumeTiming();
    bench.ReadThroughEngine(stable_id, state.range(0));
  }
  state.SetBytesProcessed(state.iterations() * kColdFileSize);
}
BENCHMARK(BM_ColdEngineRead)->Arg(128 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sync
}  // namespace ombrel

BENCHMARK_MAIN();

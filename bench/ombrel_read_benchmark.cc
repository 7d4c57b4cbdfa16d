// 4 KiB reads of a cached file through the library object, beside the same reads asked of its sync
// engine directly, in one run:
//  - BM_EngineReads: 256 engine reads of 4 KiB covering a cached 1 MiB file;
//  - BM_LibraryReads: the same reads through Ombrel::Read of an initialised library instance.
// Both engines run each read as a minimal task reading one input stream of the disk cache, so the
// ratio is the library object's own cost per read (its start-up check and the hand-over), which
// should stay near 1.
//
// Everything runs on one thread over a manual executor; nothing waits on a clock.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "bench/stream_read_task.h"
#include "benchmark/benchmark.h"
#include "client/base/buffer.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/content_cache.h"
#include "client/common/ombrel/ombrel_impl.h"
#include "client/common/platform_delegate_for_test.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/fake_sync_engine_task_factory_for_test.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"

namespace ombrel {
namespace {

constexpr int64_t kFileSize = 1 << 20;
constexpr int64_t kReadSize = 4 << 10;
constexpr int64_t kEntryId = 1;

void Check(bool condition) {
  if (!condition) std::abort();
}

class StreamReadFactory : public sync::FakeSyncEngineTaskFactory {
 public:
  TaskPtr CreateReadContentTask(TypeId type, TypeId, std::shared_ptr<ContentContext>,
                                int64_t offset, int64_t length, sync::TaskContext*) override {
    return std::make_unique<sync::StreamReadTask>(std::move(type), cache, stream, offset, length);
  }

  ContentCache* cache = nullptr;
  CacheStream* stream = nullptr;
};

// An initialised library instance whose content cache holds one 1 MiB file.
class LibraryBench {
 public:
  LibraryBench() {
    Check(sql::InitializeSqliteOnce() == plenko::ds::SUCCESS);
    delegate_->executor = &executor_;
    cloud_->SetAnswerMode(FakeAnswerMode::kOnExecutor, &executor_);
    OmbrelParams params;
    params.platform_delegate = delegate_;
    params.local_store = CreateSqliteLocalStore(dir_.Join("items.db"), nullptr, nullptr, nullptr);
    params.cloud_store = cloud_;
    params.content_cache = cache_;
    params.task_factory = &factory_;
    params.clock = executor_.clock();
    ombrel_ = CreateOmbrel(params);
    options::InitializeOptions options;
    options.set_schema_group(options::FS);
    options.mutable_content_cache_options()->set_root_directory(dir_.Join("cache"));
    plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
    ombrel_->Initialize(options, [&status](plenko::ds::Status s) { status = s; });
    executor_.RunUntilIdle();
    factory_.OfType("InitTask").back()->state->Complete(plenko::ds::SUCCESS);
    executor_.RunUntilIdle();
    Check(status == plenko::ds::SUCCESS);
    WriteFile();
    sync::ContentContextImpl::Params context;
    context.stable_id = 7;
    context.item_id = "id7";
    context.content_cache_id = kEntryId;
    context.revision_id = "r1";
    context.revision_cloud_content_size = kFileSize;
    context.content_cache_entry_size = kFileSize;
    context_ = std::make_shared<sync::ContentContextImpl>(std::move(context));
  }

  ~LibraryBench() {
    cache_->Close(&stream_, [](plenko::ds::Status) {});
    executor_.RunUntilIdle();
    ombrel_->Shutdown(nullptr);
    ombrel_.reset();
    executor_.RunUntilIdle();
  }

  // Reads the whole file in 4 KiB pieces, through the library or straight from its engine.
  void Reads(bool through_library) {
    for (int64_t offset = 0; offset < kFileSize; offset += kReadSize) {
      uint64_t read = 0;
      auto done = [&read](plenko::ds::Status status, Buffer data) {
        Check(status == plenko::ds::SUCCESS);
        read = data.size();
      };
      if (through_library) {
        ombrel_->Read(context_, offset, kReadSize, done);
      } else {
        ombrel_->sync_engine()->Read(context_, offset, kReadSize, done);
      }
      executor_.RunUntilIdle();
      Check(read == static_cast<uint64_t>(kReadSize));
    }
  }

 private:
  void WriteFile() {
    stream_ = sync::WriteCachedFile(cache_.get(), &executor_, kEntryId, kFileSize);
    factory_.cache = cache_.get();
    factory_.stream = stream_;
  }

  TempDirForTest dir_;
  ManualTaskExecutor executor_;
  std::shared_ptr<FoldingPlatformDelegateForTest> delegate_ =
      std::make_shared<FoldingPlatformDelegateForTest>(true);
  std::shared_ptr<FakeCloudDataSource> cloud_ = std::make_shared<FakeCloudDataSource>();
  std::shared_ptr<ContentCache> cache_ = CreateContentCache(nullptr);
  StreamReadFactory factory_;
  CacheStream* stream_ = nullptr;
  std::shared_ptr<OmbrelImpl> ombrel_;
  std::shared_ptr<ContentContext> context_;
};

void BM_EngineReads(benchmark::State& state) {
  LibraryBench bench;
  for (auto _ : state) bench.Reads(/*through_library=*/false);
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_EngineReads);

void BM_LibraryReads(benchmark::State& state) {
  LibraryBench bench;
  for (auto _ : state) bench.Reads(/*through_library=*/true);
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_LibraryReads);

}  // namespace
}  // namespace ombrel

BENCHMARK_MAIN();

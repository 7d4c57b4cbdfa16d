// The disk content cache's hot paths:
// - reads of a fully cached 256 MiB entry through the cache's streams, sequential (64 KiB, 128 KiB
//   and 1 MiB chunks) and random (4 KiB), against pread of the same file;
// - the range bookkeeping of a write (ContentRangeDb::AddRange) as the entry's range count grows;
// - one eviction pass over 10k and 100k entries.
// Reads through the cache are issued the way the file system issues them: the next read starts
// from the previous one's callback on the owner thread.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/notification.h"
#include "benchmark/benchmark.h"
#include "client/base/file_stream.h"
#include "client/base/file_system.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/content_cache_test_util.h"
#include "client/common/content_range_db.h"

namespace ombrel {
namespace {

using plenko::ds::SUCCESS;

constexpr int64_t kEntryBytes = int64_t{256} << 20;
constexpr int64_t kEntryId = 1;

// One fully cached 256 MiB entry, written once per process and removed by Release at the end of
// main (a static destroyed at exit would stop the cache's threads in an unknown order).
class CachedEntry {
 public:
  static CachedEntry& Get() {
    if (instance() == nullptr) instance().reset(new CachedEntry());
    return *instance();
  }
  // Shuts the cache down and removes its folder with the entry's file.
  static void Release() { instance().reset(); }

  ContentCacheHarness& harness() { return harness_; }
  CacheStream* stream() { return stream_; }
  const std::string& path() const { return path_; }

 private:
  CachedEntry() {
    options::ContentCacheOptions options = ContentCacheHarness::DefaultOptions(dir_.Join("c"));
    options.set_capacity_kbytes(int64_t{1} << 30);
    if (harness_.Start(options) != SUCCESS) std::abort();
    CacheStream* out = harness_.OpenOutput(kEntryId);
    const std::string chunk(int64_t{8} << 20, 'q');
    for (int64_t offset = 0; offset < kEntryBytes; offset += chunk.size()) {
      if (harness_.Write(out, offset, chunk).first != SUCCESS) std::abort();
    }
    harness_.Close(out);
    stream_ = harness_.Open(kEntryId, false).second;
    path_ = ContentCacheLayout(dir_.Join("c"), 11, 17).PathForId(kEntryId);
  }

  static std::unique_ptr<CachedEntry>& instance() {
    static std::unique_ptr<CachedEntry>* entry = new std::unique_ptr<CachedEntry>();
    return *entry;
  }

  // Destroyed after the harness: the folder goes once the cache has closed its files.
  TempDirForTest dir_;
  ContentCacheHarness harness_;
  CacheStream* stream_ = nullptr;
  std::string path_;
};

// Reads `offsets` through the cache with up to `depth` reads in flight (the file system issues
// several reads of one file at once); returns the bytes read.
int64_t ReadThroughCache(CachedEntry& entry, const std::vector<int64_t>& offsets, int64_t chunk,
                         int depth) {
  struct Reader {
    ContentCacheImpl* cache = nullptr;
    CacheStream* stream = nullptr;
    const std::vector<int64_t>* offsets = nullptr;
    int64_t chunk = 0;
    size_t next = 0;
    size_t answered = 0;
    int64_t bytes = 0;
    absl::Notification done;

    void Issue() {
      if (next == offsets->size()) return;
      cache->Read((*offsets)[next++], chunk, ContentCache::kRespectHoles, stream,
                  [this](plenko::ds::Status status, Buffer buffer) {
                    if (status != SUCCESS) std::abort();
                    bytes += static_cast<int64_t>(buffer.size());
                    if (++answered == offsets->size()) {
                      done.Notify();
                      return;
                    }
                    Issue();
                  });
    }
  };
  Reader reader;
  reader.cache = entry.harness().cache();
  reader.stream = entry.stream();
  reader.offsets = &offsets;
  reader.chunk = chunk;
  entry.harness().owner().PostTask(OMBREL_FROM_HERE, [&reader, depth] {
    for (int i = 0; i < depth; ++i) reader.Issue();
  });
  reader.done.WaitForNotification();
  return reader.bytes;
}

int64_t ReadWithPread(int fd, const std::vector<int64_t>& offsets, int64_t chunk) {
  std::vector<char> buffer(chunk);
  int64_t bytes = 0;
  for (int64_t offset : offsets) {
    const ssize_t n = pread(fd, buffer.data(), chunk, offset);
    if (n < 0) std::abort();
    bytes += n;
    benchmark::DoNotOptimize(buffer.data());
  }
  return bytes;
}

std::vector<int64_t> SequentialOffsets(int64_t chunk) {
  std::vector<int64_t> offsets;
  for (int64_t offset = 0; offset < kEntryBytes; offset += chunk) offsets.push_back(offset);
  return offsets;
}

std::vector<int64_t> RandomOffsets(int64_t chunk, size_t count) {
  std::mt19937_64 random(42);
  std::uniform_int_distribution<int64_t> slot(0, kEntryBytes / chunk - 1);
  std::vector<int64_t> offsets(count);
  for (int64_t& offset : offsets) offset = slot(random) * chunk;
  return offsets;
}

void BM_StreamSequentialRead(benchmark::State& state) {
  CachedEntry& entry = CachedEntry::Get();
  const std::vector<int64_t> offsets = SequentialOffsets(state.range(0));
  for (auto _ : state) {
    state.SetBytesProcessed(state.bytes_processed() +
                            ReadThroughCache(entry, offsets, state.range(0), state.range(1)));
  }
}
BENCHMARK(BM_StreamSequentialRead)
    ->ArgsProduct({{64 << 10, 128 << 10, 1 << 20}, {1, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PreadSequentialRead(benchmark::State& state) {
  CachedEntry& entry = CachedEntry::Get();
  const int fd = open(entry.path().c_str(), O_RDONLY);
  const std::vector<int64_t> offsets = SequentialOffsets(state.range(0));
  for (auto _ : state) {
    state.SetBytesProcessed(state.bytes_processed() + ReadWithPread(fd, offsets, state.range(0)));
  }
  close(fd);
}
BENCHMARK(BM_PreadSequentialRead)
    ->Arg(64 << 10)
    ->Arg(128 << 10)
    ->Arg(1 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// pread into a newly allocated buffer per read, handed on and freed like the cache's answers: the
// floor for any read that gives the caller its own buffer. Against BM_PreadSequentialRead (one
// buffer reused, hot in the processor's cache) it shows what owning the bytes costs; against the
// stream benchmarks, what the cache's thread hops cost.
void BM_PreadOwnedBufferSequentialRead(benchmark::State& state) {
  CachedEntry& entry = CachedEntry::Get();
  const int fd = open(entry.path().c_str(), O_RDONLY);
  const int64_t chunk = state.range(0);
  for (auto _ : state) {
    int64_t bytes = 0;
    for (int64_t offset = 0; offset < kEntryBytes; offset += chunk) {
      auto buffer = std::make_unique_for_overwrite<uint8_t[]>(chunk);
      const ssize_t n = pread(fd, buffer.get(), chunk, offset);
      if (n < 0) std::abort();
      bytes += n;
      benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(state.bytes_processed() + bytes);
  }
  close(fd);
}
BENCHMARK(BM_PreadOwnedBufferSequentialRead)
    ->Arg(64 << 10)
    ->Arg(128 << 10)
    ->Arg(1 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The file read the cache makes per chunk (FileStream::Read: one pread into a new buffer that is
// not cleared first), without the executor hops: separates the two costs of a cached read.
void BM_FileStreamSequentialRead(benchmark::State& state) {
  CachedEntry& entry = CachedEntry::Get();
  FileStream file(entry.path());
  if (file.Open(FileStream::kReadOnly) != SUCCESS) std::abort();
  const int64_t chunk = state.range(0);
  for (auto _ : state) {
    for (int64_t offset = 0; offset < kEntryBytes; offset += chunk) {
      Buffer buffer;
      if (file.Read(offset, chunk, &buffer) != SUCCESS) std::abort();
      benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.bytes_processed() + kEntryBytes);
  }
}
BENCHMARK(BM_FileStreamSequentialRead)
    ->Arg(64 << 10)
    ->Arg(128 << 10)
    ->Arg(1 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_StreamRandomRead4K(benchmark::State& state) {
  CachedEntry& entry = CachedEntry::Get();
  const std::vector<int64_t> offsets = RandomOffsets(4096, 10000);
  for (auto _ : state) {
    state.SetBytesProcessed(state.bytes_processed() +
                            ReadThroughCache(entry, offsets, 4096, state.range(0)));
  }
  state.SetItemsProcessed(state.iterations() * offsets.size());
}
BENCHMARK(BM_StreamRandomRead4K)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PreadRandomRead4K(benchmark::State& state) {
  CachedEntry& entry = CachedEntry::Get();
  const int fd = open(entry.path().c_str(), O_RDONLY);
  const std::vector<int64_t> offsets = RandomOffsets(4096, 10000);
  for (auto _ : state) {
    state.SetBytesProcessed(state.bytes_processed() + ReadWithPread(fd, offsets, 4096));
  }
  state.SetItemsProcessed(state.iterations() * offsets.size());
  close(fd);
}
BENCHMARK(BM_PreadRandomRead4K)->UseRealTime()->Unit(benchmark::kMillisecond);

// Range bookkeeping of one small write into an entry that already has `ranges` ranges: the memo
// answers the lookup, the row is rewritten whole.
void BM_AddRangeWithRanges(benchmark::State& state) {
  sql::InitializeSqliteOnce();
  TempDirForTest dir;
  ContentRangeDb db;
  if (db.Init(dir.Join("chunks.db"), nullptr, [] {}, [] {}, {}) != SUCCESS) std::abort();
  const int64_t count = state.range(0);
  std::vector<ContentRangeDb::Range> ranges;
  for (int64_t i = 0; i < count; ++i) ranges.push_back({i * 8192, i * 8192 + 4096});
  db.WriteRanges(5, ranges, count * 8192);
  int64_t contiguous = 0;
  int64_t overlap = 0;
  int64_t i = 0;
  for (auto _ : state) {
    const int64_t slot = (i++ % count) * 8192;
    if (db.AddRange(5, slot + 1024, 1024, &contiguous, &overlap) != SUCCESS) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddRangeWithRanges)->Arg(1)->Arg(100)->Arg(10000);

// Appending 4 KiB writes: the pattern of a download, one growing range.
void BM_AddRangeAppend(benchmark::State& state) {
  sql::InitializeSqliteOnce();
  TempDirForTest dir;
  ContentRangeDb db;
  if (db.Init(dir.Join("chunks.db"), nullptr, [] {}, [] {}, {}) != SUCCESS) std::abort();
  int64_t contiguous = 0;
  int64_t overlap = 0;
  int64_t offset = 0;
  for (auto _ : state) {
    if (db.AddRange(6, offset, 4096, &contiguous, &overlap) != SUCCESS) std::abort();
    offset += 4096;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddRangeAppend);

// One eviction pass over `n` loaded entries that removes 10 of them (the pass examines and
// sorts all n), followed by the empty pass of the reset that waits for it.
void BM_EvictionPass(benchmark::State& state) {
  const int64_t n = state.range(0);
  constexpr int64_t kUnit = 1000;
  TempDirForTest dir;
  const std::string root = dir.Join("c");
  {
    // Content files and range rows made directly: writing them through the cache would dominate.
    sql::InitializeSqliteOnce();
    ContentCacheLayout layout(root, 11, 17);
    ContentRangeDb db;
    filesystem::CreateDirRecursively(root);
    if (db.Init(root + "/chunks.db", nullptr, [] {}, [] {}, {}) != SUCCESS) std::abort();
    db.database()->ExecuteQuery("BEGIN", "bench");
    for (int64_t id = 1; id <= n; ++id) {
      filesystem::CreateDirRecursively(layout.EntryDirForId(id));
      const int fd = open(layout.PathForId(id).c_str(), O_CREAT | O_WRONLY, 0644);
      close(fd);
      const absl::Time t = absl::FromUnixSeconds(1000000 + (id * 7919) % n);
      filesystem::SetFileTimes(layout.PathForId(id), t, t);
      db.WriteRanges(id, {{0, kUnit}}, kUnit);
    }
    db.database()->ExecuteQuery("COMMIT", "bench");
  }
  ContentCacheHarness harness;
  options::ContentCacheOptions options = ContentCacheHarness::DefaultOptions(root);
  options.set_min_delay_before_initial_scan_ms(0);
  if (harness.Start(options) != SUCCESS) std::abort();
  harness.OnOwner([&] {
    harness.cache()->EnableEviction();
    return 0;
  });
  while (!harness.OnOwner([&] { return harness.cache()->did_initial_disk_scan(); })) {
    std::this_thread::yield();
  }
  CacheResetOptions pinned;
  pinned.set_cache(CONTENT);
  pinned.set_eviction_type(PINNED);
  for (auto _ : state) {
    harness.Await<plenko::ds::Status>([&](ContentCache::StatusCallback done) {
      ContentCacheImpl* cache = harness.cache();
      cache->SetCapacityBytes(cache->total_evictable_physical_usage_bytes() - 10 * kUnit + 1);
      cache->ResetContentCache(pinned, done);
    });
  }
  state.counters["entries"] = static_cast<double>(n);
}
BENCHMARK(BM_EvictionPass)
    ->Arg(10000)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
}  // namespace ombrel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ombrel::CachedEntry::Release();
  return 0;
}

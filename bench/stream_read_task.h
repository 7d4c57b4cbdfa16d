// A minimal read-content task for the read benchmarks: it reads its range from one input stream
// opened for the file, as the real task reads through the stream kept in the item's content
// context, so that a benchmark measures the engine's own cost per read around it; the cached file
// such a task reads; and the piece-by-piece cache writes a download makes, the baseline of cold
// reads.

#ifndef BENCH_STREAM_READ_TASK_H_
#define BENCH_STREAM_READ_TASK_H_

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "client/base/buffer.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/common/content_cache.h"
#include "client/sync/sync_engine_task.h"

namespace ombrel {
namespace sync {

class StreamReadTask : public SyncEngineTask {
 public:
  StreamReadTask(TypeId type, ContentCache* cache, CacheStream* stream, int64_t offset,
                 int64_t length)
      : type_(std::move(type)), cache_(cache), stream_(stream), offset_(offset), length_(length) {}

  void Run(Completion completion) override {
    cache_->Read(offset_, length_, ContentCache::kRespectHoles, stream_,
                 [completion = std::move(completion)](plenko::ds::Status status, Buffer data) {
                   Result result(status);
                   result.data = std::move(data);
                   completion(std::move(result));
                 });
  }
  const TypeId& GetTypeId() const override { return type_; }

 private:
  const TypeId type_;
  ContentCache* const cache_;
  CacheStream* const stream_;
  const int64_t offset_;
  const int64_t length_;
};

// Writes `bytes` into cache entry `entry_id` from offset 0, one cache write per piece of
// `piece_size` bytes, as a download stores what the network hands it, and closes the entry; aborts
// when the cache fails. The cache's work runs on `executor`.
inline void WriteCachePieces(ContentCache* cache, ManualTaskExecutor* executor, int64_t entry_id,
                             std::string_view bytes, int64_t piece_size) {
  CacheStream* output = nullptr;
  cache->OpenOutputStream(entry_id, [&output](plenko::ds::Status, CacheStream* s) { output = s; });
  executor->RunUntilIdle();
  if (output == nullptr) std::abort();
  for (size_t offset = 0; offset < bytes.size(); offset += piece_size) {
    const std::string_view piece = bytes.substr(offset, piece_size);
    ChunkedBuffer data(1);
    data.front().Append(piece.data(), piece.size());
    cache->Write(std::move(data), static_cast<int64_t>(offset), output,
                 [](plenko::ds::Status status, WriteResults) {
                   if (status != plenko::ds::SUCCESS) std::abort();
                 });
  }
  cache->Close(&output, [](plenko::ds::Status) {});
  executor->RunUntilIdle();
}

// Writes `size` bytes into cache entry `entry_id` and answers an input stream of it; aborts when
// the cache fails. The cache's work runs on `executor`.
inline CacheStream* WriteCachedFile(ContentCache* cache, ManualTaskExecutor* executor,
                                    int64_t entry_id, int64_t size) {
  WriteCachePieces(cache, executor, entry_id, std::string(size, 'x'), size);
  CacheStream* input = nullptr;
  cache->OpenInputStream(entry_id, ContentCache::kDefault,
                         [&input](plenko::ds::Status, CacheStream* s) { input = s; });
  executor->RunUntilIdle();
  if (input == nullptr) std::abort();
  return input;
}

}  // namespace sync
}  // namespace ombrel

#endif  // BENCH_STREAM_READ_TASK_H_

// A minimal read-content task for the read benchmarks: it reads its range from one input stream
// opened for the file, as the real task reads through the stream kept in the item's content
// context, so that a benchmark measures the engine's own cost per read around it.

#ifndef BENCH_STREAM_READ_TASK_H_
#define BENCH_STREAM_READ_TASK_H_

#include <cstdint>
#include <utility>

#include "client/base/buffer.h"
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

}  // namespace sync
}  // namespace ombrel

#endif  // BENCH_STREAM_READ_TASK_H_

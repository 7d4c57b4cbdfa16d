// How the content cache's capacity is settled: a heuristic looks at the disk that holds the cache
// and at the configured limits, and reports each capacity it settles through a callback that the
// file system turns into the cache's new capacity.
//
// Threading: created, initialised and asked on the file system's message loop; the capacity
// callback is called there too.

#ifndef FS_CORE_STREAM_CACHE_CAPACITY_HEURISTIC_H_
#define FS_CORE_STREAM_CACHE_CAPACITY_HEURISTIC_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dataservice/proto/status.pb.h"
#include "fs/proto/features.pb.h"

namespace ombrel {
class ContentCache;
class TaskExecutor;
namespace filesystem {
class FilesystemInterface;
}  // namespace filesystem
}  // namespace ombrel

namespace ombrel::fs {

class MetricsRecorder;

class Heuristic {
 public:
  using CapacityCallback = std::function<void(int64_t bytes)>;

  struct Params {
    // The cache's root folder; its disk is the one measured.
    std::string content_cache_path;
    std::shared_ptr<ContentCache> content_cache;
    CacheCapacityHeuristic kind = INCLUDE_ALL;
    // Share of the disk the cache may take, in percent.
    int32_t percentage = 0;
    int64_t default_capacity_kbytes = 0;
    int64_t max_capacity_kbytes = 0;
    // Not owned; the file system's message loop.
    TaskExecutor* loop = nullptr;
    // Not owned; may be null.
    MetricsRecorder* metrics_recorder = nullptr;
    // Not owned; answers the disk's free and total space.
    filesystem::FilesystemInterface* filesystem = nullptr;
    // Told every capacity the heuristic settles, in bytes.
    CapacityCallback on_capacity;
  };

  virtual ~Heuristic() = default;

  virtual void Init(Params params) = 0;
  // The cache has finished its first scan of the disk.
  virtual void DidInitialDiskScan() = 0;
  // The capacity settled last, in bytes.
  virtual plenko::ds::Status GetCapacity(int64_t* bytes) = 0;
};

// The heuristic of a volume whose files another process serves: the cache holds nothing of its
// own, so its capacity is 0, reported once during Init.
class VoidHeuristic : public Heuristic {
 public:
  void Init(Params params) override { params.on_capacity(0); }
  void DidInitialDiskScan() override {}
  plenko::ds::Status GetCapacity(int64_t* bytes) override {
    *bytes = 0;
    return plenko::ds::SUCCESS;
  }
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_CACHE_CAPACITY_HEURISTIC_H_

#include "client/common/null_content_cache.h"

#include <functional>
#include <memory>
#include <utility>

#include "client/common/storeless_content_cache.h"

namespace ombrel {
namespace {

using plenko::ds::Status;

class NullContentCacheImpl final : public StorelessContentCache {
 public:
  void Initialize(const options::ContentCacheOptions& /*options*/, TaskExecutor* /*owner_executor*/,
                  TaskExecutor* /*io_executor*/, ExecutionContextPool* /*context_pool*/,
                  MetricsDelegate* /*metrics_delegate*/, StructuredLogger* /*logger*/,
                  StatusCallback callback) override {
    callback(plenko::ds::SUCCESS);
  }
  void OpenOutputStream(int64_t /*id*/, StreamCallback callback) override {
    callback(plenko::ds::UNSUPPORTED, nullptr);
  }
  // As for an entry without content.
  void OpenInputStream(int64_t /*id*/, ReadMode /*mode*/, StreamCallback callback) override {
    callback(plenko::ds::UNAVAILABLE_RESOURCE, nullptr);
  }
  // No stream was ever handed out; the caller's pointer is left as it is.
  void Close(CacheStream** /*stream*/, StatusCallback callback) override {
    callback(plenko::ds::UNSUPPORTED);
  }
  void Read(int64_t /*offset*/, int64_t /*length*/, CacheHolesMode /*mode*/,
            CacheStream* /*stream*/, BufferCallback callback) override {
    callback(plenko::ds::UNSUPPORTED, Buffer());
  }
  void SetReadObserver(CacheStream* /*stream*/, ReadObserver /*observer*/) override {}
  Status GetSize(CacheStream* /*stream*/, int64_t* /*size*/) override {
    return plenko::ds::UNSUPPORTED;
  }
  void GetEntrySize(int64_t /*id*/, Int64Callback callback) override {
    callback(plenko::ds::UNSUPPORTED, 0);
  }
  void HasEntry(int64_t /*id*/, BoolCallback callback) override {
    callback(plenko::ds::SUCCESS, false);
  }
  void Write(ChunkedBuffer /*data*/, int64_t /*offset*/, CacheStream* /*stream*/,
             WriteCallback callback) override {
    callback(plenko::ds::UNSUPPORTED, WriteResults());
  }
  void GetAvailableLength(int64_t /*id*/, int64_t /*offset*/, CacheHolesMode /*mode*/,
                          Int64Callback callback) override {
    callback(plenko::ds::UNSUPPORTED, 0);
  }
  void GetNextAvailableRange(int64_t /*id*/, int64_t /*offset*/, CacheHolesMode /*mode*/,
                             int64_t /*length*/, Int64Callback callback) override {
    callback(plenko::ds::UNSUPPORTED, -1);
  }

  bool HasDirtyCount(int64_t /*id*/) override { return false; }
  bool SupportsDirtyCounts() override { return false; }
  Status GetUsageBytes(int64_t* bytes) override {
    *bytes = 0;
    return plenko::ds::SUCCESS;
  }
  void GetEntryUsage(int64_t /*id*/, Int64Callback callback) override {
    callback(plenko::ds::UNSUPPORTED, 0);
  }
  void SetEntryContentId(int64_t /*id*/, int64_t /*content_id*/) override {}
  ContentFullyUploadedSubscriber* GetContentFullyUploadedSubscriber() override { return nullptr; }
};

}  // namespace

std::shared_ptr<ContentCache> CreateNullContentCache() {
  return std::make_shared<NullContentCacheImpl>();
}

}  // namespace ombrel

#include "client/common/null_content_cache.h"

#include <functional>
#include <memory>
#include <utility>

namespace ombrel {
namespace {

using plenko::ds::Status;

class NullContentCacheImpl final : public ContentCache {
 public:
  void Initialize(const options::ContentCacheOptions& /*options*/, TaskExecutor* /*owner_executor*/,
                  TaskExecutor* /*io_executor*/, ExecutionContextPool* /*context_pool*/,
                  MetricsDelegate* /*metrics_delegate*/, StructuredLogger* /*logger*/,
                  StatusCallback callback) override {
    callback(plenko::ds::SUCCESS);
  }
  void Shutdown() override {}
  void EnableEviction() override {}
  // There is never a write backlog to wait for.
  void WaitForPendingWrites(std::function<void()> callback) override { callback(); }
  void SetOpenLatencyObserver(OpenLatencyObserver /*observer*/) override {}
  void SetDbFullCallback(std::function<void()> /*callback*/) override {}
  void SetDbCorruptCallback(std::function<void()> /*callback*/) override {}
  // There is no disk scan to wait for.
  void SetDidInitialDiskScanCallback(std::function<void()> callback) override { callback(); }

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
  void Truncate(int64_t /*length*/, CacheStream* /*stream*/, StatusCallback callback) override {
    callback(plenko::ds::UNSUPPORTED);
  }
  void MarkStreamsStale(int64_t /*id*/) override {}

  void GetAvailableLength(int64_t /*id*/, int64_t /*offset*/, CacheHolesMode /*mode*/,
                          Int64Callback callback) override {
    callback(plenko::ds::UNSUPPORTED, 0);
  }
  void GetNextAvailableRange(int64_t /*id*/, int64_t /*offset*/, CacheHolesMode /*mode*/,
                             int64_t /*length*/, Int64Callback callback) override {
    callback(plenko::ds::UNSUPPORTED, -1);
  }

  Status IncrementDirtyCount(int64_t /*id*/) override { return plenko::ds::SUCCESS; }
  void DecrementDirtyCount(int64_t /*id*/) override {}
  bool HasDirtyCount(int64_t /*id*/) override { return false; }
  bool SupportsDirtyCounts() override { return false; }
  bool CanEvict(int64_t /*id*/) override { return true; }
  Status LockEntry(int64_t /*id*/) override { return plenko::ds::SUCCESS; }
  void UnlockEntry(int64_t /*id*/) override {}
  bool IsEntryLocked(int64_t /*id*/) override { return false; }

  // Nothing is stored, so every entry asked for is already gone: each callback runs at once, so
  // that no caller waits on content that will never be removed.
  void ScheduleDeleteWithCallbacks(
      const absl::flat_hash_set<int64_t>& /*ids*/,
      absl::flat_hash_map<int64_t, std::function<void()>> callbacks) override {
    for (auto& [id, callback] : callbacks) {
      if (callback) callback();
    }
  }
  Status GetEvictableUsageBytes(int64_t* /*bytes*/) override {
    return plenko::ds::TEMPORARILY_UNAVAILABLE;
  }
  Status GetUsageBytes(int64_t* bytes) override {
    *bytes = 0;
    return plenko::ds::SUCCESS;
  }
  int64_t GetCapacityBytes() override { return -1; }
  void SetCapacityBytes(int64_t /*bytes*/) override {}
  void GetMaxId(Int64Callback callback) override { callback(plenko::ds::SUCCESS, 1); }
  int64_t GetCachedBytes(CacheStream* /*stream*/) override { return 0; }
  void GetEntryUsage(int64_t /*id*/, Int64Callback callback) override {
    callback(plenko::ds::UNSUPPORTED, 0);
  }
  void SetEntryContentId(int64_t /*id*/, int64_t /*content_id*/) override {}
  EntryState GetEntryState(int64_t /*id*/) override { return kEntryPresent; }
  void SetWriteStatus(Status /*status*/) override {}
  void HasEnoughSpace(int64_t /*bytes*/, BoolCallback callback) override {
    callback(plenko::ds::SUCCESS, true);
  }
  ContentFullyUploadedSubscriber* GetContentFullyUploadedSubscriber() override { return nullptr; }
  void ResetContentCache(CacheResetOptions /*options*/, const StatusCallback& callback) override {
    callback(plenko::ds::SUCCESS);
  }
  bool IsResetInProgress() override { return false; }
};

}  // namespace

std::shared_ptr<ContentCache> CreateNullContentCache() {
  return std::make_shared<NullContentCacheImpl>();
}

}  // namespace ombrel

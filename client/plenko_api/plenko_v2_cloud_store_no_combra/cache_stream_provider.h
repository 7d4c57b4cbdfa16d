// The body part of a content upload: a range of one content-cache stream, read piece by piece as
// the HTTP client asks for it, so that file content is never held whole in memory.
//
// A read is never longer than what is left of the range, so content that grew in the cache after
// the body's size was announced cannot push the body past its Content-Length. An upload whose
// cancel is under way answers TEMPORARILY_UNAVAILABLE at its next read.
//
// Threading: used on the store thread; the cache answers on the caller's thread. A read that
// completes after the provider is gone writes nothing.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_CACHE_STREAM_PROVIDER_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_CACHE_STREAM_PROVIDER_H_

#include <cstdint>
#include <memory>

#include "client/common/content_cache.h"
#include "client/common/metrics_delegate.h"
#include "client/common/upload_tracker.h"
#include "client/plenko_api/plenko_util_no_combra/data_provider.h"

namespace ombrel::no_combra {

class CacheStreamProvider : public DataProvider {
 public:
  // Sends `length` bytes of `stream` from `offset`. None of the pointers is owned; `stream` and
  // `cache` must outlive the provider; `upload_tracker` and `metrics_delegate` may be null.
  CacheStreamProvider(CacheStream* stream, ContentCache* cache, MetricsDelegate* metrics_delegate,
                      const UploadTracker* upload_tracker, int64_t offset, int64_t length,
                      int64_t stable_id);

  void GetSize(SizeCallback callback) override;
  void GetData(uint64_t position, size_t count, char* destination, DataCallback callback) override;

 private:
  CacheStream* const stream_;
  ContentCache* const cache_;
  MetricsDelegate* const metrics_delegate_;
  const UploadTracker* const upload_tracker_;
  const int64_t offset_;
  const int64_t length_;
  const int64_t stable_id_;
  const std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_CACHE_STREAM_PROVIDER_H_

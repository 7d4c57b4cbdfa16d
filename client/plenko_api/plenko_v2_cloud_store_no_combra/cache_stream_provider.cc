// The content-cache body part of uploads.
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/cache_stream_provider.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "client/base/logging.h"

namespace ombrel::no_combra {
namespace {

constexpr uint32_t kStreamGivenCheck = 0x5A1C0601;
constexpr uint32_t kRangeCheck = 0x5A1C0602;
constexpr uint32_t kFailedReadEmptyCheck = 0x5A1C0603;

}  // namespace

CacheStreamProvider::CacheStreamProvider(CacheStream* stream, ContentCache* cache,
                                         MetricsDelegate* metrics_delegate,
                                         const UploadTracker* upload_tracker, int64_t offset,
                                         int64_t length, int64_t stable_id)
    : stream_(stream),
      cache_(cache),
      metrics_delegate_(metrics_delegate),
      upload_tracker_(upload_tracker),
      offset_(std::max<int64_t>(offset, 0)),
      length_(std::max<int64_t>(length, 0)),
      stable_id_(stable_id) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, stream != nullptr && cache != nullptr,
                         kStreamGivenCheck);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, offset >= 0 && length >= 0, kRangeCheck);
}

void CacheStreamProvider::GetSize(SizeCallback callback) {
  callback(static_cast<uint64_t>(length_));
}

void CacheStreamProvider::GetData(uint64_t position, size_t count, char* destination,
                                  DataCallback callback) {
  if (upload_tracker_ != nullptr && upload_tracker_->Contains(stable_id_)) {
    callback(plenko::ds::TEMPORARILY_UNAVAILABLE, 0);
    return;
  }
  const uint64_t length = static_cast<uint64_t>(length_);
  if (position > length) {
    if (metrics_delegate_ != nullptr) metrics_delegate_->RecordReadAfterEof();
    callback(plenko::ds::READ_AFTER_EOF, 0);
    return;
  }
  const uint64_t wanted = std::min<uint64_t>(count, length - position);
  if (wanted == 0 || stream_ == nullptr || cache_ == nullptr) {
    callback(wanted == 0 ? plenko::ds::SUCCESS : plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0);
    return;
  }
  cache_->Read(
      offset_ + static_cast<int64_t>(position), static_cast<int64_t>(wanted),
      ContentCache::kIgnoreHoles, stream_,
      [alive = std::weak_ptr<char>(alive_), destination, wanted, callback = std::move(callback),
       metrics_delegate = metrics_delegate_](plenko::ds::Status status, Buffer buffer) {
        if (alive.expired()) return;
        if (status != plenko::ds::SUCCESS) {
          OMBREL_LOG(ERROR) << "Read to buffer failed with status Status::"
                            << plenko::ds::Status_Name(status);
          if (!buffer.empty()) {
            OMBREL_LOG(ERROR) << "Read to buffer failed but buffer is not empty";
            ReportFailedCheck(metrics_delegate, kFailedReadEmptyCheck, "false", OMBREL_FROM_HERE);
          }
          callback(status, 0);
          return;
        }
        const uint64_t copied = std::min<uint64_t>(buffer.size(), wanted);
        if (copied > 0) std::memcpy(destination, buffer.data(), copied);
        callback(plenko::ds::SUCCESS, copied);
      });
}

}  // namespace ombrel::no_combra

#include "dataservice/util/thumbnail_cache_id.h"

#include "dataservice/proto/query.pb.h"

namespace plenko::ds {
namespace {

constexpr int kWidthShift = 36;
constexpr int kHeightShift = 49;
constexpr int kCropShift = 62;
constexpr int kMarkerShift = 63;
constexpr uint64_t kStableIdMask = (uint64_t{1} << kWidthShift) - 1;
constexpr uint64_t kSizeMask = (uint64_t{1} << 13) - 1;

bool FitsSize(int32_t size) { return size >= 0 && static_cast<uint64_t>(size) <= kSizeMask; }

}  // namespace

std::optional<uint64_t> ThumbnailCacheIdFromRequest(const ThumbnailRequest& request) {
  const int64_t stable_id = request.stable_id();
  if (stable_id < 0 || static_cast<uint64_t>(stable_id) > kStableIdMask) return std::nullopt;
  const uint64_t id = static_cast<uint64_t>(stable_id);
  if (request.crop() && request.width() == 128 && request.height() == 128) return id;
  if (!FitsSize(request.width()) || !FitsSize(request.height())) return std::nullopt;
  const uint64_t packed = id | (static_cast<uint64_t>(request.width()) << kWidthShift) |
                          (static_cast<uint64_t>(request.height()) << kHeightShift) |
                          (uint64_t{request.crop()} << kCropShift);
  // Width 0, height 0, no crop: without the marker this is the default request's key.
  return packed == id ? id | (uint64_t{1} << kMarkerShift) : packed;
}

ThumbnailRequest ThumbnailRequestFromCacheId(uint64_t id) {
  ThumbnailRequest request;
  request.set_stable_id(static_cast<int64_t>(id & kStableIdMask));
  if (id > kStableIdMask) {
    request.set_width(static_cast<int32_t>((id >> kWidthShift) & kSizeMask));
    request.set_height(static_cast<int32_t>((id >> kHeightShift) & kSizeMask));
    request.set_crop(((id >> kCropShift) & 1) != 0);
  }
  return request;
}

}  // namespace plenko::ds

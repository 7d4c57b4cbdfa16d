// The thumbnail cache id: one 64-bit key for a thumbnail request, under which the thumbnail's
// content is cached. A request for the default thumbnail (128 by 128, cropped) is keyed by the
// item's stable id alone; any other request packs the stable id into bits 0-35, the width into
// bits 36-48, the height into bits 49-61 and the crop flag into bit 62.
//
// Only values that fit are packed. A stable id outside 0..2^36-1 or a size outside 0..8191 would
// spill into a neighbouring field and name another request's image, so such requests get no id.
// A request of width 0, height 0 without crop would pack to the bare stable id, the key of the
// default request; it is marked with bit 63, which decoding ignores, so that every packed id
// decodes back to the request it came from.

#ifndef DATASERVICE_UTIL_THUMBNAIL_CACHE_ID_H_
#define DATASERVICE_UTIL_THUMBNAIL_CACHE_ID_H_

#include <cstdint>
#include <optional>

namespace plenko::ds {

class ThumbnailRequest;

// The cache id of `request`, reading absent fields as their defaults; nullopt when the request
// cannot be keyed without colliding with another (see above).
std::optional<uint64_t> ThumbnailCacheIdFromRequest(const ThumbnailRequest& request);

// The request that `id` stands for: `stable_id` from bits 0-35; when any higher bit is set, also
// `width`, `height` and `crop` (all set); otherwise those stay absent and read 128, 128, true.
ThumbnailRequest ThumbnailRequestFromCacheId(uint64_t id);

}  // namespace plenko::ds

#endif  // DATASERVICE_UTIL_THUMBNAIL_CACHE_ID_H_

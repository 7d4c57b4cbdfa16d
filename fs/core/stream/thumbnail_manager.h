// Serves the thumbnails of items: the file system hands thumbnail requests to the one it owns, and
// the sync library's thumbnail fetches are reported back to it.
//
// Threading: called on the file system's message loop; callbacks are answered there.

#ifndef FS_CORE_STREAM_THUMBNAIL_MANAGER_H_
#define FS_CORE_STREAM_THUMBNAIL_MANAGER_H_

#include <cstdint>
#include <functional>
#include <string>

#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel::fs {

class ThumbnailManager {
 public:
  using ThumbnailCallback = std::function<void(plenko::ds::Status, std::string)>;

  virtual ~ThumbnailManager() = default;

  // Answers `callback` once with the thumbnail bytes of the requested item, or a failure and an
  // empty string.
  virtual void GetThumbnail(const plenko::ds::ThumbnailRequest& request,
                            ThumbnailCallback callback) = 0;
  // A fetch of the thumbnail stored under `thumbnail_cache_id` ended: every request waiting for it
  // is answered, with the thumbnail on SUCCESS and with `status` otherwise.
  virtual void OnThumbnailFetched(plenko::ds::Status status, int64_t thumbnail_cache_id) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_THUMBNAIL_MANAGER_H_

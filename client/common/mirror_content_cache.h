// The content cache of the mirror's sync-library instance. The mirror keeps the content of mirrored
// items in the mirrored folders, not in a cache directory: an item being uploaded is read from the
// copy that the mirror registered for it, an item being downloaded is written to the download file
// that the mirror registered. This cache hands the sync engine's upload and download tasks their
// usual content-cache streams on those files. It learns where they are, by the item's stable id,
// from the mirror through MirrorLocalPathProvider, reports every open, read, write and close of
// such a file to it, and does the file work itself on its I/O executor. It keeps no folders,
// ranges, capacity, eviction or dirty counts: those operations answer with fixed values.
//
// The sync engine tells the cache which item an entry belongs to with SetEntryContentId (the
// content id is the item's stable id); an entry it was never told about cannot be opened. The cache
// is also the instance's ContentFullyUploadedSubscriber and passes completed uploads on to the
// mirror.

#ifndef CLIENT_COMMON_MIRROR_CONTENT_CACHE_H_
#define CLIENT_COMMON_MIRROR_CONTENT_CACHE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/common/content_cache.h"
#include "dataservice/proto/status.pb.h"

namespace plenko::ds {
class Item;
}  // namespace plenko::ds

namespace ombrel {

// What the sync library asks of the mirror about the files that hold its items' content; the
// mirror's path provider implements it over its file-transfer coordinator. Every operation takes an
// item's stable id and returns at once. Operations with a callback answer exactly once, never
// inside the call, on the executor the implementation was given for its answers (for the mirror
// content cache: the cache's owner executor). Paths are empty in failure answers.
class MirrorLocalPathProvider {
 public:
  // How a file was opened: for reading by an upload, or for writing by a download.
  enum OpenMode : int {
    kRead = 0,
    kWrite = 1,
  };

  using PathCallback = std::function<void(plenko::ds::Status, std::string path)>;
  using StatusCallback = std::function<void(plenko::ds::Status)>;

  virtual ~MirrorLocalPathProvider() = default;

  // The file to read for the item's upload: SUCCESS with the registered upload copy;
  // TEMPORARILY_UNAVAILABLE while an upload is pending but not registered yet; UNAVAILABLE_RESOURCE
  // when the item is being downloaded or is not registered at all.
  virtual void ReadPathForId(int64_t stable_id, PathCallback callback) = 0;
  // The file to write for the item's download: SUCCESS with the registered download path, else
  // UNAVAILABLE_RESOURCE.
  virtual void WritePathForId(int64_t stable_id, PathCallback callback) = 0;
  // kRead marks the registered upload as in progress (UNAVAILABLE_RESOURCE when there is none).
  // kWrite answers SUCCESS when the download is registered at exactly `path`,
  // ITEM_DOWNLOAD_CANCELLED when it is registered elsewhere, UNAVAILABLE_RESOURCE when it is not
  // registered. Any other mode is UNSUPPORTED.
  virtual void NotifyFileOpenedForId(int64_t stable_id, const std::string& path, OpenMode mode,
                                     StatusCallback callback) = 0;
  // Before each read of an upload: SUCCESS while it is in progress, PRECONDITION_FAILED once it
  // was cancelled or superseded, UNAVAILABLE_RESOURCE when no upload is registered.
  virtual void NotifyFileReadForId(int64_t stable_id, StatusCallback callback) = 0;
  // Before each write of a download: SUCCESS when the download is registered at exactly `path`,
  // else ITEM_DOWNLOAD_CANCELLED.
  virtual void NotifyFileWriteForId(int64_t stable_id, const std::string& path,
                                    StatusCallback callback) = 0;
  // The item's file was closed. Never answered.
  virtual void NotifyFileClosedForId(int64_t stable_id) = 0;
  // The item's content has been recorded as fully uploaded. Never answered; `item` may be
  // destroyed as soon as the call returns.
  virtual void NotifyUploadCompleteForId(int64_t stable_id, const plenko::ds::Item& item) = 0;
};

// Makes the mirror's content cache over `path_provider` (not owned), which must outlive the cache
// and answer on the owner executor later given to Initialize.
//
// Threading: every operation is called on the owner executor, and every callback runs there; file
// opens, reads, writes, closes, free-space probes and entry-size lookups run on the I/O executor.
// GetSize reads file metadata on the calling thread. A stream must not be closed while a read or a
// write on it is unanswered. Work still queued when the cache is destroyed does nothing, and its
// callbacks are never invoked.
std::shared_ptr<ContentCache> CreateMirrorContentCache(MirrorLocalPathProvider* path_provider);

}  // namespace ombrel

#endif  // CLIENT_COMMON_MIRROR_CONTENT_CACHE_H_

// The content context of one open item: the record that the file system's open handle and every
// content task of the item share (reads, writes, fetches, the close). The open task creates it,
// always into a std::shared_ptr; the last holder destroys it. The engine reads it to decide how a
// read, a flush, a close or a size query goes, and the content tasks write it.
//
// Threading: created, read and written on the sync engine's executor (and in the execution
// contexts of its pool, which run on that thread). No locks.

#ifndef CLIENT_SYNC_CONTENT_CONTEXT_IMPL_H_
#define CLIENT_SYNC_CONTENT_CONTEXT_IMPL_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "client/base/buffer.h"
#include "client/base/clock.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class CacheStream;

// The library's public face of an open item's content.
class ContentContext {
 public:
  virtual ~ContentContext() = default;
  // The extension of the item's local title.
  virtual const std::string& file_extension() const = 0;
  // The item lies in a shared store and is not its root.
  virtual bool in_shared_store() const = 0;
};

namespace sync {

// Why a content context is opened.
enum OpenMode : int32_t {
  // Reading and writing by a client.
  OPEN_FOR_READ = 0,
  // Only to download the content (pinning, prefetching).
  OPEN_FOR_PREFETCH = 1,
  // To download the source content of a swap into the entry the caller names.
  OPEN_FOR_SWAP = 2,
};

// Where the context's content fetches stand.
enum PendingDownloadState : int32_t {
  NONE = 0,
  // A fetch is queued and has not chosen its ranges yet.
  PENDING = 1,
  // Fetches run over `fetch_ranges`.
  RUNNING = 2,
};

class ContentContextImpl : public ContentContext {
 public:
  // What the open task computes from the item and its content entry.
  struct Params {
    OpenMode open_mode = OPEN_FOR_READ;
    int64_t stable_id = 0;
    // The item's id; an id with the local prefix (never uploaded) leaves the cloud id empty.
    std::string item_id;
    int64_t content_cache_id = 0;
    // Empty when the item has no cloud content; the size is then negative.
    std::string revision_id;
    int64_t revision_cloud_content_size = -1;
    int64_t content_cache_entry_size = 0;
    bool can_modify_content = false;
    bool has_local_content = false;
    bool is_downloadable = false;
    bool has_swap_stable_id = false;
    std::string file_extension;
    bool in_shared_store = false;
    std::string title;
  };

  explicit ContentContextImpl(Params params);

  const std::string& file_extension() const override { return file_extension_; }
  bool in_shared_store() const override { return in_shared_store_; }

  int64_t stable_id() const { return stable_id_; }
  // The item's cloud id; empty for an item that exists only locally.
  const std::string& cloud_read_only_item_id() const { return cloud_item_id_; }
  int32_t open_count() const { return open_count_; }

  // The bytes buffered in `write_buffer`.
  int64_t write_buffer_size() const;
  // The item's content differs from its cloud revision here: it was local from the start, it was
  // written through this context, or its entry holds content to upload.
  bool HasLocalChanges() const {
    return has_local_content || was_written || needs_flush || dirty_handle_set;
  }

  const OpenMode open_mode;
  // The content-cache entry that holds the item's content; fixed.
  const int64_t content_cache_id;
  // The cloud revision the entry holds, and its size; empty and negative when there is none.
  std::string revision_id;
  int64_t revision_cloud_content_size;
  // The entry's size; raised by fetches and writes.
  int64_t content_cache_entry_size;
  // Bytes written by applications and not yet stored in the cache, from
  // `write_buffer_start_offset` on (-1 while nothing is buffered).
  ChunkedBuffer write_buffer;
  int64_t write_buffer_start_offset = -1;
  const bool can_modify_content;
  // The item's content exists only locally (never uploaded, or a local content size); fixed.
  const bool has_local_content;
  const bool is_downloadable;
  const bool has_swap_stable_id;
  // An application wrote or truncated through the context; never cleared.
  bool was_written = false;
  // The modified flag: writes are buffered or a truncation is pending; cleared by a flush.
  bool needs_flush = false;
  // The dirty flag: the entry holds local content that must be uploaded (set by the write path
  // on its first change, or by a forced upload); never cleared.
  bool dirty_handle_set = false;
  std::string title;
  // Openers sharing the context; 1 at creation.
  int32_t open_count_ = 1;
  // Set by the last close: every later read, write or fetch of the context is refused.
  bool is_closed = false;
  // The first failure of a write, truncation or flush; once not SUCCESS it answers every later
  // write, truncation, flush and close of the context, so lost bytes are never reported stored.
  plenko::ds::Status write_status = plenko::ds::SUCCESS;
  // When the content was last changed: an application's write or truncate, or a committed change
  // of the item's modification date; stamped on the item by the next flush.
  absl::Time last_write_time = absl::UnixEpoch();
  // When a read last succeeded.
  SteadyTimePoint last_access_time{};
  // The entry's streams, owned by the content cache, opened on first need and closed by the last
  // close; null until then.
  CacheStream* input_stream = nullptr;
  CacheStream* output_stream = nullptr;
  // Kept by the content fetches: their state and the [begin, end) ranges they download.
  PendingDownloadState pending_download_state = NONE;
  std::vector<std::pair<int64_t, int64_t>> fetch_ranges;
  // Content fetch tasks of the context that were created and have not finished (a task absorbed
  // by another one gives its count back at once).
  int64_t pending_fetch_content_task_instances = 0;
  // A fetch brought the cloud content in up to where its download was meant to end.
  bool content_downloaded = false;
  // A cloud download of the context has begun, and how many have.
  bool download_started = false;
  int64_t downloads_started = 0;

 private:
  // The registry renumbers a context when a swap moves its content to another item.
  friend class ContentContextCache;

  int64_t stable_id_;
  std::string cloud_item_id_;
  std::string file_extension_;
  bool in_shared_store_;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_CONTENT_CONTEXT_IMPL_H_

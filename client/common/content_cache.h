// The content cache: the store of file content that every sync-library instance uses. Each cached
// revision of a file is one entry, named by a positive 64-bit entry id allocated by the local store;
// an entry's bytes may be present only in part, and the present byte ranges are recorded. The sync
// engine's tasks write downloaded or locally changed content through output streams, read it back
// through input streams, ask which ranges are present, keep content that still has to be uploaded
// out of eviction (dirty counts and locks) and reset the cache.
//
// Implementations: the disk cache made by CreateContentCache (content files under a root folder plus
// a SQLite range database), the mirror's cache (the mirror's own files) and a cache that stores
// nothing. They are held by shared pointers; users below the library facade get raw pointers.
//
// Threading: every operation is called on the owner executor given to Initialize, and every
// callback runs there, exactly once. Callbacks of work that needs the disk never run inside the
// call; answers that need no disk work (a write refused by SetWriteStatus, a reset that does not
// concern content) may. After Shutdown, callbacks of work that had not run yet are never invoked.
//
// Byte ranges are half-open [begin, end); sizes and offsets are signed 64-bit byte counts.

#ifndef CLIENT_COMMON_CONTENT_CACHE_H_
#define CLIENT_COMMON_CONTENT_CACHE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/time/time.h"
#include "client/base/buffer.h"
#include "client/proto/content.pb.h"
#include "dataservice/proto/status.pb.h"

namespace plenko::ds {
class Item;
}  // namespace plenko::ds

namespace ombrel {

namespace options {
class ContentCacheOptions;
}  // namespace options

class ExecutionContextPool;
class MetricsDelegate;
class StructuredLogger;
class TaskExecutor;
class Tracer;

// An open stream on one entry. Opaque to callers: they get one from OpenOutputStream or
// OpenInputStream, pass it back to the stream operations, and give it up with Close, after which
// it must not be used.
class CacheStream {
 public:
  virtual ~CacheStream() = default;

 protected:
  CacheStream() = default;
};

// The result of a write; both fields are 0 unless the write succeeded.
struct WriteResults {
  // Bytes present without a gap from the write's offset on, after the write (at least its size).
  int64_t contiguous_length = 0;
  // Bytes of the written range that were already recorded as present before the write.
  int64_t overlap_bytes = 0;
};

// Told by the sync engine when an item's content has been recorded as fully uploaded. Only the
// mirror's cache implements it (ContentCache::GetContentFullyUploadedSubscriber).
class ContentFullyUploadedSubscriber {
 public:
  virtual ~ContentFullyUploadedSubscriber() = default;
  // `stable_id` is the item's stable id. Called on the cache's owner executor.
  virtual void OnContentFullyUploaded(int64_t stable_id, const plenko::ds::Item& item) = 0;
};

class ContentCache {
 public:
  // The mode of an input stream.
  enum ReadMode : int {
    kDefault = 0,
    // After any successful Write or Truncate of the entry (through any stream), or a
    // MarkStreamsStale of it, the stream is stale: Read and GetSize fail with PRECONDITION_FAILED.
    kFailIfModified = 1,
  };

  // How missing ranges are treated by reads and availability queries.
  enum CacheHolesMode : int {
    // Only recorded ranges are present; reads and queries stop at a hole.
    kRespectHoles = 0,
    // The range record is bypassed: every offset counts as present.
    kIgnoreHoles = 1,
  };

  // What was last recorded about an id's removal.
  enum EntryState : int {
    // Nothing recorded (the answer for any unknown id).
    kEntryPresent = 1,
    // A delete was asked for by ScheduleDeleteWithCallbacks.
    kEntryDeleteScheduled = 2,
    // Chosen for removal by an eviction pass.
    kEntryEvicted = 3,
  };

  using StatusCallback = std::function<void(plenko::ds::Status)>;
  using Int64Callback = std::function<void(plenko::ds::Status, int64_t)>;
  using BoolCallback = std::function<void(plenko::ds::Status, bool)>;
  using StreamCallback = std::function<void(plenko::ds::Status, CacheStream*)>;
  using BufferCallback = std::function<void(plenko::ds::Status, Buffer)>;
  using WriteCallback = std::function<void(plenko::ds::Status, WriteResults)>;
  using ReadObserver = std::function<void(plenko::ds::Status, int64_t offset, int64_t length)>;
  using OpenLatencyObserver = std::function<void(absl::Duration)>;

  // The disk cache drops posted work that has not run yet, without replies.
  virtual ~ContentCache() = default;

  // --- Lifetime (the virtual operations below are in their fixed slot order) ----------------

  // Called once, first. The executors, pool, delegate and logger (the last two may be null) must
  // outlive the cache. The callback tells whether the cache folders and range database are usable.
  virtual void Initialize(const options::ContentCacheOptions& options,
                          TaskExecutor* owner_executor, TaskExecutor* io_executor,
                          ExecutionContextPool* context_pool, MetricsDelegate* metrics_delegate,
                          StructuredLogger* logger, StatusCallback callback) = 0;
  // Stops all file work and closes the range database; when the I/O executor is a separate one,
  // blocks until it has also closed every open file. Final.
  virtual void Shutdown() = 0;
  // Allows eviction from now on and starts a first eviction check.
  virtual void EnableEviction() = 0;
  // Runs `callback` once the bytes accepted by Write and not yet written are at most 67108863; at
  // once when that already holds.
  virtual void WaitForPendingWrites(std::function<void()> callback) = 0;
  // Replaces the observer told how long each content-file open took.
  virtual void SetOpenLatencyObserver(OpenLatencyObserver observer) = 0;
  // Called when the range database reports a full disk; seen by a database opened after the call.
  virtual void SetDbFullCallback(std::function<void()> callback) = 0;
  // Called when the range database is found corrupt; seen by a database opened after the call.
  virtual void SetDbCorruptCallback(std::function<void()> callback) = 0;
  // Called when the initial disk scan has finished; at once, inside the call, when it already has.
  virtual void SetDidInitialDiskScanCallback(std::function<void()> callback) = 0;

  // --- Streams ------------------------------------------------------------------------------

  // Opens (creating when missing) the entry's content for writing; the entry is dirty while the
  // stream is open. On failure the stream is null.
  virtual void OpenOutputStream(int64_t id, StreamCallback callback) = 0;
  // Opens the entry's content for reading; UNAVAILABLE_RESOURCE when the entry has no content.
  virtual void OpenInputStream(int64_t id, ReadMode mode, StreamCallback callback) = 0;
  // Takes the stream out of `*stream` (left null before the call returns) and closes it.
  virtual void Close(CacheStream** stream, StatusCallback callback) = 0;
  // Reads up to `length` bytes at `offset`; under kRespectHoles never past the end of the present
  // range that contains `offset` (an offset in a hole gives SUCCESS and an empty buffer).
  virtual void Read(int64_t offset, int64_t length, CacheHolesMode mode, CacheStream* stream,
                    BufferCallback callback) = 0;
  // At most once per stream (a second call is a failed check); the observer sees every read on
  // the stream with the requested offset and length and the read's status.
  virtual void SetReadObserver(CacheStream* stream, ReadObserver observer) = 0;
  // The entry's logical length. PRECONDITION_FAILED on a stale kFailIfModified stream.
  virtual plenko::ds::Status GetSize(CacheStream* stream, int64_t* size) = 0;
  // The entry's logical length, loading the entry when needed; 0 with the failure status.
  virtual void GetEntrySize(int64_t id, Int64Callback callback) = 0;
  // Whether the entry has content (SUCCESS and false when it has none).
  virtual void HasEntry(int64_t id, BoolCallback callback) = 0;
  // Writes `data` at `offset` and records the range as present.
  virtual void Write(ChunkedBuffer data, int64_t offset, CacheStream* stream,
                     WriteCallback callback) = 0;
  // Sets the entry's length and drops the ranges beyond it.
  virtual void Truncate(int64_t length, CacheStream* stream, StatusCallback callback) = 0;
  // Makes every kFailIfModified input stream of the entry stale.
  virtual void MarkStreamsStale(int64_t id) = 0;

  // --- Ranges -------------------------------------------------------------------------------

  // Present bytes from `offset` to the end of the range that contains it (0 in a hole; the
  // largest int64 under kIgnoreHoles).
  virtual void GetAvailableLength(int64_t id, int64_t offset, CacheHolesMode mode,
                                  Int64Callback callback) = 0;
  // The first position at or after `offset` from which `length` bytes are present within one
  // range; -1 when there is none; `offset` itself under kIgnoreHoles or for a length <= 0.
  virtual void GetNextAvailableRange(int64_t id, int64_t offset, CacheHolesMode mode,
                                     int64_t length, Int64Callback callback) = 0;

  // --- Protection from eviction -------------------------------------------------------------

  // The entry (created when unknown) stays unevictable until the matching decrement. `id` > 0.
  virtual plenko::ds::Status IncrementDirtyCount(int64_t id) = 0;
  // Undoes one increment; the entry may then be removed or evicted.
  virtual void DecrementDirtyCount(int64_t id) = 0;
  // True when the entry is known and its dirty count is above zero.
  virtual bool HasDirtyCount(int64_t id) = 0;
  // Whether dirty counts are kept (callers check before asserting HasDirtyCount).
  virtual bool SupportsDirtyCounts() = 0;
  // True for an unknown id, else true when the entry is neither dirty nor locked.
  virtual bool CanEvict(int64_t id) = 0;
  // Makes the entry (created when unknown) unevictable until UnlockEntry.
  virtual plenko::ds::Status LockEntry(int64_t id) = 0;
  // Clears the lock of a known entry and gives it back to eviction.
  virtual void UnlockEntry(int64_t id) = 0;
  // The lock flag; false for an unknown id.
  virtual bool IsEntryLocked(int64_t id) = 0;

  // --- Removal, usage and capacity ----------------------------------------------------------

  // Removes the entries' content as soon as each can be removed, and runs the id's callback, when
  // there is one, once its content is gone. Returns before anything is deleted.
  virtual void ScheduleDeleteWithCallbacks(
      const absl::flat_hash_set<int64_t>& ids,
      absl::flat_hash_map<int64_t, std::function<void()>> callbacks) = 0;
  // Bytes held by evictable entries; TEMPORARILY_UNAVAILABLE (nothing written) until the initial
  // disk scan has finished.
  virtual plenko::ds::Status GetEvictableUsageBytes(int64_t* bytes) = 0;
  // Bytes held by all entries; TEMPORARILY_UNAVAILABLE until the initial disk scan has finished.
  virtual plenko::ds::Status GetUsageBytes(int64_t* bytes) = 0;
  virtual int64_t GetCapacityBytes() = 0;
  // Changes the capacity (bytes) and starts an eviction check.
  virtual void SetCapacityBytes(int64_t bytes) = 0;
  // The largest entry id that has content on disk, 0 when there is none.
  virtual void GetMaxId(Int64Callback callback) = 0;
  // Present bytes of the stream's entry (0 when the cache has no record of it).
  virtual int64_t GetCachedBytes(CacheStream* stream) = 0;
  // The entry's present bytes, loading the entry when needed.
  virtual void GetEntryUsage(int64_t id, Int64Callback callback) = 0;
  // Records which item (stable id) the entry belongs to; only the mirror's cache keeps it.
  virtual void SetEntryContentId(int64_t id, int64_t content_id) = 0;
  // What was last recorded for the id; kEntryPresent when nothing was.
  virtual EntryState GetEntryState(int64_t id) = 0;
  // While `status` is not SUCCESS, every Write answers it at once with zero results.
  virtual void SetWriteStatus(plenko::ds::Status status) = 0;
  // Whether `bytes` more can be written without going under the minimum free space.
  virtual void HasEnoughSpace(int64_t bytes, BoolCallback callback) = 0;
  // The cache's subscriber, or null (only the mirror's cache has one). Not owned.
  virtual ContentFullyUploadedSubscriber* GetContentFullyUploadedSubscriber() = 0;
  // Evicts what `options` select when they name the content cache; SUCCESS at once otherwise.
  virtual void ResetContentCache(CacheResetOptions options, const StatusCallback& callback) = 0;
  // True while a reset of evictable files is pending or the files it evicted are being removed.
  virtual bool IsResetInProgress() = 0;

  // Sums the logical sizes of all content files below a disk cache's root, without an instance.
  // Runs on the calling thread; on failure `*total` holds what was counted until then.
  static plenko::ds::Status GetTotalUsageBytes(const std::string& root_directory, int64_t* total);
};

// A new disk cache; `tracer` (may be null, not owned) records its I/O spans and must outlive it.
std::shared_ptr<ContentCache> CreateContentCache(Tracer* tracer);

// Where a disk cache keeps its content files: entry N lives at
// root/"d"+(N mod primary)/"d"+(N mod secondary)/N, ids in decimal without leading zeros. Paths are
// computed from validated ids only (never from a caller's text). Pure string work; any thread.
class ContentCacheLayout {
 public:
  // The counts must be valid (ValidFolderCounts).
  ContentCacheLayout(std::string root, int primary_folder_count, int secondary_folder_count);

  // Both counts at least 1: a count of 0 would divide by zero, a negative one name "d-3".
  static bool ValidFolderCounts(int primary_folder_count, int secondary_folder_count);

  // root/"d"+index.
  std::string PrimaryDir(int index) const;
  // The second-level folder of an entry. `id` > 0.
  std::string EntryDirForId(int64_t id) const;
  // The content file of an entry. `id` > 0.
  std::string PathForId(int64_t id) const;
  // The entry id named by the last component of `path` when it is a canonical decimal int64
  // ("12", "0", "-5"); otherwise logs "Unexpected content cache file '<path>'" at ERROR and answers
  // -1. Callers skip ids that are not positive.
  static int64_t IdForPath(const std::string& path);

  const std::string& root() const { return root_; }
  int primary_folder_count() const { return primary_; }
  int secondary_folder_count() const { return secondary_; }

 private:
  std::string root_;
  int primary_;
  int secondary_;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_CONTENT_CACHE_H_

// The disk content cache (ContentCacheImpl): content files under a root folder, a range database
// beside them, and the in-memory records of every entry the cache has seen. Internal to the
// content_cache*.cc files, which split the class by topic: start-up and entry loading
// (content_cache.cc), directory scans (content_cache_scan.cc), streams, reads and writes
// (content_cache_streams.cc), and capacity, eviction and removal (content_cache_eviction.cc).
//
// Threading: two executors. Every member but the range database, the free-space probe and the
// layout is touched only on the owner executor; the range database, content files and the free-
// space probe only on the I/O executor, inside work posted by PostAndReply or RunOnIoSync.
// The two may be the same executor. State crosses between them only inside posted tasks, except
// `shutdown_flag_` (set once) and the evictable total (read by the free-space check). All work
// goes to the I/O executor through one batcher and all answers come back through another
// (task_batcher.h), so each direction keeps its order; while the receiving thread sleeps or shares
// the sender's processor, the work one owner task asks for reaches the I/O executor as one task
// and the answers of one I/O task reach the owner as one task.
//
// Lifetime: replies and execution-context continuations check `shutdown_flag_` (set by Shutdown
// and by destruction) before touching the object, so work that outlives the cache does nothing.

#ifndef CLIENT_COMMON_CONTENT_CACHE_IMPL_H_
#define CLIENT_COMMON_CONTENT_CACHE_IMPL_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/time/time.h"
#include "client/base/buffer_pool.h"
#include "client/base/callbacks.h"
#include "client/base/clock.h"
#include "client/base/file_stream.h"
#include "client/base/file_system.h"
#include "client/base/location.h"
#include "client/base/task_batcher.h"
#include "client/base/task_executor.h"
#include "client/base/timer.h"
#include "client/common/content_cache.h"
#include "client/common/content_range_db.h"
#include "client/proto/options.pb.h"

namespace ombrel {

class ExecutionContext;

namespace content_cache_internal {

// Fixed codes of the cache's failed checks (reported to MetricsDelegate::ReportFailedCheck).
enum CheckCode : uint32_t {
  kCheckRootNotEmpty = 3120958651u,
  kCheckIoExecutorRunning = 1849072241u,
  kCheckPendingLoadsNotNegative = 2265390771u,
  kCheckReadObserverOnce = 4081073359u,
  kCheckSizeOfKnownEntry = 2597763822u,
  kCheckDidWriteKnownEntry = 3911756850u,
  kCheckDidTruncateKnownEntry = 3624868453u,
  kCheckBytesToWriteNotNegative = 1533154293u,
  kCheckPositiveId = 2893517031u,
  kCheckNotEvictableWhenDirty = 1190833127u,
  kCheckDecrementPositiveCount = 3486671509u,
  kCheckInitialized = 2416046367u,
  kCheckAccessTimeKnown = 3047127741u,
  kCheckNoInitialScanYet = 1716612693u,
  kCheckEvictionState = 2782034851u,
  kCheckEstimateNotNegative = 1360871163u,
  kCheckRemovalOfKnownEntry = 4207391867u,
};

}  // namespace content_cache_internal

// What the cache knows about one entry.
struct EntryContext {
  // Loaded from disk (file metadata and ranges).
  bool initialized = false;
  // The last load failed (for instance because the content file does not exist).
  bool initialization_failed = false;
  // Logical length: the file size at load, then the largest end written or the length truncated to.
  int64_t size = 0;
  // The later of the known value and the file's access time at load, then every read's time.
  absl::Time last_access_time = absl::InfinitePast();
  // What the entry counts against the capacity: cached_bytes on volumes with sparse files, else
  // size.
  int64_t physical_usage_bytes = 0;
  // Sum of the lengths of the recorded ranges.
  int64_t cached_bytes = 0;
  // One per open stream plus every IncrementDirtyCount not yet matched.
  int32_t dirty_count = 0;
  bool locked = false;
  // A scheduled delete was refused while the entry was in use; carried out once it is evictable.
  bool delete_scheduled = false;
  // The entry's file work is running; lookups go to disk again meanwhile.
  bool removal_in_progress = false;
  // Run once the entry's file has been removed.
  std::function<void()> on_removed;
};

// A stream handed out by the disk cache.
class CacheStreamImpl : public CacheStream {
 public:
  CacheStreamImpl(int64_t handle, int64_t id, std::unique_ptr<FileStream> file)
      : handle(handle), id(id), file(std::move(file)) {}

  ContentCache::ReadObserver read_observer = [](plenko::ds::Status, int64_t, int64_t) {};
  bool did_set_read_observer = false;
  bool fail_if_modified = false;
  bool stale = false;
  const int64_t handle;
  const int64_t id;
  // Used on the I/O executor only; owned here so that it lives as long as the stream.
  std::unique_ptr<FileStream> file;
};

class ContentCacheImpl : public ContentCache {
 public:
  // One content file found by a directory scan.
  struct StatEntry {
    int64_t id = 0;
  };

  // An eviction request that joined a later run: the strongest options asked for and every
  // caller's callback.
  struct DeferredEviction {
    bool pending = false;
    CacheResetOptions options;
    std::vector<StatusCallback> callbacks;
  };

  struct EvictionCandidate {
    int64_t id = 0;
    absl::Time last_access_time;
    int64_t physical_usage_bytes = 0;
    bool forced = false;
  };

  explicit ContentCacheImpl(Tracer* tracer);
  ~ContentCacheImpl() override;

  // ContentCache.
  void Initialize(const options::ContentCacheOptions& options, TaskExecutor* owner_executor,
                  TaskExecutor* io_executor, ExecutionContextPool* context_pool,
                  MetricsDelegate* metrics_delegate, StructuredLogger* logger,
                  StatusCallback callback) override;
  void Shutdown() override;
  void EnableEviction() override;
  void WaitForPendingWrites(std::function<void()> callback) override;
  void SetOpenLatencyObserver(OpenLatencyObserver observer) override;
  void SetDbFullCallback(std::function<void()> callback) override;
  void SetDbCorruptCallback(std::function<void()> callback) override;
  void SetDidInitialDiskScanCallback(std::function<void()> callback) override;
  void OpenOutputStream(int64_t id, StreamCallback callback) override;
  void OpenInputStream(int64_t id, ReadMode mode, StreamCallback callback) override;
  void Close(CacheStream** stream, StatusCallback callback) override;
  void Read(int64_t offset, int64_t length, CacheHolesMode mode, CacheStream* stream,
            BufferCallback callback) override;
  void SetReadObserver(CacheStream* stream, ReadObserver observer) override;
  plenko::ds::Status GetSize(CacheStream* stream, int64_t* size) override;
  void GetEntrySize(int64_t id, Int64Callback callback) override;
  void HasEntry(int64_t id, BoolCallback callback) override;
  void Write(ChunkedBuffer data, int64_t offset, CacheStream* stream,
             WriteCallback callback) override;
  void Truncate(int64_t length, CacheStream* stream, StatusCallback callback) override;
  void MarkStreamsStale(int64_t id) override;
  void GetAvailableLength(int64_t id, int64_t offset, CacheHolesMode mode,
                          Int64Callback callback) override;
  void GetNextAvailableRange(int64_t id, int64_t offset, CacheHolesMode mode, int64_t length,
                             Int64Callback callback) override;
  plenko::ds::Status IncrementDirtyCount(int64_t id) override;
  void DecrementDirtyCount(int64_t id) override;
  bool HasDirtyCount(int64_t id) override;
  bool SupportsDirtyCounts() override { return true; }
  bool CanEvict(int64_t id) override;
  plenko::ds::Status LockEntry(int64_t id) override;
  void UnlockEntry(int64_t id) override;
  bool IsEntryLocked(int64_t id) override;
  void ScheduleDeleteWithCallbacks(
      const absl::flat_hash_set<int64_t>& ids,
      absl::flat_hash_map<int64_t, std::function<void()>> callbacks) override;
  plenko::ds::Status GetEvictableUsageBytes(int64_t* bytes) override;
  plenko::ds::Status GetUsageBytes(int64_t* bytes) override;
  int64_t GetCapacityBytes() override { return max_cache_size_bytes_; }
  void SetCapacityBytes(int64_t bytes) override;
  void GetMaxId(Int64Callback callback) override;
  int64_t GetCachedBytes(CacheStream* stream) override;
  void GetEntryUsage(int64_t id, Int64Callback callback) override;
  void SetEntryContentId(int64_t /*id*/, int64_t /*content_id*/) override {}
  EntryState GetEntryState(int64_t id) override;
  void SetWriteStatus(plenko::ds::Status status) override { write_status_ = status; }
  void HasEnoughSpace(int64_t bytes, BoolCallback callback) override;
  ContentFullyUploadedSubscriber* GetContentFullyUploadedSubscriber() override { return nullptr; }
  void ResetContentCache(CacheResetOptions options, const StatusCallback& callback) override;
  bool IsResetInProgress() override;

  // The walk of a cache tree: root, folders, folders, regular files. `run` runs one listing (it may
  // hop threads) and returns its status; `on_file` sees every regular file at the third level.
  static plenko::ds::Status TraverseContentCache(
      const std::string& root,
      const std::function<plenko::ds::Status(const Location&,
                                             std::function<plenko::ds::Status()>)>& run,
      const std::function<void(const filesystem::FileMetadata&)>& on_file);

  // For tests and benchmarks (owner executor).
  const absl::flat_hash_map<int64_t, EntryContext>& entries() const { return entries_; }
  int64_t total_physical_usage_bytes() const { return total_physical_usage_bytes_; }
  int64_t total_evictable_physical_usage_bytes() const {
    return total_evictable_physical_usage_bytes_.load();
  }
  int64_t total_bytes_to_write() const { return total_bytes_to_write_; }
  bool did_initial_disk_scan() const { return did_initial_disk_scan_; }
  bool sparse_files_supported() const { return sparse_files_supported_; }
  bool nothing_to_evict() const { return nothing_to_evict_; }
  size_t open_stream_count() const { return streams_.size(); }
  const ContentCacheLayout& layout() const { return *layout_; }
  // Replaces the volume's free-space answer (not owned; call before Initialize).
  void SetDiskSpaceSourceForTest(filesystem::FilesystemInterface* source) {
    disk_space_source_ = source;
  }
  // Measures the delay before postponed resets are retried on `executor` (not owned) instead of the
  // owner executor, so that a test moves that time on with a manual executor. `executor` must run
  // its tasks on the owner thread and outlive the cache. Call on the owner thread after Initialize,
  // while no retry is pending.
  void SetResetRetryExecutorForTest(TaskExecutor* executor) {
    reset_retry_timer_ = std::make_unique<OneShotTimer>(executor);
  }

 private:
  // --- content_cache.cc -------------------------------------------------------------------
  using Reply = std::function<void()>;

  // Posts `work` to the I/O executor; `work` gets a reply callable, to call exactly once on the
  // I/O executor, that posts `callback` with its arguments back to the owner executor. Nothing runs
  // once `shutdown_flag_` is set.
  template <typename... Args, typename Work>
  void PostAndReply(const Location& location, std::function<void(Args...)> callback, Work work);
  // Runs `f` (returning a Status) on the I/O executor from inside `context` and waits for it.
  // INTERRUPTED when the context is interrupted or the cache has shut down; callers then check
  // Alive before touching the object.
  plenko::ds::Status RunOnIoSync(const Location& location, ExecutionContext* context,
                                 std::function<plenko::ds::Status()> f);
  // Whether the object may still be touched after a wait (false once shut down or destroyed).
  static bool Alive(const std::shared_ptr<std::atomic<bool>>& flag) { return !flag->load(); }

  // Creates the folders and opens the range database; `sparse` gets the root volume's answer.
  plenko::ds::Status InitializeOnIoThread(bool* sparse);
  void MaybeLoadEntryFromDisk(int64_t id,
                              std::function<void(plenko::ds::Status, EntryContext)> callback);
  void DidLoadEntry(int64_t id, plenko::ds::Status status, const EntryContext& loaded,
                    const std::function<void(plenko::ds::Status, EntryContext)>& callback);
  // The record of `id`, inserted new when missing.
  EntryContext& FindOrInsertEntry(int64_t id);
  // Sets the entry's sizes and keeps both totals right.
  void SetEntryUsage(int64_t id, EntryContext& entry, int64_t size, int64_t cached_bytes);
  int64_t UsageOf(int64_t size, int64_t cached_bytes) const {
    return sparse_files_supported_ ? cached_bytes : size;
  }
  // Reports a failed check; false when it failed.
  bool Check(bool condition, content_cache_internal::CheckCode code, const char* expression,
             const Location& location);
  // Reports and ends the process.
  [[noreturn]] void FatalCheck(content_cache_internal::CheckCode code, const char* expression,
                               const Location& location);
  // Calls `callback` with INVALID_ARGUMENT on the owner executor (never inside the call).
  void PostInvalidId(int64_t id, const std::function<void()>& answer);

  // --- content_cache_scan.cc --------------------------------------------------------------
  plenko::ds::Status StatCacheDirSync(std::vector<StatEntry>* out, ExecutionContext* context);
  void RunInitialScan(CacheResetOptions options, StatusCallback callback,
                      ExecutionContext* context);

  // --- content_cache_streams.cc -----------------------------------------------------------
  // Opens a stream of `id` from `context` (the owner's pool) and answers through `callback` once
  // the context has left: the content file is opened on the I/O executor, then the entry loaded.
  void OpenStreamInternal(int64_t id, bool output, ReadMode mode, StreamCallback callback,
                          ExecutionContext* context);
  // What the I/O step of an open hands back (content_cache_streams.cc).
  struct OpenedFile;
  // The I/O step of an open, waited for in `context`.
  plenko::ds::Status OpenContentFile(int64_t id, bool output, ExecutionContext* context,
                                     const std::shared_ptr<OpenedFile>& opened);
  // On the I/O executor. Reading: a missing file's ranges are dropped when files are evictable.
  // Writing: a missing file is created (with its folder) and starts with no ranges.
  plenko::ds::Status OpenContentFileForReading(int64_t id, OpenedFile* opened);
  plenko::ds::Status OpenContentFileForWriting(int64_t id, const std::string& path,
                                               OpenedFile* opened);
  // Hands every open's latency to the observer; a read open that made none counts as zero.
  void ReportOpenLatencies(bool output, std::vector<absl::Duration>* latencies);
  // Registers the stream of an open that succeeded (watched for changes when `mode` asks).
  CacheStreamImpl* AddOpenedStream(int64_t id, bool output, ReadMode mode,
                                   std::unique_ptr<FileStream> file);
  CacheStreamImpl* CreateContentCacheStream(int64_t id, std::unique_ptr<FileStream> file);
  void DidWrite(int64_t id, int64_t offset, int64_t size, int64_t cached_bytes);
  void DidTruncate(int64_t id, int64_t length, int64_t cached_bytes);
  // On the I/O executor.
  plenko::ds::Status HasEnoughSpaceForWrite(int64_t bytes, bool* enough);
  // Forgets what is known of an entry's content after its file was found missing and created
  // anew, so the next lookup loads it from disk.
  void ForgetEntryContent(int64_t id);

  // --- content_cache_eviction.cc ----------------------------------------------------------
  static bool CanEvictEntry(const EntryContext& entry) {
    return entry.dirty_count <= 0 && !entry.locked;
  }
  // Starts an eviction pass when one is due and allowed; `callback` answers when it has run.
  // Before the initial scan it starts that scan instead, once enough was written or waited.
  void MaybeEvict(CacheResetOptions options, StatusCallback callback);
  void MaybeStartInitialScan(CacheResetOptions options, StatusCallback callback);
  // Joins the deferred run: started by a timer once the running pass and the throttle allow, or
  // by the last pending entry load.
  void DeferEvictionPastRunningPass(const CacheResetOptions& options, StatusCallback callback);
  void DeferEvictionPastEntryLoads(const CacheResetOptions& options, StatusCallback callback);
  void LogEvictionStart();
  // Runs one pass over the candidates now; the caller has checked that a pass is due.
  void StartEvictionPass(CacheResetOptions options, StatusCallback callback);
  void Evict(std::vector<EvictionCandidate> candidates, CacheResetOptions options,
             StatusCallback callback, ExecutionContext* context);
  std::vector<EvictionCandidate> BuildCandidates(const CacheResetOptions& options);
  void DeferEviction(const CacheResetOptions& options, StatusCallback callback);
  void RunDeferredEviction();
  void MaybeRemoveFileOrScheduleEviction(int64_t id);
  // Removes the entry's file, folder and range row. When the entry is in use the removal is
  // refused with PRECONDITION_FAILED; `remember_if_busy` then marks it to be carried out once
  // the entry is evictable (scheduled deletes), otherwise nothing is remembered (eviction).
  void RemoveFileInternal(int64_t id, bool remember_if_busy, StatusCallback callback);
  void DidRemoveFile(int64_t id, plenko::ds::Status status);
  void RunWriteWaitersIfBelowLimit();
  // Starts a reset now, or queues it behind the ones waiting for eviction to be possible.
  void StartOrQueueReset(CacheResetOptions options, StatusCallback answer);
  void RetryPendingResets();
  static bool IsForced(const CacheResetOptions& options);

  // Reads of up to 256 KiB answer on pooled arrays (the file system asks for 4 KiB to 128 KiB at a
  // time; larger reads cost enough to make their allocation negligible). Up to 4 MiB of idle
  // arrays are kept: several reads in flight of every size the file system uses.
  static constexpr uint64_t kLargestPooledRead = uint64_t{256} << 10;
  static constexpr uint64_t kPooledReadBytes = uint64_t{4} << 20;
  // The longest that batching holds back work or answers while the task that produced them goes
  // on (large reads): a group of small reads fits, a large read's answer does not wait for the
  // next ones.
  static constexpr std::chrono::nanoseconds kMaxBatchHold = std::chrono::microseconds(100);

  // --- State (see content_cache.h for the meaning of each operation) ------------------------
  std::string root_path_;
  std::unique_ptr<ContentCacheLayout> layout_;
  bool sparse_files_supported_ = true;
  int64_t max_cache_size_bytes_ = 0;
  const SteadyTimePoint construction_time_;
  bool did_initial_disk_scan_ = false;
  bool initial_scan_started_ = false;
  int64_t bytes_written_since_start_ = 0;
  bool nothing_to_evict_ = false;
  bool evict_enabled_ = false;
  bool eviction_running_ = false;
  ExpiringFlag eviction_throttle_;
  absl::Duration min_time_between_evictions_ = absl::ZeroDuration();
  // Resets of evictable files asked for and not yet answered.
  int evictable_resets_outstanding_ = 0;
  std::atomic<int64_t> total_evictable_physical_usage_bytes_{0};
  int64_t total_physical_usage_bytes_ = 0;
  int32_t pending_entry_loads_ = 0;
  std::function<void()> after_entry_loads_;
  DeferredEviction deferred_eviction_;
  OpenLatencyObserver open_latency_observer_;
  std::function<void()> db_full_callback_ = [] {};
  std::function<void()> db_corrupt_callback_ = [] {};
  std::function<void()> did_initial_disk_scan_callback_ = [] {};
  options::ContentCacheOptions options_;
  absl::flat_hash_map<int64_t, EntryContext> entries_;
  absl::flat_hash_set<int64_t> reset_evictions_;
  int64_t next_stream_handle_ = 0;
  absl::flat_hash_map<int64_t, absl::flat_hash_map<int64_t, CacheStreamImpl*>> watched_streams_;
  TaskExecutor* owner_executor_ = nullptr;
  TaskExecutor* io_thread_executor_ = nullptr;
  ExecutionContextPool* context_pool_ = nullptr;
  MetricsDelegate* metrics_delegate_ = nullptr;
  StructuredLogger* structured_logger_ = nullptr;
  std::unique_ptr<OneShotTimer> eviction_timer_;
  std::unique_ptr<OneShotTimer> reset_retry_timer_;
  // Resets waiting for eviction to be enabled or for the initial scan to end, in arrival order.
  std::vector<std::pair<CacheResetOptions, StatusCallback>> pending_resets_;
  absl::flat_hash_map<int64_t, std::unique_ptr<CacheStreamImpl>> streams_;
  int64_t total_bytes_to_write_ = 0;
  std::vector<std::function<void()>> pending_write_waiters_;
  Tracer* const tracer_;
  absl::flat_hash_map<int64_t, EntryState> entry_states_;
  plenko::ds::Status write_status_ = plenko::ds::SUCCESS;
  ContentRangeDb range_db_;
  // I/O executor only.
  SteadyTimePoint free_space_probe_time_;
  int64_t free_space_kbytes_ = 1073741824;
  filesystem::FilesystemInterface* disk_space_source_ = nullptr;
  // Arrays of read answers; any thread (the I/O executor fills them, callers let them go).
  const std::shared_ptr<BufferPool> read_buffers_ =
      BufferPool::Create(kLargestPooledRead, kPooledReadBytes);
  // Set by Initialize. `io_work_` is used on the owner executor only, `owner_replies_` on the I/O
  // executor only; shared with the tasks that use them.
  std::shared_ptr<TaskBatcher> io_work_;
  std::shared_ptr<TaskBatcher> owner_replies_;
  bool shut_down_ = false;
  const std::shared_ptr<std::atomic<bool>> shutdown_flag_ =
      std::make_shared<std::atomic<bool>>(false);
};

template <typename... Args, typename Work>
void ContentCacheImpl::PostAndReply(const Location& location,
                                    std::function<void(Args...)> callback, Work work) {
  auto flag = shutdown_flag_;
  // The reply answers once: `callback` and the answer move into the posted task rather than being
  // copied (a copy of a callback is a copy of everything it captured, on every read and write).
  std::function<void(Args...)> reply = [location, flag, replies = owner_replies_,
                                        callback = std::move(callback)](Args... args) mutable {
    replies->Post(location, [flag, callback = std::move(callback),
                             arguments = std::tuple<std::decay_t<Args>...>(
                                 std::move(args)...)]() mutable {
      if (flag->load()) return;
      std::apply(callback, std::move(arguments));
    });
  };
  io_work_->Post(location, [flag, work = std::move(work), reply = std::move(reply)]() mutable {
    if (flag->load()) return;
    work(std::move(reply));
  });
}

}  // namespace ombrel

#endif  // CLIENT_COMMON_CONTENT_CACHE_IMPL_H_

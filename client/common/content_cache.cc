// Start-up, shutdown and entry loading of the disk content cache, the entry layout, and the
// bookkeeping helpers that the other content_cache_*.cc files share.

#include "client/base/errno_status.h"
#include "client/common/content_cache.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "absl/synchronization/notification.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "client/common/content_cache_impl.h"
#include "client/common/content_cache_migration.h"
#include "client/common/metrics_delegate.h"

namespace ombrel {

using content_cache_internal::CheckCode;
using plenko::ds::Status;

namespace {

bool CreatedOrExists(Status status) {
  return status == plenko::ds::SUCCESS || status == plenko::ds::FILE_EXISTS;
}

// Lets the cache keep as many streams open as the system allows: the default soft limit on
// descriptors (1024) is far below the number of streams a busy volume keeps open.
void RaiseOpenFileLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t old_limit = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) == 0) {
    OMBREL_LOG(INFO) << "Raised the open file limit from " << old_limit << " to "
                     << limit.rlim_cur;
  }
}

}  // namespace

// --- Layout ------------------------------------------------------------------------------------

ContentCacheLayout::ContentCacheLayout(std::string root, int primary_folder_count,
                                       int secondary_folder_count)
    : root_(std::move(root)), primary_(primary_folder_count), secondary_(secondary_folder_count) {}

bool ContentCacheLayout::ValidFolderCounts(int primary_folder_count, int secondary_folder_count) {
  return primary_folder_count >= 1 && secondary_folder_count >= 1;
}

std::string ContentCacheLayout::PrimaryDir(int index) const {
  return filesystem::JoinPath(root_, "d" + std::to_string(index));
}

std::string ContentCacheLayout::EntryDirForId(int64_t id) const {
  return PrimaryDir(static_cast<int>(id % primary_)) + "/d" + std::to_string(id % secondary_);
}

std::string ContentCacheLayout::PathForId(int64_t id) const {
  return EntryDirForId(id) + "/" + std::to_string(id);
}

int64_t ContentCacheLayout::IdForPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int64_t id = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
  // Only the canonical spelling names an entry: "007" or "+7" would alias entry 7's file.
  if (error != std::errc() || end != name.data() + name.size() || std::to_string(id) != name) {
    OMBREL_LOG(ERROR) << "Unexpected content cache file '" << path << "'";
    return -1;
  }
  return id;
}

// --- Construction and lifetime -----------------------------------------------------------------

std::shared_ptr<ContentCache> CreateContentCache(Tracer* tracer) {
  return std::make_shared<ContentCacheImpl>(tracer);
}

ContentCacheImpl::ContentCacheImpl(Tracer* tracer)
    : construction_time_(SteadyNow()), tracer_(tracer), free_space_probe_time_(SteadyNow()) {}

ContentCacheImpl::~ContentCacheImpl() {
  // A separate I/O executor may be running a task of this cache right now: wait for it, as
  // Shutdown does, before the members go.
  if (!shut_down_ && io_thread_executor_ != nullptr) Shutdown();
  shutdown_flag_->store(true);
  eviction_timer_.reset();
  reset_retry_timer_.reset();
}

bool ContentCacheImpl::Check(bool condition, CheckCode code, const char* expression,
                             const Location& location) {
  if (!condition) ReportFailedCheck(metrics_delegate_, code, expression, location);
  return condition;
}

void ContentCacheImpl::FatalCheck(CheckCode code, const char* expression,
                                  const Location& location) {
  ReportFailedCheck(metrics_delegate_, code, expression, location);
  std::abort();
}

void ContentCacheImpl::PostInvalidId(int64_t id, const std::function<void()>& answer) {
  OMBREL_LOG(ERROR) << "Invalid content cache id " << id;
  auto flag = shutdown_flag_;
  owner_executor_->PostTask(OMBREL_FROM_HERE, [flag, answer] {
    if (!flag->load()) answer();
  });
}

void ContentCacheImpl::Initialize(const options::ContentCacheOptions& options,
                                  TaskExecutor* owner_executor, TaskExecutor* io_executor,
                                  ExecutionContextPool* context_pool,
                                  MetricsDelegate* metrics_delegate, StructuredLogger* logger,
                                  StatusCallback callback) {
  owner_executor_ = owner_executor;
  io_thread_executor_ = io_executor;
  io_work_ = std::make_shared<TaskBatcher>(io_executor, kMaxBatchHold);
  owner_replies_ = std::make_shared<TaskBatcher>(owner_executor, kMaxBatchHold);
  context_pool_ = context_pool;
  metrics_delegate_ = metrics_delegate;
  structured_logger_ = logger;
  eviction_timer_ = std::make_unique<OneShotTimer>(owner_executor_);
  reset_retry_timer_ = std::make_unique<OneShotTimer>(owner_executor_);
  options_ = options;
  max_cache_size_bytes_ = options_.capacity_kbytes() * 1024;
  min_time_between_evictions_ = absl::Milliseconds(options_.min_duration_msec_between_evictions());
  OMBREL_LOG(INFO) << "Content cache capacity (bytes): " << max_cache_size_bytes_;
  root_path_ = options_.root_directory();

  // Options can come from the command line: an empty root or a folder count below 1 (a division
  // by zero, or folders named "d-3") is refused instead of creating a broken tree.
  Status invalid = plenko::ds::SUCCESS;
  if (!Check(!root_path_.empty(), CheckCode::kCheckRootNotEmpty, "!root_path_.empty()",
             OMBREL_FROM_HERE)) {
    invalid = plenko::ds::INVALID_ARGUMENT;
  } else if (!ContentCacheLayout::ValidFolderCounts(options_.primary_folder_count(),
                                                    options_.secondary_folder_count())) {
    OMBREL_LOG(ERROR) << "Invalid content cache folder counts: " << options_.primary_folder_count()
                      << ", " << options_.secondary_folder_count();
    invalid = plenko::ds::INVALID_ARGUMENT;
  }
  if (invalid != plenko::ds::SUCCESS) {
    auto flag = shutdown_flag_;
    owner_executor_->PostTask(OMBREL_FROM_HERE, [flag, callback, invalid] {
      if (!flag->load()) callback(invalid);
    });
    return;
  }
  layout_ = std::make_unique<ContentCacheLayout>(root_path_, options_.primary_folder_count(),
                                                 options_.secondary_folder_count());
  RaiseOpenFileLimit();

  // The sparse-file probe needs the root to exist, so it runs on the I/O executor after the root
  // has been created; its answer reaches the owner with the reply.
  std::function<void(Status, bool)> reply = [this, callback](Status status, bool sparse) {
    sparse_files_supported_ = sparse;
    OMBREL_LOG(INFO) << "Sparse files supported: " << (sparse ? "true" : "false");
    callback(status);
  };
  PostAndReply(OMBREL_LOCATION("Initialize"), std::move(reply),
               [this](std::function<void(Status, bool)> done) {
                 bool sparse = true;
                 const Status status = InitializeOnIoThread(&sparse);
                 done(status, sparse);
               });
}

Status ContentCacheImpl::InitializeOnIoThread(bool* sparse) {
  Status status = filesystem::CreateDirRecursively(root_path_);
  if (!CreatedOrExists(status)) return status;
  *sparse = filesystem::SupportsSparseFiles(root_path_);

  std::string db_path = filesystem::JoinPath(root_path_, ContentRangeDb::kFileName);
  if (options_.has_range_db_base_path() && !options_.range_db_base_path().empty()) {
    status = filesystem::CreateDir(options_.range_db_base_path());
    if (!CreatedOrExists(status)) {
      OMBREL_LOG(ERROR) << "Could not create range db base directory: " << StatusString(status);
      return status;
    }
    db_path = filesystem::JoinPath(options_.range_db_base_path(), ContentRangeDb::kFileName);
  }
  OMBREL_LOG(INFO) << "Cache index at: " << db_path;

  status = range_db_.Init(db_path, tracer_, db_full_callback_, db_corrupt_callback_,
                          [this](int old_version, int new_version, sql::Database* db) {
                            return MigrateContentCache(old_version, new_version, root_path_,
                                                       options_, db);
                          });
  if (status != plenko::ds::SUCCESS) return status;

  for (int p = 0; p < layout_->primary_folder_count(); ++p) {
    status = filesystem::CreateDir(layout_->PrimaryDir(p));
    if (!CreatedOrExists(status)) return status;
  }
  return plenko::ds::SUCCESS;
}

void ContentCacheImpl::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  if (io_thread_executor_ == nullptr) {
    shutdown_flag_->store(true);
    return;
  }
  if (io_thread_executor_ == owner_executor_) {
    shutdown_flag_->store(true);
    range_db_.Close();
    return;
  }
  if (!Check(!io_thread_executor_->state()->stopped.load(), CheckCode::kCheckIoExecutorRunning,
             "!io_thread_executor_->did_shutdown()", OMBREL_FROM_HERE)) {
    // Nothing runs there any more; the files and the database are released with the object.
    shutdown_flag_->store(true);
    return;
  }
  absl::Notification done;
  // Behind the work already asked for, and handed over now: this call waits for it.
  io_work_->Post(OMBREL_LOCATION("Shutdown"), [this, &done] {
    range_db_.Close();
    shutdown_flag_->store(true);
    for (auto& [handle, stream] : streams_) stream->file->Close();
    done.Notify();
  });
  io_work_->Flush();
  done.WaitForNotification();
}

void ContentCacheImpl::SetOpenLatencyObserver(OpenLatencyObserver observer) {
  open_latency_observer_ = std::move(observer);
}

void ContentCacheImpl::SetDbFullCallback(std::function<void()> callback) {
  db_full_callback_ = std::move(callback);
}

void ContentCacheImpl::SetDbCorruptCallback(std::function<void()> callback) {
  db_corrupt_callback_ = std::move(callback);
}

void ContentCacheImpl::SetDidInitialDiskScanCallback(std::function<void()> callback) {
  did_initial_disk_scan_callback_ = std::move(callback);
  if (did_initial_disk_scan_ && did_initial_disk_scan_callback_) did_initial_disk_scan_callback_();
}

Status ContentCacheImpl::RunOnIoSync(const Location& location, ExecutionContext* context,
                                     std::function<Status()> f) {
  auto flag = shutdown_flag_;
  return PostAndReplySync(location, io_work_.get(), owner_replies_.get(), context,
                          [flag, f = std::move(f)]() -> Status {
                            if (flag->load()) return plenko::ds::INTERRUPTED;
                            return f();
                          });
}

// --- Entries -----------------------------------------------------------------------------------

EntryContext& ContentCacheImpl::FindOrInsertEntry(int64_t id) { return entries_[id]; }

void ContentCacheImpl::SetEntryUsage(int64_t /*id*/, EntryContext& entry, int64_t size,
                                     int64_t cached_bytes) {
  entry.size = size;
  entry.cached_bytes = cached_bytes;
  const int64_t usage = UsageOf(size, cached_bytes);
  const int64_t delta = usage - entry.physical_usage_bytes;
  total_physical_usage_bytes_ += delta;
  if (CanEvictEntry(entry)) total_evictable_physical_usage_bytes_ += delta;
  entry.physical_usage_bytes = usage;
}

int64_t ContentCacheImpl::GetCachedBytes(CacheStream* stream) {
  auto* impl = static_cast<CacheStreamImpl*>(stream);
  auto it = entries_.find(impl->id);
  return it == entries_.end() ? 0 : it->second.cached_bytes;
}

ContentCache::EntryState ContentCacheImpl::GetEntryState(int64_t id) {
  auto it = entry_states_.find(id);
  return it == entry_states_.end() ? kEntryPresent : it->second;
}

void ContentCacheImpl::MaybeLoadEntryFromDisk(
    int64_t id, std::function<void(Status, EntryContext)> callback) {
  if (id <= 0 || layout_ == nullptr) {
    // No entry without a valid id, nor in a cache whose options were refused at start-up.
    PostInvalidId(id, [callback] { callback(plenko::ds::INVALID_ARGUMENT, EntryContext()); });
    return;
  }
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second.initialized && !it->second.removal_in_progress) {
    callback(plenko::ds::SUCCESS, it->second);
    return;
  }
  ++pending_entry_loads_;
  std::function<void(Status, EntryContext)> reply =
      [this, id, callback = std::move(callback)](Status status, EntryContext loaded) {
        DidLoadEntry(id, status, loaded, callback);
      };
  PostAndReply(OMBREL_LOCATION("MaybeLoadEntryFromDisk"), std::move(reply),
               [this, id](std::function<void(Status, EntryContext)> done) {
                 filesystem::FileMetadata metadata;
                 Status status =
                     filesystem::GetFileMetadata(layout_->PathForId(id), &metadata, false);
                 // Only a regular file is an entry's content; anything else at its path is not.
                 if (status == plenko::ds::SUCCESS && metadata.type != filesystem::REGULAR_FILE) {
                   status = plenko::ds::UNAVAILABLE_RESOURCE;
                 }
                 if (status != plenko::ds::SUCCESS) {
                   done(status, EntryContext());
                   return;
                 }
                 int64_t cached = 0;
                 status = range_db_.GetCachedByteCount(id, &cached);
                 if (status != plenko::ds::SUCCESS) {
                   done(status, EntryContext());
                   return;
                 }
                 EntryContext loaded;
                 loaded.size = metadata.size;
                 loaded.last_access_time = metadata.access_time;
                 loaded.cached_bytes = cached;
                 done(plenko::ds::SUCCESS, std::move(loaded));
               });
}

void ContentCacheImpl::DidLoadEntry(
    int64_t id, Status status, const EntryContext& loaded,
    const std::function<void(Status, EntryContext)>& callback) {
  if (!Check(pending_entry_loads_ > 0, CheckCode::kCheckPendingLoadsNotNegative,
             "pending_entry_loads_ >= 0", OMBREL_FROM_HERE)) {
    pending_entry_loads_ = 1;
  }
  --pending_entry_loads_;
  EntryContext& entry = FindOrInsertEntry(id);
  if (status == plenko::ds::SUCCESS) {
    entry.initialization_failed = false;
    if (!entry.initialized) {
      entry.last_access_time = std::max(entry.last_access_time, loaded.last_access_time);
      SetEntryUsage(id, entry, loaded.size, loaded.cached_bytes);
      entry.initialized = true;
    }
  } else {
    entry.initialization_failed = true;
    if (status != plenko::ds::UNAVAILABLE_RESOURCE) {
      OMBREL_LOG(ERROR) << "Failed to load entry " << id << ": " << StatusString(status);
    }
  }
  // Copied before the deferred action runs: it may change or erase the record.
  EntryContext answer = status == plenko::ds::SUCCESS ? entry : EntryContext();
  if (pending_entry_loads_ == 0 && after_entry_loads_) {
    std::function<void()> after = std::move(after_entry_loads_);
    after_entry_loads_ = nullptr;
    after();
  }
  callback(status, std::move(answer));
}

}  // namespace ombrel

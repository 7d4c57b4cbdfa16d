// Directory scans of the disk content cache: the walk of the folder tree, the initial disk scan
// that makes the usage totals exact before anything is evicted, GetMaxId and the static usage sum.

#include <algorithm>
#include <utility>
#include <vector>

#include "client/base/errno_status.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "client/common/content_cache_impl.h"

namespace ombrel {

using content_cache_internal::CheckCode;
using plenko::ds::Status;

namespace {

using RunListing = std::function<Status(const Location&, std::function<Status()>)>;

// Lists `dir` through `run`.
Status List(const RunListing& run, const std::string& dir,
            std::vector<filesystem::FileMetadata>* out) {
  auto listing = std::make_shared<std::vector<filesystem::FileMetadata>>();
  const Status status =
      run(OMBREL_LOCATION("TraverseContentCache"),
          [dir, listing] { return filesystem::ListDirMetadata(dir, listing.get(), false); });
  // An interrupted wait returns before the listing ran; it may still run and fill `listing`.
  if (status != plenko::ds::INTERRUPTED) *out = std::move(*listing);
  return status;
}

}  // namespace

Status ContentCacheImpl::TraverseContentCache(
    const std::string& root, const RunListing& run,
    const std::function<void(const filesystem::FileMetadata&)>& on_file) {
  std::vector<filesystem::FileMetadata> primaries;
  Status status = List(run, root, &primaries);
  if (status != plenko::ds::SUCCESS) return status;
  for (const filesystem::FileMetadata& primary : primaries) {
    if (primary.type != filesystem::DIRECTORY) continue;
    std::vector<filesystem::FileMetadata> secondaries;
    status = List(run, primary.path, &secondaries);
    if (status != plenko::ds::SUCCESS) return status;
    for (const filesystem::FileMetadata& secondary : secondaries) {
      if (secondary.type != filesystem::DIRECTORY) continue;
      std::vector<filesystem::FileMetadata> files;
      status = List(run, secondary.path, &files);
      if (status == plenko::ds::UNAVAILABLE_RESOURCE) continue;
      if (status != plenko::ds::SUCCESS) return status;
      for (const filesystem::FileMetadata& file : files) {
        if (file.type == filesystem::REGULAR_FILE) on_file(file);
      }
    }
  }
  return plenko::ds::SUCCESS;
}

Status ContentCacheImpl::StatCacheDirSync(std::vector<StatEntry>* out, ExecutionContext* context) {
  const Status status = TraverseContentCache(
      root_path_,
      [this, context](const Location& location, std::function<Status()> listing) {
        return RunOnIoSync(location, context, std::move(listing));
      },
      [out](const filesystem::FileMetadata& file) {
        const int64_t id = ContentCacheLayout::IdForPath(file.path);
        if (id > 0) out->push_back(StatEntry{id});
      });
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to scan cache directory: " << StatusString(status);
  }
  return status;
}

void ContentCacheImpl::RunInitialScan(CacheResetOptions options, StatusCallback callback,
                                      ExecutionContext* context) {
  auto flag = shutdown_flag_;
  initial_scan_started_ = true;
  std::vector<StatEntry> found;
  Status status = StatCacheDirSync(&found, context);
  if (!Alive(flag)) return;
  if (status == plenko::ds::SUCCESS) {
    for (const StatEntry& stat : found) {
      EntryContext entry;
      status = CallSync(&ContentCacheImpl::MaybeLoadEntryFromDisk, this, context, &entry, stat.id);
      if (!Alive(flag)) return;
      if (status == plenko::ds::UNAVAILABLE_RESOURCE) status = plenko::ds::SUCCESS;
      if (status != plenko::ds::SUCCESS) break;
    }
  }
  initial_scan_started_ = false;
  if (status != plenko::ds::SUCCESS) {
    callback(status);
    return;
  }
  int64_t total = 0;
  int64_t evictable = 0;
  for (const auto& [id, entry] : entries_) {
    total += entry.physical_usage_bytes;
    if (CanEvictEntry(entry)) evictable += entry.physical_usage_bytes;
  }
  total_physical_usage_bytes_ = total;
  total_evictable_physical_usage_bytes_ = evictable;
  Check(!did_initial_disk_scan_, CheckCode::kCheckNoInitialScanYet, "!did_initial_disk_scan_",
        OMBREL_FROM_HERE);
  did_initial_disk_scan_ = true;
  if (did_initial_disk_scan_callback_) did_initial_disk_scan_callback_();
  if (!Alive(flag)) return;
  MaybeEvict(std::move(options), std::move(callback));
}

void ContentCacheImpl::GetMaxId(Int64Callback callback) {
  auto flag = shutdown_flag_;
  context_pool_->Run(
      OMBREL_LOCATION("GetMaxId"),
      [this, flag, callback = std::move(callback)](ExecutionContext* context) {
        std::vector<StatEntry> found;
        const Status status = StatCacheDirSync(&found, context);
        if (!Alive(flag)) return;
        int64_t max_id = 0;
        if (status == plenko::ds::SUCCESS) {
          for (const StatEntry& stat : found) max_id = std::max(max_id, stat.id);
        }
        context->CallAfterLeaving([callback, status, max_id] { callback(status, max_id); });
      });
}

Status ContentCache::GetTotalUsageBytes(const std::string& root_directory, int64_t* total) {
  *total = 0;
  return ContentCacheImpl::TraverseContentCache(
      root_directory,
      [](const Location&, std::function<Status()> listing) { return listing(); },
      [total](const filesystem::FileMetadata& file) { *total += file.size; });
}

}  // namespace ombrel

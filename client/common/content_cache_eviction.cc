// Capacity and eviction of the disk content cache: dirty counts and locks, the eviction check and
// pass, content-cache resets, the write backlog, and the removal of entries (evictions and deletes
// scheduled by the sync engine).

#include <algorithm>
#include <utility>
#include <vector>

#include "client/base/errno_status.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/content_cache_impl.h"
#include "client/common/metrics_delegate.h"
#include "client/common/structured_logger.h"
#include "client/proto/structured_log.pb.h"

namespace ombrel {

using content_cache_internal::CheckCode;
using plenko::ds::Status;

namespace {

constexpr int64_t kMaxPendingWriteBytes = 67108863;
constexpr absl::Duration kResetRetryDelay = absl::Seconds(5);
constexpr int kStructuredLogLevel = 3;

bool IsEvictableFilesReset(const CacheResetOptions& options) {
  return options.cache() == CONTENT && options.eviction_type() == EVICTABLE_FILES;
}

// How much a request asks for: a reset of evictable files forces every evictable entry out, a
// pinned reset runs a pass even below the capacity, a plain check evicts down to the capacity.
int Strength(const CacheResetOptions& options) {
  if (!options.has_cache() || options.cache() != CONTENT) return 0;
  if (options.eviction_type() == EVICTABLE_FILES) return 2;
  if (options.eviction_type() == PINNED) return 1;
  return 0;
}

}  // namespace

bool ContentCacheImpl::IsForced(const CacheResetOptions& options) {
  return options.has_cache() && options.has_eviction_type() &&
         options.eviction_type() != EVICTION_TYPE_UNSPECIFIED;
}

// --- Dirty counts and locks --------------------------------------------------------------------

Status ContentCacheImpl::IncrementDirtyCount(int64_t id) {
  if (!Check(id > 0, CheckCode::kCheckPositiveId, "id > 0", OMBREL_FROM_HERE)) {
    return plenko::ds::INVALID_ARGUMENT;
  }
  EntryContext& entry = FindOrInsertEntry(id);
  if (entry.dirty_count < 0) {
    Check(!CanEvictEntry(entry), CheckCode::kCheckNotEvictableWhenDirty, "!CanEvictEntry(*entry)",
          OMBREL_FROM_HERE);
  }
  if (CanEvictEntry(entry)) total_evictable_physical_usage_bytes_ -= entry.physical_usage_bytes;
  ++entry.dirty_count;
  return plenko::ds::SUCCESS;
}

void ContentCacheImpl::DecrementDirtyCount(int64_t id) {
  if (id <= 0) FatalCheck(CheckCode::kCheckPositiveId, "id > 0", OMBREL_FROM_HERE);
  EntryContext& entry = FindOrInsertEntry(id);
  if (entry.dirty_count <= 0) {
    FatalCheck(CheckCode::kCheckDecrementPositiveCount, "entry->dirty_count > 0",
               OMBREL_FROM_HERE);
  }
  --entry.dirty_count;
  if (CanEvictEntry(entry)) total_evictable_physical_usage_bytes_ += entry.physical_usage_bytes;
  MaybeRemoveFileOrScheduleEviction(id);
}

bool ContentCacheImpl::HasDirtyCount(int64_t id) {
  auto it = entries_.find(id);
  return it != entries_.end() && it->second.dirty_count > 0;
}

bool ContentCacheImpl::CanEvict(int64_t id) {
  auto it = entries_.find(id);
  return it == entries_.end() || CanEvictEntry(it->second);
}

Status ContentCacheImpl::LockEntry(int64_t id) {
  if (id <= 0) return plenko::ds::INVALID_ARGUMENT;
  EntryContext& entry = FindOrInsertEntry(id);
  if (CanEvictEntry(entry)) total_evictable_physical_usage_bytes_ -= entry.physical_usage_bytes;
  entry.locked = true;
  return plenko::ds::SUCCESS;
}

void ContentCacheImpl::UnlockEntry(int64_t id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  nothing_to_evict_ = false;
  EntryContext& entry = it->second;
  const bool was_locked = entry.locked;
  entry.locked = false;
  if (was_locked && CanEvictEntry(entry)) {
    total_evictable_physical_usage_bytes_ += entry.physical_usage_bytes;
  }
  MaybeRemoveFileOrScheduleEviction(id);
}

bool ContentCacheImpl::IsEntryLocked(int64_t id) {
  auto it = entries_.find(id);
  return it != entries_.end() && it->second.locked;
}

// --- Usage and capacity ------------------------------------------------------------------------

Status ContentCacheImpl::GetEvictableUsageBytes(int64_t* bytes) {
  if (!did_initial_disk_scan_) return plenko::ds::TEMPORARILY_UNAVAILABLE;
  *bytes = total_evictable_physical_usage_bytes_.load();
  return plenko::ds::SUCCESS;
}

Status ContentCacheImpl::GetUsageBytes(int64_t* bytes) {
  if (!did_initial_disk_scan_) return plenko::ds::TEMPORARILY_UNAVAILABLE;
  *bytes = total_physical_usage_bytes_;
  return plenko::ds::SUCCESS;
}

void ContentCacheImpl::SetCapacityBytes(int64_t bytes) {
  max_cache_size_bytes_ = bytes;
  nothing_to_evict_ = false;
  MaybeEvict(CacheResetOptions(), [](Status) {});
}

void ContentCacheImpl::EnableEviction() {
  evict_enabled_ = true;
  MaybeEvict(CacheResetOptions(), [](Status) {});
  auto flag = shutdown_flag_;
  owner_executor_->PostDelayedTask(
      absl::Milliseconds(options_.min_delay_before_initial_scan_ms()),
      OMBREL_LOCATION("EnableEviction"), [this, flag] {
        if (Alive(flag)) MaybeEvict(CacheResetOptions(), [](Status) {});
      });
}

void ContentCacheImpl::WaitForPendingWrites(std::function<void()> callback) {
  pending_write_waiters_.push_back(std::move(callback));
  RunWriteWaitersIfBelowLimit();
}

void ContentCacheImpl::RunWriteWaitersIfBelowLimit() {
  if (total_bytes_to_write_ > kMaxPendingWriteBytes) return;
  std::vector<std::function<void()>> waiters = std::move(pending_write_waiters_);
  pending_write_waiters_.clear();
  for (auto& waiter : waiters) waiter();
}

// --- The eviction check ------------------------------------------------------------------------

void ContentCacheImpl::MaybeEvict(CacheResetOptions options, StatusCallback callback) {
  const bool forced = IsForced(options);
  if (options.has_cache() && (!options.has_eviction_type() || options.cache() != CONTENT)) {
    callback(plenko::ds::SUCCESS);
    return;
  }
  if (!evict_enabled_ || initial_scan_started_ || nothing_to_evict_) {
    callback(plenko::ds::PRECONDITION_FAILED);
    return;
  }
  if (!did_initial_disk_scan_) {
    MaybeStartInitialScan(std::move(options), std::move(callback));
    return;
  }
  if (total_evictable_physical_usage_bytes_.load() <= max_cache_size_bytes_ && !forced) {
    callback(plenko::ds::SUCCESS);
    return;
  }
  // One pass at a time: a request arriving while a pass runs, within the throttle, or while
  // entry loads are pending joins one deferred run, which keeps the strongest options asked for
  // and answers every caller when it completes.
  if (eviction_running_ || eviction_throttle_.Get()) {
    DeferEvictionPastRunningPass(options, std::move(callback));
    return;
  }
  LogEvictionStart();
  if (pending_entry_loads_ != 0) {
    DeferEvictionPastEntryLoads(options, std::move(callback));
    return;
  }
  StartEvictionPass(std::move(options), std::move(callback));
}

void ContentCacheImpl::MaybeStartInitialScan(CacheResetOptions options, StatusCallback callback) {
  const bool written_enough = bytes_written_since_start_ >
                              options_.max_written_kbytes_allowed_before_forcing_initial_scan();
  const bool waited_enough = ElapsedSince(construction_time_) >=
                             absl::Milliseconds(options_.min_delay_before_initial_scan_ms());
  if (!written_enough && !waited_enough && !IsForced(options)) {
    // The delayed check of EnableEviction starts the scan later; nothing to wait for here.
    callback(plenko::ds::PRECONDITION_FAILED);
    return;
  }
  auto flag = shutdown_flag_;
  context_pool_->Run(OMBREL_LOCATION("MaybeEvict"),
                     [this, flag, options = std::move(options),
                      callback = std::move(callback)](ExecutionContext* context) {
                       if (Alive(flag)) RunInitialScan(options, callback, context);
                     });
}

void ContentCacheImpl::DeferEvictionPastRunningPass(const CacheResetOptions& options,
                                                    StatusCallback callback) {
  DeferEviction(options, std::move(callback));
  if (eviction_running_ || eviction_timer_->IsScheduled()) return;
  auto flag = shutdown_flag_;
  eviction_timer_->ScheduleOnce(min_time_between_evictions_, OMBREL_LOCATION("MaybeEvict"),
                                [this, flag] {
                                  if (Alive(flag)) RunDeferredEviction();
                                });
}

void ContentCacheImpl::DeferEvictionPastEntryLoads(const CacheResetOptions& options,
                                                   StatusCallback callback) {
  DeferEviction(options, std::move(callback));
  if (after_entry_loads_) return;
  auto flag = shutdown_flag_;
  after_entry_loads_ = [this, flag] {
    if (Alive(flag)) RunDeferredEviction();
  };
}

void ContentCacheImpl::LogEvictionStart() {
  const int64_t evictable = total_evictable_physical_usage_bytes_.load();
  OMBREL_LOG(INFO) << "Starting cache eviction: (KBytes) evictable=" << evictable / 1024
                   << ", unevictable=" << (total_physical_usage_bytes_ - evictable) / 1024
                   << ", total=" << total_physical_usage_bytes_ / 1024
                   << ", capacity=" << max_cache_size_bytes_ / 1024;
}

void ContentCacheImpl::StartEvictionPass(CacheResetOptions options, StatusCallback callback) {
  Check(did_initial_disk_scan_ && evict_enabled_ &&
            (total_evictable_physical_usage_bytes_.load() > max_cache_size_bytes_ ||
             IsForced(options)),
        CheckCode::kCheckEvictionState,
        "did_initial_disk_scan_ && evict_enabled_ && pending_entry_loads_ == 0 && "
        "(total_evictable_physical_usage_bytes_ > max_cache_size_bytes_ || forced)",
        OMBREL_LOCATION("MaybeEvict"));
  eviction_throttle_.Set(min_time_between_evictions_);
  std::vector<EvictionCandidate> candidates = BuildCandidates(options);
  eviction_running_ = true;
  auto flag = shutdown_flag_;
  context_pool_->Run(OMBREL_LOCATION("Evict"),
                     [this, flag, candidates = std::move(candidates), options = std::move(options),
                      callback = std::move(callback)](ExecutionContext* context) mutable {
                       if (Alive(flag)) {
                         Evict(std::move(candidates), std::move(options), std::move(callback),
                               context);
                       }
                     });
}

void ContentCacheImpl::DeferEviction(const CacheResetOptions& options, StatusCallback callback) {
  DeferredEviction& deferred = deferred_eviction_;
  if (!deferred.pending || Strength(options) > Strength(deferred.options)) {
    // Keep the preserved items of the request being replaced: preserving more is the safe side.
    auto preserved = deferred.options.items_to_preserve();
    deferred.options = options;
    for (const auto& [id, item] : preserved) {
      deferred.options.mutable_items_to_preserve()->insert({id, item});
    }
  } else if (Strength(options) == Strength(deferred.options)) {
    for (const auto& [id, item] : options.items_to_preserve()) {
      deferred.options.mutable_items_to_preserve()->insert({id, item});
    }
  }
  deferred.pending = true;
  deferred.callbacks.push_back(std::move(callback));
}

void ContentCacheImpl::RunDeferredEviction() {
  if (!deferred_eviction_.pending) return;
  DeferredEviction deferred = std::move(deferred_eviction_);
  deferred_eviction_ = DeferredEviction();
  auto callbacks = std::make_shared<std::vector<StatusCallback>>(std::move(deferred.callbacks));
  // A reset that joined the run must not be refused because the pass before it found nothing.
  if (IsForced(deferred.options)) nothing_to_evict_ = false;
  MaybeEvict(std::move(deferred.options), [callbacks](Status status) {
    for (auto& callback : *callbacks) callback(status);
  });
}

std::vector<ContentCacheImpl::EvictionCandidate> ContentCacheImpl::BuildCandidates(
    const CacheResetOptions& options) {
  std::vector<EvictionCandidate> candidates;
  candidates.reserve(entries_.size());
  const bool evictable_reset =
      options.has_eviction_type() && options.eviction_type() == EVICTABLE_FILES;
  for (const auto& [id, entry] : entries_) {
    if (!CanEvict(id)) continue;
    if (!entry.initialized) {
      Check(entry.initialization_failed, CheckCode::kCheckInitialized,
            "entry.initialized || entry.initialization_failed", OMBREL_FROM_HERE);
      continue;
    }
    // An entry being removed already is not chosen twice.
    if (entry.removal_in_progress) continue;
    if (!Check(entry.last_access_time > absl::InfinitePast(), CheckCode::kCheckAccessTimeKnown,
               "entry.last_access_time > absl::InfinitePast()", OMBREL_FROM_HERE)) {
      continue;
    }
    const bool forced = evictable_reset && options.items_to_preserve().count(id) == 0;
    candidates.push_back(
        EvictionCandidate{id, entry.last_access_time, entry.physical_usage_bytes, forced});
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const EvictionCandidate& a, const EvictionCandidate& b) {
              if (a.forced != b.forced) return a.forced;
              if (a.last_access_time != b.last_access_time) {
                return a.last_access_time < b.last_access_time;
              }
              return a.id < b.id;
            });
  return candidates;
}

void ContentCacheImpl::Evict(std::vector<EvictionCandidate> candidates, CacheResetOptions options,
                             StatusCallback callback, ExecutionContext* context) {
  auto flag = shutdown_flag_;
  int64_t count = 0;
  if (candidates.empty()) {
    nothing_to_evict_ = true;
  } else {
    int64_t estimate = total_evictable_physical_usage_bytes_.load();
    for (const EvictionCandidate& candidate : candidates) {
      if (estimate < max_cache_size_bytes_ && !candidate.forced) break;
      if (!Check(candidate.id > 0, CheckCode::kCheckPositiveId, "entry_id > 0",
                 OMBREL_FROM_HERE)) {
        continue;
      }
      estimate -= candidate.physical_usage_bytes;
      Check(estimate >= 0, CheckCode::kCheckEstimateNotNegative, "total_evictable_usage >= 0",
            OMBREL_FROM_HERE);
      // The entry may have been erased or taken into use while this pass waited.
      if (entries_.count(candidate.id) == 0) continue;
      entry_states_[candidate.id] = kEntryEvicted;
      if (IsEvictableFilesReset(options)) reset_evictions_.insert(candidate.id);
      if (context->IsInterrupted()) return;
      const Status status = CallSync0(&ContentCacheImpl::RemoveFileInternal, this, context,
                                      candidate.id, /*remember_if_busy=*/false);
      if (!Alive(flag) || status == plenko::ds::INTERRUPTED) return;
      if (status == plenko::ds::PRECONDITION_FAILED) continue;
      if (status != plenko::ds::SUCCESS) {
        OMBREL_LOG(ERROR) << "RemoveFileInternal failed with " << StatusString(status) << " for "
                          << candidate.id;
      }
      ++count;
      OMBREL_LOG(FINE) << "Evicting " << candidate.id << " from cache: now " << estimate << "/"
                       << max_cache_size_bytes_ << ".";
    }
    if (count == 0) nothing_to_evict_ = true;
  }
  OMBREL_LOG(INFO) << "Evicted " << count << " files";
  eviction_running_ = false;
  callback(plenko::ds::SUCCESS);
  // Requests that arrived during the pass run next (the throttle postpones them as usual).
  if (deferred_eviction_.pending && !eviction_timer_->IsScheduled()) {
    eviction_timer_->ScheduleOnce(min_time_between_evictions_,
                                  OMBREL_LOCATION("Evict"),
                                  [this, flag] {
                                    if (Alive(flag)) RunDeferredEviction();
                                  });
  }
}

void ContentCacheImpl::MaybeRemoveFileOrScheduleEviction(int64_t id) {
  Check(entries_.count(id) == 1, CheckCode::kCheckRemovalOfKnownEntry, "entries_.count(id)",
        OMBREL_FROM_HERE);
  if (!CanEvict(id)) return;
  auto flag = shutdown_flag_;
  MaybeLoadEntryFromDisk(id, [this, flag, id](Status status, EntryContext) {
    if (status != plenko::ds::SUCCESS || !Alive(flag)) return;
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.delete_scheduled) {
      RemoveFileInternal(id, /*remember_if_busy=*/true, [](Status) {});
      return;
    }
    nothing_to_evict_ = false;
    MaybeEvict(CacheResetOptions(), [](Status) {});
  });
}

// --- Resets ------------------------------------------------------------------------------------

void ContentCacheImpl::ResetContentCache(CacheResetOptions options,
                                         const StatusCallback& callback) {
  if (options.cache() != CONTENT) {
    callback(plenko::ds::SUCCESS);
    return;
  }
  StatusCallback answer = callback;
  if (IsEvictableFilesReset(options)) {
    // Counted until answered, whatever the answer, so IsResetInProgress cannot stay true.
    ++evictable_resets_outstanding_;
    auto flag = shutdown_flag_;
    answer = [this, flag, callback](Status status) {
      if (Alive(flag)) --evictable_resets_outstanding_;
      callback(status);
    };
  }
  StartOrQueueReset(std::move(options), std::move(answer));
}

void ContentCacheImpl::StartOrQueueReset(CacheResetOptions options, StatusCallback answer) {
  // A reset waits while eviction is not enabled or the initial scan runs. Every waiting reset is
  // kept and retried in arrival order; none is dropped for want of a second retry timer.
  if (!evict_enabled_ || initial_scan_started_ || !pending_resets_.empty()) {
    pending_resets_.emplace_back(std::move(options), std::move(answer));
    auto flag = shutdown_flag_;
    reset_retry_timer_->ScheduleOnce(
        kResetRetryDelay, OMBREL_LOCATION("ResetContentCache"),
        [this, flag] {
          if (Alive(flag)) RetryPendingResets();
        });
    return;
  }
  OMBREL_LOG(INFO) << "Triggering content cache reset (evictable files).";
  nothing_to_evict_ = false;
  MaybeEvict(std::move(options), std::move(answer));
}

void ContentCacheImpl::RetryPendingResets() {
  auto resets = std::move(pending_resets_);
  pending_resets_.clear();
  for (auto& [options, answer] : resets) StartOrQueueReset(std::move(options), std::move(answer));
}

bool ContentCacheImpl::IsResetInProgress() {
  return evictable_resets_outstanding_ > 0 || !reset_evictions_.empty();
}

// --- Removal -----------------------------------------------------------------------------------

void ContentCacheImpl::RemoveFileInternal(int64_t id, bool remember_if_busy,
                                          StatusCallback callback) {
  auto it = entries_.find(id);
  if (!Check(it != entries_.end(), CheckCode::kCheckRemovalOfKnownEntry,
             "entries_.count(id) == 1", OMBREL_FROM_HERE)) {
    callback(plenko::ds::INVALID_ARGUMENT);
    return;
  }
  EntryContext& entry = it->second;
  if (!CanEvictEntry(entry)) {
    // Only an explicit delete is remembered for later. A refused eviction just skips the entry:
    // content written through the stream that made it busy (perhaps a local edit not yet
    // uploaded) must not be deleted when that stream closes.
    if (remember_if_busy) entry.delete_scheduled = true;
    reset_evictions_.erase(id);
    callback(plenko::ds::PRECONDITION_FAILED);
    return;
  }
  Check(entry.initialized || entry.initialization_failed, CheckCode::kCheckInitialized,
        "entry->initialized || entry->initialization_failed", OMBREL_FROM_HERE);
  entry.delete_scheduled = false;
  entry.removal_in_progress = true;
  std::function<void(Status)> reply = [this, id, callback = std::move(callback)](Status status) {
    DidRemoveFile(id, status);
    callback(status == plenko::ds::UNAVAILABLE_RESOURCE ? plenko::ds::SUCCESS : status);
  };
  PostAndReply(OMBREL_LOCATION("RemoveFileInternal"),
               std::move(reply), [this, id](std::function<void(Status)> done) {
                 const Status deleted = filesystem::DeleteFile(layout_->PathForId(id));
                 if (deleted == plenko::ds::SUCCESS) {
                   filesystem::DeleteEmptyDir(layout_->EntryDirForId(id));
                 }
                 const Status rows = range_db_.DeleteRanges(id);
                 if (rows != plenko::ds::SUCCESS) {
                   OMBREL_LOG(ERROR) << "Failed to remove entry " << id
                                     << " from range DB: " << StatusString(rows);
                 }
                 const Status result = deleted != plenko::ds::SUCCESS ? deleted : rows;
                 if (structured_logger_ != nullptr) {
                   StructuredLogEntry record;
                   record.set_type(StructuredLogEntry::CONTENT_CACHE_DELETE);
                   record.set_content_cache_id(id);
                   record.set_status(result);
                   structured_logger_->LogLevel(kStructuredLogLevel, std::move(record));
                 }
                 done(result);
               });
}

void ContentCacheImpl::DidRemoveFile(int64_t id, Status status) {
  reset_evictions_.erase(id);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  EntryContext& entry = it->second;
  // A file that was already gone counts as removed: keeping its usage would make every later
  // pass count it and evict real files in its place.
  if (status != plenko::ds::SUCCESS && status != plenko::ds::UNAVAILABLE_RESOURCE) {
    entry.removal_in_progress = false;
    return;
  }
  const int64_t usage = entry.physical_usage_bytes;
  std::function<void()> on_removed = std::move(entry.on_removed);
  entry.on_removed = nullptr;
  if (!CanEvictEntry(entry)) {
    // Taken into use while the file work ran: keep the record, now without content.
    entry.size = 0;
    entry.physical_usage_bytes = 0;
    entry.cached_bytes = 0;
    entry.delete_scheduled = false;
    entry.removal_in_progress = false;
    total_physical_usage_bytes_ -= usage;
  } else {
    entries_.erase(it);
    total_evictable_physical_usage_bytes_ -= usage;
    total_physical_usage_bytes_ -= usage;
  }
  if (on_removed) on_removed();
}

void ContentCacheImpl::ScheduleDeleteWithCallbacks(
    const absl::flat_hash_set<int64_t>& ids,
    absl::flat_hash_map<int64_t, std::function<void()>> callbacks) {
  for (int64_t id : ids) {
    if (id <= 0) {
      OMBREL_LOG(ERROR) << "Invalid content cache id " << id;
      continue;
    }
    entry_states_[id] = kEntryDeleteScheduled;
    std::function<void()> on_removed;
    auto found = callbacks.find(id);
    if (found != callbacks.end()) on_removed = std::move(found->second);
    auto flag = shutdown_flag_;
    MaybeLoadEntryFromDisk(id, [this, flag, id, on_removed = std::move(on_removed)](
                                   Status status, EntryContext) mutable {
      if (status != plenko::ds::SUCCESS || !Alive(flag)) return;
      auto it = entries_.find(id);
      if (it == entries_.end()) return;
      it->second.on_removed = std::move(on_removed);
      RemoveFileInternal(id, /*remember_if_busy=*/true, [](Status) {});
    });
  }
}

}  // namespace ombrel

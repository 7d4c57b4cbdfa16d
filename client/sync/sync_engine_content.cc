// The sync engine's content operations: opening items, full-content downloads (offline use, swaps),
// precaching, reads served from the content cache with the missing tail fetched from the cloud,
// writes, truncates, flushes and closes through content tasks, the cached-content check, the
// content size of open items, and thumbnails.
//
// Every step runs on the engine's executor; task completions arrive there through the task manager.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "client/base/execution_context.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/content_check_codes.h"
#include "client/sync/content_fully_cached.h"
#include "client/sync/fetch_content_task.h"
#include "client/sync/sync_engine_impl.h"
#include "dataservice/util/thumbnail_cache_id.h"

namespace ombrel {
namespace sync {

using plenko::ds::Status;

namespace {

constexpr int64_t kFullFetchAttempts = 10;
constexpr int64_t kReadFetchAttempts = 3;
// How often a read fetches its missing tail again when the cache has lost it before the read got
// to it; after that the read fails rather than answer short.
constexpr int kReadRefetches = 2;
constexpr Status kReadRangeLost = plenko::ds::FILE_IO_ERROR;

// A byte range that a caller may ask for: offset and size not negative, and their sum an int64.
bool IsValidRange(int64_t offset, int64_t size) {
  return offset >= 0 && size >= 0 && offset <= std::numeric_limits<int64_t>::max() - size;
}

// The engine hands out only its own contexts; a caller's null is refused.
ContentContextImpl* Impl(const std::shared_ptr<ContentContext>& content) {
  return static_cast<ContentContextImpl*>(content.get());
}

std::shared_ptr<ContentContextImpl> ImplPtr(const std::shared_ptr<ContentContext>& content) {
  return std::static_pointer_cast<ContentContextImpl>(content);
}

SyncEngine::DataCallback CallOnce(SyncEngine::DataCallback callback) {
  auto answered = std::make_shared<bool>(false);
  return [answered, callback = std::move(callback)](Status status, Buffer data) {
    if (*answered) return;
    *answered = true;
    callback(status, std::move(data));
  };
}

}  // namespace

// The state of one read that fetches: the caller's once-only answer, the bytes read so far, the
// range still to bring, and how many more times a lost range may be fetched again.
struct SyncEngineImpl::ReadState {
  std::shared_ptr<ContentContextImpl> context;
  DataCallback answer;
  Buffer head;
  // The range [offset, offset + length) still missing from `head`.
  int64_t offset = 0;
  int64_t length = 0;
  int refetches_left = kReadRefetches;
};

// --- Opening and full-content downloads --------------------------------------------------------

void SyncEngineImpl::Open(int64_t stable_id, ContentContextCallback callback) {
  RunOpenTask(OPEN_FOR_READ, stable_id, LocalContentEntry(),
              [callback](Status status, const std::shared_ptr<ContentContextImpl>& context) {
                callback(status, context);
              });
}

void SyncEngineImpl::RunOpenTask(OpenMode mode, int64_t stable_id, const LocalContentEntry& entry,
                                 OpenCallback callback) {
  std::unique_ptr<SyncEngineTask> task =
      task_factory_->CreateOpenTask(types_.open, mode, stable_id, entry, &task_context_);
  task_manager_->AddTask(
      TaskManager::kMergeWithLast, absl::ZeroDuration(), std::move(task),
      [callback = std::move(callback)](SyncEngineTask::Result result) {
        // A successful open without a context would leave every later step without content.
        if (result.status == plenko::ds::SUCCESS && result.content_context == nullptr) {
          callback(plenko::ds::SYNC_ENGINE_ERROR, nullptr);
          return;
        }
        callback(result.status, result.content_context);
      });
}

void SyncEngineImpl::PrefetchFullContent(int64_t stable_id, StatusCallback callback) {
  DownloadFullContent(OPEN_FOR_PREFETCH, DOWNLOAD_FOR_OFFLINE, stable_id,
                      local_store_->NextRequestId(), LocalContentEntry(), std::move(callback));
}

void SyncEngineImpl::DownloadContentForSwap(int64_t stable_id, const LocalContentEntry& entry,
                                            StatusCallback callback) {
  DownloadFullContent(OPEN_FOR_SWAP, DOWNLOAD_FOR_OFFLINE, stable_id,
                      local_store_->NextRequestId(), entry, std::move(callback));
}

void SyncEngineImpl::DownloadFullContent(OpenMode mode, FetchContentMode fetch_mode,
                                         int64_t stable_id, int64_t request_id,
                                         const LocalContentEntry& entry, StatusCallback callback) {
  RunOpenTask(mode, stable_id, entry,
              [this, mode, fetch_mode, stable_id, request_id, callback = std::move(callback)](
                  Status status, const std::shared_ptr<ContentContextImpl>& context) {
                OnFullContentOpened(mode, fetch_mode, stable_id, request_id, callback, status,
                                    context);
              });
}

void SyncEngineImpl::LogOpenFailure(OpenMode mode, Status status) {
  OMBREL_LOG(ERROR) << "Opening file in mode " << static_cast<int32_t>(mode)
                    << " failed with status Status::" << plenko::ds::Status_Name(status) << ".";
}

void SyncEngineImpl::OnFullContentOpened(OpenMode mode, FetchContentMode fetch_mode,
                                         int64_t stable_id, int64_t request_id,
                                         const StatusCallback& callback, Status status,
                                         const std::shared_ptr<ContentContextImpl>& context) {
  if (status == plenko::ds::FILE_EXISTS) {
    OMBREL_LOG(FINE) << "Pinned file available offline with StableId : " << stable_id;
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, mode == OpenMode::OPEN_FOR_PREFETCH,
                           kCheckFileExistsOnlyForPrefetch);
    callback(plenko::ds::SUCCESS);
    return;
  }
  if (status != plenko::ds::SUCCESS) {
    LogOpenFailure(mode, status);
    callback(status);
    return;
  }
  full_content_downloads_[request_id] = context;
  FetchContentRequest request;
  request.length = context->revision_cloud_content_size;
  RunFetchContentTask(context, FetchContentContext{fetch_mode, false}, request_id, request,
                      [this, fetch_mode, stable_id, request_id, callback](Status fetch_status) {
                        OnFullContentFetched(fetch_mode, stable_id, request_id, callback,
                                             fetch_status);
                      });
}

void SyncEngineImpl::OnFullContentFetched(FetchContentMode fetch_mode, int64_t stable_id,
                                          int64_t request_id, const StatusCallback& callback,
                                          Status fetch_status) {
  auto it = full_content_downloads_.find(request_id);
  if (it == full_content_downloads_.end()) {
    // Every full-content download was closed meanwhile, this one's context with them.
    callback(fetch_status);
    return;
  }
  std::shared_ptr<ContentContextImpl> context = std::move(it->second);
  full_content_downloads_.erase(it);
  Close(std::move(context), [this, fetch_mode, stable_id, callback, fetch_status](Status closed) {
    OnFullContentClosed(fetch_mode, stable_id, callback, fetch_status, closed);
  });
}

void SyncEngineImpl::OnFullContentClosed(FetchContentMode fetch_mode, int64_t stable_id,
                                         const StatusCallback& callback, Status fetch_status,
                                         Status close_status) {
  const Status status = fetch_status == plenko::ds::SUCCESS ? close_status : fetch_status;
  if (fetch_mode != DOWNLOAD_FOR_OFFLINE) {
    callback(status);
    return;
  }
  if (status == plenko::ds::SUCCESS) {
    OMBREL_LOG(FINE) << "Pinned file available offline with StableId : " << stable_id;
    callback(status);
    return;
  }
  if (status == plenko::ds::DISK_FULL || status == plenko::ds::DISK_FREE_SPACE_TOO_LOW) {
    // Content that does not fit cannot stay available offline: unpin the item and its ancestors.
    plenko::ds::UpdateItemRequest unpin;
    unpin.set_stable_id(stable_id);
    plenko::ds::LocalOnlyProperty* pinned = unpin.add_property_to_set();
    pinned->set_key(GetLocalPropertyKeyName(LocalPropertyKey::PINNED));
    pinned->set_bool_value(false);
    unpin.set_unpin_ancestors(true);
    Update(unpin, [callback, status](const plenko::ds::MutateItemResponse&) { callback(status); });
    return;
  }
  OMBREL_LOG(FINE) << "Download failed for pinned file : " << stable_id
                   << " with error Status::" << plenko::ds::Status_Name(status);
  callback(status);
}

// --- Fetching ----------------------------------------------------------------------------------

void SyncEngineImpl::Precache(std::shared_ptr<ContentContext> content, int64_t offset,
                              int64_t length, StatusCallback callback) {
  if (content == nullptr || !IsValidRange(offset, length) ||
      Impl(content)->revision_cloud_content_size < 0) {
    callback(plenko::ds::INVALID_ARGUMENT);
    return;
  }
  FetchContentRequest request;
  request.offset = offset;
  request.length = length;
  RunFetchContentTask(std::move(content), FetchContentContext{PRECACHE, false},
                      local_store_->NextRequestId(), request, std::move(callback));
}

void SyncEngineImpl::RunFetchContentTask(std::shared_ptr<ContentContext> content,
                                         FetchContentContext fetch_context, int64_t request_id,
                                         const FetchContentRequest& request,
                                         StatusCallback callback) {
  RetryableTaskContext retry_context;
  retry_context.max_attempts = kFullFetchAttempts;
  retry_context.reschedule_when_online = fetch_context.download_reason != READ;
  retry_context.backoff_timer = GetBackoffTimer(types_.fetch_content);
  RunFetchContentTaskWithContext(std::move(content), fetch_context, request_id, request,
                                 std::move(callback), retry_context);
}

void SyncEngineImpl::RunFetchContentTaskWithContext(std::shared_ptr<ContentContext> content,
                                                    FetchContentContext fetch_context,
                                                    int64_t request_id,
                                                    const FetchContentRequest& request,
                                                    StatusCallback callback,
                                                    RetryableTaskContext retry_context) {
  std::unique_ptr<FetchContentTask> task = task_factory_->CreateFetchContentTask(
      types_.fetch_content, content, fetch_context, &task_context_, request_id, request);
  RetryClosureFactory factory = MakeRetryClosureFactory(
      [this, content, fetch_context, request_id, request, callback](RetryableTaskContext next) {
        RunFetchContentTaskWithContext(content, fetch_context, request_id, request, callback,
                                       next);
      });
  FinalCompletion final_completion = [callback](SyncEngineTask::Result result) {
    callback(result.status);
  };
  task_manager_->AddTask(
      TaskManager::kMergeWithAny, absl::ZeroDuration(), std::move(task),
      MakeRetryableTaskCompletion(retry_context, std::move(factory), std::move(final_completion)));
}

void SyncEngineImpl::CancelFetchFlowsOf(const ContentContextImpl* context) {
  for (SyncEngineTask* task : task_manager_->GetTasks(types_.fetch_content)) {
    // Every task of this type comes from CreateFetchContentTask.
    auto* fetch = static_cast<FetchContentTask*>(task);
    if (fetch->GetContentContext() == context) fetch->CancelFetchFlows();
  }
}

// --- Reading -----------------------------------------------------------------------------------

void SyncEngineImpl::Read(std::shared_ptr<ContentContext> content, int64_t offset, int64_t size,
                          DataCallback callback) {
  if (content == nullptr || !IsValidRange(offset, size)) {
    callback(plenko::ds::INVALID_ARGUMENT, Buffer());
    return;
  }
  std::shared_ptr<ContentContextImpl> context = ImplPtr(content);
  RunReadContentTask(std::move(content), offset, size,
                     [this, context, offset, size, callback](Status status, Buffer data) {
                       ContinueRead(context, offset, size, callback, status, std::move(data));
                     });
}

void SyncEngineImpl::RunReadContentTask(std::shared_ptr<ContentContext> content, int64_t offset,
                                        int64_t length, DataCallback callback) {
  std::unique_ptr<SyncEngineTask> task = task_factory_->CreateReadContentTask(
      types_.read_content, types_.fetch_content, std::move(content), offset, length,
      &task_context_);
  task_manager_->AddTask(TaskManager::kMergeWithLast, absl::ZeroDuration(), std::move(task),
                         [callback = std::move(callback)](SyncEngineTask::Result result) {
                           callback(result.status, std::move(result.data));
                         });
}

void SyncEngineImpl::ContinueRead(const std::shared_ptr<ContentContextImpl>& context,
                                  int64_t offset, int64_t size, const DataCallback& callback,
                                  Status status, Buffer data) {
  if (status != plenko::ds::SUCCESS && status != plenko::ds::UNAVAILABLE_RESOURCE) {
    callback(status, Buffer());
    return;
  }
  // Nothing is cached at the offset.
  if (status == plenko::ds::UNAVAILABLE_RESOURCE) data = Buffer();
  const int64_t read = static_cast<int64_t>(data.size());
  if (read == size || context->revision_id.empty()) {
    callback(status, std::move(data));
    return;
  }
  const int64_t end = offset + read;
  const int64_t cloud_size = context->revision_cloud_content_size;
  if (end >= cloud_size) {
    // The read reached the end of the cloud revision: a short read there is the end of the file.
    if (end == cloud_size) {
      OMBREL_CHECK_WITH_CODE(
          metrics_delegate_,
          status == plenko::ds::SUCCESS || cloud_size == 0 || (offset == cloud_size && read == 0),
          kCheckShortReadOnlyAtEnd);
    }
    callback(plenko::ds::SUCCESS, std::move(data));
    return;
  }
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, read <= size, kCheckReadNotLongerThanAsked)) {
    // Nothing is missing from a read that brought more than asked.
    callback(status, std::move(data));
    return;
  }
  auto state = std::make_shared<ReadState>();
  state->context = context;
  state->answer = CallOnce(callback);
  state->head = std::move(data);
  state->offset = end;
  // The cloud has nothing past its revision's end; the fetch stops there.
  state->length = std::min(offset + size, cloud_size) - end;
  FetchContentForRead(std::move(state));
}

void SyncEngineImpl::FetchContentForRead(std::shared_ptr<ReadState> state) {
  auto re_read_started = std::make_shared<bool>(false);
  std::weak_ptr<bool> alive = alive_;
  FetchContentRequest request;
  request.offset = state->offset;
  request.length = state->length;
  request.callback = [this, alive, state, re_read_started](Status status) {
    if (alive.expired()) return;
    *re_read_started = MaybeReadCachedData(state, status);
  };
  RetryableTaskContext retry_context;
  retry_context.max_attempts = kReadFetchAttempts;
  retry_context.backoff_timer = GetBackoffTimer(types_.fetch_content);
  const int64_t request_id = local_store_->NextRequestId();
  RunFetchContentTaskWithContext(
      state->context, FetchContentContext{READ, false}, request_id, request,
      [state, re_read_started](Status status) {
        // While the cache is read again, that read answers.
        if (!*re_read_started) state->answer(status, Buffer());
      },
      retry_context);
}

bool SyncEngineImpl::MaybeReadCachedData(const std::shared_ptr<ReadState>& state, Status status) {
  if (status == plenko::ds::SUCCESS) {
    RunReadContentTask(state->context, state->offset, state->length,
                       [this, state](Status read_status, Buffer tail) {
                         JoinReadTail(state, read_status, std::move(tail));
                       });
    return true;
  }
  // Failures that pass by themselves are left to the fetch's retries and final status.
  if (!IsRetryableStatus(status, options().treat_quota_exceeded_as_fatal())) {
    state->answer(status, Buffer());
  }
  return false;
}

void SyncEngineImpl::JoinReadTail(const std::shared_ptr<ReadState>& state, Status status,
                                  Buffer tail) {
  if (status != plenko::ds::SUCCESS && status != plenko::ds::UNAVAILABLE_RESOURCE) {
    state->answer(status, Buffer());
    return;
  }
  const int64_t got =
      status == plenko::ds::SUCCESS ? std::min(static_cast<int64_t>(tail.size()), state->length)
                                    : 0;
  state->head.Append(tail.data(), static_cast<uint64_t>(got));
  if (got == state->length) {
    state->answer(plenko::ds::SUCCESS, std::move(state->head));
    return;
  }
  // The fetched range left the cache before it was read (evicted meanwhile). A short answer would
  // read as the end of the file, so the rest is fetched again, a bounded number of times.
  if (state->refetches_left == 0) {
    state->answer(kReadRangeLost, Buffer());
    return;
  }
  --state->refetches_left;
  state->offset += got;
  state->length -= got;
  FetchContentForRead(state);
}

// --- Writing and closing -----------------------------------------------------------------------

void SyncEngineImpl::Write(std::shared_ptr<ContentContext> content, int64_t offset, Buffer data,
                           StatusCallback callback) {
  const uint64_t size = data.size();
  if (content == nullptr || size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
      !IsValidRange(offset, static_cast<int64_t>(size))) {
    callback(plenko::ds::INVALID_ARGUMENT);
    return;
  }
  RunWriteContentTask(std::move(content), 1, offset, std::move(data), std::move(callback));
}

void SyncEngineImpl::Truncate(std::shared_ptr<ContentContext> content, int64_t size,
                              StatusCallback callback) {
  if (content == nullptr || size < 0) {
    callback(plenko::ds::INVALID_ARGUMENT);
    return;
  }
  RunWriteContentTask(std::move(content), 2, size, Buffer(), std::move(callback));
}

void SyncEngineImpl::Flush(std::shared_ptr<ContentContext> content, StatusCallback callback) {
  if (content == nullptr) {
    callback(plenko::ds::INVALID_ARGUMENT);
    return;
  }
  const ContentContextImpl* context = Impl(content);
  // A failed write dropped its buffered bytes and cleared the flag: the flush must not report
  // them stored.
  if (context->write_status != plenko::ds::SUCCESS) {
    callback(context->write_status);
    return;
  }
  if (!context->needs_flush) {
    callback(plenko::ds::SUCCESS);
    return;
  }
  RunWriteContentTask(std::move(content), 0, 0, Buffer(), std::move(callback));
}

void SyncEngineImpl::RunWriteContentTask(std::shared_ptr<ContentContext> content,
                                         int32_t write_mode, int64_t offset, Buffer data,
                                         StatusCallback callback) {
  std::unique_ptr<SyncEngineTask> task = task_factory_->CreateWriteContentTask(
      types_.write_content, std::move(content), write_mode, offset, std::move(data),
      &task_context_);
  task_manager_->AddTask(TaskManager::kMergeWithLast, absl::ZeroDuration(), std::move(task),
                         [callback = std::move(callback)](SyncEngineTask::Result result) {
                           callback(result.status);
                         });
}

void SyncEngineImpl::Close(std::shared_ptr<ContentContext> content, StatusCallback callback) {
  if (content == nullptr) {
    callback(plenko::ds::INVALID_ARGUMENT);
    return;
  }
  const ContentContextImpl* context = Impl(content);
  // The downloads that reads of a file started stop when its last read handle closes; a prefetch
  // keeps its own.
  if (context->open_mode == OPEN_FOR_READ && context->open_count_ == 1) {
    CancelFetchFlowsOf(context);
  }
  std::unique_ptr<SyncEngineTask> task =
      task_factory_->CreateCloseTask(types_.close, std::move(content), &task_context_);
  std::weak_ptr<bool> alive = alive_;
  task_manager_->AddTask(
      TaskManager::kMergeWithLast, absl::ZeroDuration(), std::move(task),
      [this, alive, callback = std::move(callback)](SyncEngineTask::Result result) {
        callback(result.status);
        // The caller may have destroyed the engine.
        if (!alive.expired() && result.push_requested) RunPushTaskSoon();
      });
}

// --- Sizes and cached content ------------------------------------------------------------------

int64_t SyncEngineImpl::GetContentSize(const plenko::ds::Item& item) {
  std::shared_ptr<ContentContextImpl> context = content_contexts_->Find(item.stable_id());
  if (context == nullptr) {
    const int64_t local_size = GetLocalContentSize(item);
    if (local_size >= 0) return local_size;
    LocalContentEntry entry;
    if (HasSwapStableId(item) && LoadContentEntry(item, &entry) == plenko::ds::SUCCESS &&
        entry.has_revision_size() && entry.revision_size() >= 0) {
      return entry.revision_size();
    }
    return item.has_file_size() ? item.file_size() : -1;
  }
  if (!context->has_local_content && !context->was_written) {
    return context->revision_cloud_content_size;
  }
  const int64_t entry_size = context->content_cache_entry_size;
  if (context->write_buffer.empty()) return entry_size;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, context->write_buffer_start_offset >= 0,
                         kCheckWriteBufferStartOffset);
  return std::max(entry_size,
                  context->write_buffer_start_offset + context->write_buffer_size());
}

void SyncEngineImpl::HasFullyCachedContent(const plenko::ds::Item& item,
                                           std::function<void(Status, bool)> callback) {
  pool_->Run(Location{"HasFullyCachedContent", "sync_engine", 0},
             [this, item, callback = std::move(callback)](ExecutionContext* context) {
               bool fully_cached = false;
               const Status status = IsContentFullyCached(item, *content_contexts_,
                                                          content_cache_, &fully_cached, context);
               // Callers never run inside an execution context.
               context->CallAfterLeaving(
                   [callback, status, fully_cached] { callback(status, fully_cached); });
             });
}

// --- Thumbnails --------------------------------------------------------------------------------

void SyncEngineImpl::GetThumbnail(const plenko::ds::ThumbnailRequest& request,
                                  DataCallback callback) {
  std::unique_ptr<SyncEngineTask> task =
      task_factory_->CreateFetchThumbnailTask(types_.fetch_thumbnail, false, request,
                                              &task_context_);
  task_manager_->AddTask(TaskManager::kMergeWithLast, absl::ZeroDuration(), std::move(task),
                         [callback = std::move(callback)](SyncEngineTask::Result result) {
                           callback(result.status, std::move(result.data));
                         });
}

void SyncEngineImpl::DownloadThumbnail(int64_t thumbnail_cache_id, StatusCallback callback) {
  const plenko::ds::ThumbnailRequest request =
      plenko::ds::ThumbnailRequestFromCacheId(static_cast<uint64_t>(thumbnail_cache_id));
  std::unique_ptr<SyncEngineTask> task =
      task_factory_->CreateFetchThumbnailTask(types_.fetch_thumbnail, true, request,
                                              &task_context_);
  const int64_t stable_id = request.stable_id();
  task_manager_->AddTask(
      TaskManager::kMergeWithLast, absl::ZeroDuration(), std::move(task),
      [this, stable_id, thumbnail_cache_id,
       callback = std::move(callback)](SyncEngineTask::Result result) {
        activity_delegate_->OnThumbnailFetched(result.status, stable_id, thumbnail_cache_id,
                                               local_store_->NextRequestId());
        callback(result.status);
      });
}

}  // namespace sync
}  // namespace ombrel

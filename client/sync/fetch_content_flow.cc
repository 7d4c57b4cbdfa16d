// The content fetch flow: one cloud download of a byte range into the content cache, answering
// its requests as their ranges become stored.

#include "client/sync/fetch_content_flow.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/cloud_store.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/fetch_content_heuristics.h"
#include "client/sync/task_context.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;

constexpr int64_t kFetchFlowNoLimit = std::numeric_limits<int64_t>::max();
// Buffered bytes written to the cache at once: small for reads, which wait for them, large for
// offline downloads, which nobody waits for.
constexpr int64_t kFetchFlowReadFlushBytes = 0x10000;
constexpr int64_t kFetchFlowOfflineFlushBytes = 0x400000;

// Failed-check codes of the fetch flow; never reuse or renumber.
enum FetchFlowCheckCode : uint32_t {
  kCheckFlowRequestLengthNotNegative = 0x5E151001,
  kCheckFlowRequestLengthBelowLimit = 0x5E151002,
  kCheckFlowRunsOnce = 0x5E151003,
  kCheckFlowStartIsSmallestOffset = 0x5E151004,
  kCheckFlowLengthSpansRequests = 0x5E151005,
  kCheckFlowDownloadLengthPositive = 0x5E151006,
  kCheckFlowHasCloudItemId = 0x5E151007,
  kCheckFlowPendingChunksNotNegative = 0x5E151008,
  kCheckFlowNoPendingChunksAfterDownload = 0x5E151009,
  kCheckFlowEmptyBufferHasNoChunks = 0x5E15100A,
  kCheckFlowBufferFlushedOnSuccess = 0x5E15100B,
  kCheckFlowRequestsAnswered = 0x5E15100C,
  kCheckFlowHasRequests = 0x5E15100D,
  kCheckFlowMergesOneRequest = 0x5E15100E,
  kCheckFlowSupportedMode = 0x5E15100F,
};

// offset + length, saturated at the largest offset.
int64_t FetchFlowRangeEnd(int64_t offset, int64_t length) {
  return length > kFetchFlowNoLimit - offset ? kFetchFlowNoLimit : offset + length;
}

int64_t FetchFlowRangeEnd(const FetchContentRequest& request) {
  return FetchFlowRangeEnd(request.offset, request.length);
}

class FetchContentFlowImpl : public FetchContentFlow {
 public:
  FetchContentFlowImpl(ContentContextImpl* content_context, FetchContentContext fetch_context,
                       int64_t group_id, TaskContext* task_context,
                       FetchContentRequest initial_request);

  void SetDidMakeProgressCallback(std::function<void()> callback) override {
    did_make_progress_ = std::move(callback);
  }
  Status Run(std::vector<FetchContentRequest>* handed_back, ExecutionContext* context) override;
  bool IsDownloadStopped() const override { return download_stopped_; }
  bool Merge(FetchContentFlow* other) override;
  void AddTraceArgs(const std::string& prefix, TraceArgs* args) const override {
    args->emplace_back(prefix + "_offset", std::to_string(download_start_offset_));
    args->emplace_back(prefix + "_end_offset",
                       std::to_string(FetchFlowRangeEnd(download_start_offset_, download_length_)));
  }
  bool HasPendingRequests() const override { return !requests_.empty(); }
  void StopAtDownloadLength() override { stop_at_download_length_ = true; }
  int64_t SetDownloadEndpoint(int64_t offset) override {
    download_endpoint_ = std::min(download_endpoint_, offset);
    return download_endpoint_;
  }
  void TrimOverlap(FetchContentFlow* other) override;
  void Cancel() override { cancelled_ = true; }
  int64_t download_start_offset() const override { return download_start_offset_; }
  void FailRequests(Status status) override {
    finished_ = true;
    CompleteRequests(status, kFetchFlowNoLimit);
  }

 private:
  // Decides whether and what to download and does it; the status before the requests are answered.
  Status RunInternal(ExecutionContext* context);
  Status DownloadMissingRange(ExecutionContext* context);
  // Shortens the range by the prefix the cache holds; true when nothing is left to download.
  bool SkipCachedPrefix(int64_t available);
  // Ends the download where a stored stretch worth keeping begins.
  Status FindEarlierEndpoint(ExecutionContext* context);
  // Starts the cloud download and waits until it is over and every received byte was written;
  // answers the download's own status.
  Status DownloadAndWait(ExecutionContext* context);
  Status OnData(Buffer buffer);
  bool ShouldStopDownload(int64_t received_end, int64_t received) const;
  bool ShouldFlushChunkedBuffer() const;
  void FlushChunkedBuffer();
  void OnChunkWrittenToCache(Status status, WriteResults results, int64_t chunk_count,
                             int64_t offset, int64_t length);
  void OnDownloadComplete(Status status, std::function<void(Status)> completion);
  // Answers requests the cache holds; hands the others back on SUCCESS. Returns the flow's status.
  Status AnswerRequests(Status status, std::vector<FetchContentRequest>* handed_back);
  // Answers, with `status`, every request that ends at or before `end`, until none is left.
  void CompleteRequests(Status status, int64_t end);
  int64_t GetSmallestContextOffset() const;
  int64_t GetLargestEndOffset() const;
  bool IsBackgroundSyncingEnabled() const;
  int64_t GetCachedSize() const;
  void NotifyDownloadEnded(int64_t group_id, FetchContentMode mode, Status status);

  ContentContextImpl* const content_context_;
  ContentCache* const content_cache_;
  CloudStore* const cloud_store_;
  ActivityDelegate* const activity_delegate_;
  const std::function<int64_t(const ContentContextImpl&, int64_t, int64_t)> download_size_hint_;
  Platform* const platform_;
  MetricsDelegate* const metrics_delegate_;
  FetchContentHeuristics* const heuristics_;
  CacheStream* output_stream_ = nullptr;
  const int64_t min_bytes_saved_to_split_request_;
  const int64_t group_id_;
  const FetchContentContext fetch_context_;
  std::vector<FetchContentRequest> requests_;
  int64_t download_start_offset_;
  int64_t download_length_;
  bool started_ = false;
  int64_t download_endpoint_;
  int64_t write_offset_;
  int64_t pending_chunks_ = 0;
  bool cancelled_ = false;
  bool split_allowed_ = false;
  bool stop_at_download_length_ = false;
  bool download_stopped_ = false;
  bool finished_ = false;
  std::function<void()> pending_completion_;
  std::function<void()> did_make_progress_ = [] {};
  int64_t content_context_range_index_ = -1;
  ChunkedBuffer chunked_buffer_;
  int64_t buffered_bytes_ = 0;
  // The end of the bytes known stored without a gap from the smallest requested offset; requests
  // ending at or before it may be answered SUCCESS. -1 until the cache was asked.
  int64_t stored_end_ = -1;
  // The first failed cache write; once set the flow cannot answer SUCCESS.
  Status write_status_ = plenko::ds::SUCCESS;
  DownloadId download_id_;
  // Expires with the flow, so that answers arriving after it is gone touch nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

FetchContentFlowImpl::FetchContentFlowImpl(ContentContextImpl* content_context,
                                           FetchContentContext fetch_context, int64_t group_id,
                                           TaskContext* task_context,
                                           FetchContentRequest initial_request)
    : content_context_(content_context),
      content_cache_(task_context->content_cache),
      cloud_store_(task_context->cloud_store),
      activity_delegate_(task_context->activity_delegate),
      download_size_hint_(task_context->download_size_hint),
      platform_(task_context->platform),
      metrics_delegate_(task_context->metrics_delegate),
      heuristics_(task_context->fetch_content_heuristics),
      min_bytes_saved_to_split_request_(task_context->options.min_bytes_saved_to_split_request()),
      group_id_(group_id),
      fetch_context_(fetch_context),
      download_start_offset_(initial_request.offset),
      download_length_(initial_request.length),
      download_endpoint_(content_context->revision_cloud_content_size),
      write_offset_(initial_request.offset) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, initial_request.length >= 0,
                         kCheckFlowRequestLengthNotNegative);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                         initial_request.length < std::numeric_limits<int64_t>::max(),
                         kCheckFlowRequestLengthBelowLimit);
  requests_.push_back(std::move(initial_request));
  if (activity_delegate_ != nullptr) {
    activity_delegate_->OnDownloadQueued(
        content_context_->stable_id(), content_context_->content_cache_id, group_id_,
        fetch_context_.download_reason, std::nullopt, content_context_->revision_cloud_content_size,
        content_context_->title);
  }
}

Status FetchContentFlowImpl::Run(std::vector<FetchContentRequest>* handed_back,
                                 ExecutionContext* context) {
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, content_context_range_index_ == -1,
                              kCheckFlowRunsOnce)) {
    return plenko::ds::GENERIC_ERROR;
  }
  content_context_->fetch_ranges.emplace_back(0, kFetchFlowNoLimit);
  content_context_range_index_ = static_cast<int64_t>(content_context_->fetch_ranges.size()) - 1;
  started_ = true;
  const Status status = RunInternal(context);
  if (status == plenko::ds::INTERRUPTED) return status;
  finished_ = true;
  if (status == plenko::ds::SUCCESS) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, chunked_buffer_.empty(),
                           kCheckFlowBufferFlushedOnSuccess);
  }
  NotifyDownloadEnded(group_id_, fetch_context_.download_reason, status);
  content_context_->fetch_ranges[content_context_range_index_] = {0, 0};
  Status answered = plenko::ds::INTERRUPTED;
  context->CallOutsideContext(OMBREL_LOCATION("Run"),
                              [&] { answered = AnswerRequests(status, handed_back); });
  return answered;
}

Status FetchContentFlowImpl::RunInternal(ExecutionContext* context) {
  ContentContextImpl& content = *content_context_;
  if (content.is_closed || cancelled_) return plenko::ds::CANCELLED;
  if (!IsBackgroundSyncingEnabled() && content.open_mode != OPEN_FOR_READ) {
    OMBREL_LOG(FINE) << "Background Syncing Disabled. Canceling Fetch Content";
    return plenko::ds::DOWNLOAD_PAUSED;
  }
  const bool local = content.has_local_content && !content.has_swap_stable_id;
  // Local content is authoritative: nothing of the cloud belongs in the entry.
  if (local || (content.was_written && !fetch_context_.fetch_flow_flag)) {
    stored_end_ = kFetchFlowNoLimit;
    return plenko::ds::SUCCESS;
  }
  if (!content.is_downloadable) {
    OMBREL_LOG(INFO) << "Content requested for undownloadable item with id: "
                     << content.cloud_read_only_item_id();
    return plenko::ds::UNSUPPORTED;
  }
  if (content.revision_id.empty() || content.revision_cloud_content_size == 0) {
    // No cloud content, or none to download: what exists is already all there is.
    stored_end_ = kFetchFlowNoLimit;
    if (content.revision_id.empty()) return plenko::ds::SUCCESS;
    CacheStream* stream = nullptr;
    const Status opened = CallSync(&ContentCache::OpenOutputStream, content_cache_, context,
                                   &stream, content.content_cache_id);
    if (opened != plenko::ds::SUCCESS) return opened;
    return CallSync0(&ContentCache::Close, content_cache_, context, &stream);
  }
  return DownloadMissingRange(context);
}

Status FetchContentFlowImpl::DownloadMissingRange(ExecutionContext* context) {
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, !requests_.empty(), kCheckFlowHasRequests)) {
    return plenko::ds::GENERIC_ERROR;
  }
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, download_start_offset_ == GetSmallestContextOffset(),
                         kCheckFlowStartIsSmallestOffset);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                         download_length_ == GetLargestEndOffset() - GetSmallestContextOffset(),
                         kCheckFlowLengthSpansRequests);
  int64_t available = 0;
  Status status = CallSync(&ContentCache::GetAvailableLength, content_cache_, context, &available,
                           content_context_->content_cache_id, download_start_offset_,
                           ContentCache::kRespectHoles);
  if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
    available = 0;
  } else if (status != plenko::ds::SUCCESS) {
    return status;
  }
  if (SkipCachedPrefix(available)) return plenko::ds::SUCCESS;
  if (fetch_context_.download_reason == DOWNLOAD_FOR_OFFLINE) {
    bool enough = false;
    status =
        CallSync(&ContentCache::HasEnoughSpace, content_cache_, context, &enough, download_length_);
    if (status != plenko::ds::SUCCESS) return status;
    if (!enough) return plenko::ds::DISK_FREE_SPACE_TOO_LOW;
  }
  status = FindEarlierEndpoint(context);
  if (status != plenko::ds::SUCCESS) return status;
  status = CallSync(&ContentCache::OpenOutputStream, content_cache_, context, &output_stream_,
                    content_context_->content_cache_id);
  if (status != plenko::ds::SUCCESS) return status;
  const Status downloaded = DownloadAndWait(context);
  if (downloaded == plenko::ds::INTERRUPTED) return downloaded;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, pending_chunks_ == 0,
                         kCheckFlowNoPendingChunksAfterDownload);
  status = CallSync0(&ContentCache::Close, content_cache_, context, &output_stream_);
  if (status != plenko::ds::SUCCESS) return status;
  if (write_status_ != plenko::ds::SUCCESS) return write_status_;
  // CANCELLED without Cancel means the flow stopped its own download: it has what it wanted.
  if (downloaded == plenko::ds::CANCELLED && cancelled_) return downloaded;
  if (downloaded != plenko::ds::SUCCESS && downloaded != plenko::ds::CANCELLED) return downloaded;
  content_context_->content_downloaded = true;
  return plenko::ds::SUCCESS;
}

bool FetchContentFlowImpl::SkipCachedPrefix(int64_t available) {
  stored_end_ = FetchFlowRangeEnd(download_start_offset_, available);
  if (available >= download_length_) return true;
  download_start_offset_ += available;
  write_offset_ = download_start_offset_;
  download_length_ -= available;
  return download_start_offset_ >= download_endpoint_;
}

Status FetchContentFlowImpl::FindEarlierEndpoint(ExecutionContext* context) {
  const int64_t latency_bytes = heuristics_->GetLatencyBytes();
  if (latency_bytes <= 0 || min_bytes_saved_to_split_request_ == kFetchFlowNoLimit) {
    return plenko::ds::SUCCESS;
  }
  int64_t next = -1;
  const Status status = CallSync(&ContentCache::GetNextAvailableRange, content_cache_, context,
                                 &next, content_context_->content_cache_id,
                                 FetchFlowRangeEnd(download_start_offset_, download_length_),
                                 ContentCache::kRespectHoles,
                                 std::max(latency_bytes, min_bytes_saved_to_split_request_));
  if (status == plenko::ds::UNAVAILABLE_RESOURCE) return plenko::ds::SUCCESS;
  if (status != plenko::ds::SUCCESS) return status;
  if (next >= 0) {
    OMBREL_LOG(FINE) << "Setting content download endpoint for item with id: "
                     << content_context_->cloud_read_only_item_id();
    SetDownloadEndpoint(next);
  }
  return plenko::ds::SUCCESS;
}

Status FetchContentFlowImpl::DownloadAndWait(ExecutionContext* context) {
  ContentContextImpl& content = *content_context_;
  const int64_t smallest = GetSmallestContextOffset();
  const int64_t hint =
      download_size_hint_ ? download_size_hint_(content, GetLargestEndOffset() - smallest, smallest)
                          : 0;
  download_length_ =
      std::min(std::max(download_length_, hint), download_endpoint_ - download_start_offset_);
  // A download of nothing, or one without an item to name, cannot be asked of the service.
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, download_length_ > 0,
                              kCheckFlowDownloadLengthPositive) ||
      !OMBREL_CHECK_WITH_CODE(metrics_delegate_, !content.cloud_read_only_item_id().empty(),
                              kCheckFlowHasCloudItemId)) {
    return plenko::ds::GENERIC_ERROR;
  }
  ++content.downloads_started;
  if (activity_delegate_ != nullptr) {
    activity_delegate_->AddActiveDownloads(1);
    activity_delegate_->OnDownloadStarted(content.stable_id(), content.content_cache_id, group_id_,
                                          fetch_context_.download_reason, GetCachedSize(),
                                          content.revision_cloud_content_size, content.title);
  }
  content.fetch_ranges[content_context_range_index_] = {download_start_offset_,
                                                        download_start_offset_ + download_length_};
  did_make_progress_();
  content.download_started = true;
  download_id_ = heuristics_->StartDownloadContent();
  auto wait = std::make_shared<::ombrel::internal::SyncWait>(context);
  std::weak_ptr<bool> alive = alive_;
  cloud_store_->DownloadContent(
      content.cloud_read_only_item_id(), content.revision_id, download_start_offset_,
      download_endpoint_ - download_start_offset_, content.revision_cloud_content_size,
      DownloadPriority::kOrdinary, content_cache_,
      [this, alive](Buffer buffer) {
        return alive.expired() ? plenko::ds::CANCELLED : OnData(std::move(buffer));
      },
      [this, alive, wait](Status status) {
        if (!alive.expired()) OnDownloadComplete(status, resume_functions::Resume0(wait));
      });
  return wait->Wait(OMBREL_LOCATION("DownloadContent"));
}

Status FetchContentFlowImpl::OnData(Buffer buffer) {
  heuristics_->OnChunkReceived(download_id_, buffer, !requests_.empty());
  const auto size = static_cast<int64_t>(buffer.size());
  if (metrics_delegate_ != nullptr) metrics_delegate_->RecordDownloadedBytes(size);
  if (size == 0) return plenko::ds::SUCCESS;
  chunked_buffer_.push_back(std::move(buffer));
  buffered_bytes_ += size;
  ++pending_chunks_;
  const int64_t received_end = write_offset_ + buffered_bytes_;
  const int64_t received = received_end - download_start_offset_;
  if (ShouldStopDownload(received_end, received)) {
    // The chunk just buffered stays; it is written when the download completes.
    download_stopped_ = true;
    return plenko::ds::CANCELLED;
  }
  download_length_ = std::max(download_length_, received);
  if (ShouldFlushChunkedBuffer()) FlushChunkedBuffer();
  if (IsBackgroundSyncingEnabled() || content_context_->open_mode == OPEN_FOR_READ) {
    return plenko::ds::SUCCESS;
  }
  download_stopped_ = true;
  return plenko::ds::DOWNLOAD_PAUSED;
}

bool FetchContentFlowImpl::ShouldStopDownload(int64_t received_end, int64_t received) const {
  if (received >= content_context_->revision_cloud_content_size) return false;
  return received_end >= download_endpoint_ ||
         (stop_at_download_length_ && received >= download_length_) || split_allowed_ ||
         received >= heuristics_->GetMaxBytesToDownloadBeforeCancel(download_id_) || cancelled_;
}

bool FetchContentFlowImpl::ShouldFlushChunkedBuffer() const {
  switch (fetch_context_.download_reason) {
    case READ:
    case PRECACHE:
      return buffered_bytes_ >= kFetchFlowReadFlushBytes;
    case DOWNLOAD_FOR_OFFLINE:
      return buffered_bytes_ >= kFetchFlowOfflineFlushBytes;
    default:
      OMBREL_LOG(ERROR) << "Unsupported fetch content mode.";
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kCheckFlowSupportedMode);
      return false;
  }
}

void FetchContentFlowImpl::FlushChunkedBuffer() {
  if (buffered_bytes_ == 0) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, chunked_buffer_.empty(),
                           kCheckFlowEmptyBufferHasNoChunks);
    return;
  }
  const auto chunk_count = static_cast<int64_t>(chunked_buffer_.size());
  const int64_t offset = write_offset_;
  const int64_t length = buffered_bytes_;
  ChunkedBuffer chunks = std::move(chunked_buffer_);
  chunked_buffer_.clear();
  buffered_bytes_ = 0;
  // The cache performs writes in the order issued, so the download need not wait for the disk.
  write_offset_ += length;
  std::weak_ptr<bool> alive = alive_;
  content_cache_->Write(
      std::move(chunks), offset, output_stream_,
      [this, alive, chunk_count, offset, length](Status status, WriteResults results) {
        if (alive.expired()) return;
        OnChunkWrittenToCache(status, results, chunk_count, offset, length);
      });
}

void FetchContentFlowImpl::OnChunkWrittenToCache(Status status, WriteResults results,
                                                 int64_t chunk_count, int64_t offset,
                                                 int64_t length) {
  ContentContextImpl& content = *content_context_;
  if (metrics_delegate_ != nullptr) {
    metrics_delegate_->RecordRedundantBytesWritten(results.overlap_bytes);
  }
  const int64_t stored_run_end = FetchFlowRangeEnd(offset, results.contiguous_length);
  if (status == plenko::ds::SUCCESS) {
    content.content_cache_entry_size = std::max(content.content_cache_entry_size, offset + length);
    if (offset <= stored_end_) stored_end_ = std::max(stored_end_, stored_run_end);
    const int64_t cached_beyond = results.contiguous_length - length;
    if (!split_allowed_ && cached_beyond > 0) {
      // The download ran into content that was already cached.
      if (requests_.empty()) {
        split_allowed_ = true;
      } else if (cached_beyond >= min_bytes_saved_to_split_request_ &&
                 cached_beyond >= heuristics_->GetLatencyBytes()) {
        OMBREL_LOG(FINE) << "Allowing content download to split for item with id: "
                         << content.cloud_read_only_item_id();
        split_allowed_ = true;
      }
    }
  } else if (write_status_ == plenko::ds::SUCCESS) {
    write_status_ = status;
  }
  pending_chunks_ -= chunk_count;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, pending_chunks_ >= 0,
                         kCheckFlowPendingChunksNotNegative);
  if (status == plenko::ds::SUCCESS) {
    // Only requests whose every byte is stored hear SUCCESS; the rest wait for the final answer.
    CompleteRequests(plenko::ds::SUCCESS, stored_end_);
    auto& range = content.fetch_ranges[content_context_range_index_];
    range.first = std::max(range.first, stored_run_end);
    if (activity_delegate_ != nullptr) {
      activity_delegate_->OnDownloadProgress(
          content.stable_id(), content.content_cache_id, group_id_, fetch_context_.download_reason,
          GetCachedSize(), content.revision_cloud_content_size, plenko::ds::SUCCESS, content.title);
      if (!IsBackgroundSyncingEnabled() && content.open_mode != OPEN_FOR_READ) {
        activity_delegate_->OnDownloadPaused(content.stable_id(), content.content_cache_id,
                                             group_id_, fetch_context_.download_reason);
      }
    }
    did_make_progress_();
  }
  if (pending_chunks_ == 0 && pending_completion_) {
    std::function<void()> completion = std::move(pending_completion_);
    pending_completion_ = nullptr;
    completion();
  }
}

void FetchContentFlowImpl::OnDownloadComplete(Status status,
                                              std::function<void(Status)> completion) {
  download_stopped_ = true;
  if (status != plenko::ds::SUCCESS && status != plenko::ds::DOWNLOAD_PAUSED &&
      metrics_delegate_ != nullptr) {
    metrics_delegate_->RecordContentDownloadFailed(status);
  }
  heuristics_->StopDownloadContent(download_id_);
  if (activity_delegate_ != nullptr) activity_delegate_->AddActiveDownloads(-1);
  FlushChunkedBuffer();
  // The flow's status is known only once every byte it received has been written.
  if (pending_chunks_ == 0) {
    completion(status);
    return;
  }
  pending_completion_ = [completion = std::move(completion), status] { completion(status); };
}

Status FetchContentFlowImpl::AnswerRequests(Status status,
                                            std::vector<FetchContentRequest>* handed_back) {
  if (status == plenko::ds::SUCCESS &&
      stored_end_ < content_context_->revision_cloud_content_size) {
    CompleteRequests(plenko::ds::SUCCESS, stored_end_);
    for (FetchContentRequest& request : requests_) handed_back->push_back(std::move(request));
    requests_.clear();
    return status;
  }
  CompleteRequests(status, kFetchFlowNoLimit);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, requests_.empty(), kCheckFlowRequestsAnswered);
  return status;
}

void FetchContentFlowImpl::CompleteRequests(Status status, int64_t end) {
  while (true) {
    std::vector<FetchContentRequest> done;
    std::vector<FetchContentRequest> kept;
    for (FetchContentRequest& request : requests_) {
      (FetchFlowRangeEnd(request) <= end ? done : kept).push_back(std::move(request));
    }
    requests_ = std::move(kept);
    if (done.empty()) return;
    // A callback may merge new requests into the flow; they are looked at in the next pass.
    for (FetchContentRequest& request : done) request.callback(status);
  }
}

int64_t FetchContentFlowImpl::GetSmallestContextOffset() const {
  int64_t smallest = kFetchFlowNoLimit;
  for (const FetchContentRequest& request : requests_) {
    smallest = std::min(smallest, request.offset);
  }
  return smallest;
}

int64_t FetchContentFlowImpl::GetLargestEndOffset() const {
  int64_t largest = 0;
  for (const FetchContentRequest& request : requests_)
    largest = std::max(largest, FetchFlowRangeEnd(request));
  return largest;
}

bool FetchContentFlowImpl::IsBackgroundSyncingEnabled() const {
  if (platform_ == nullptr || platform_->delegate == nullptr) return true;
  return platform_->delegate->IsBackgroundSyncingEnabled();
}

int64_t FetchContentFlowImpl::GetCachedSize() const {
  return output_stream_ == nullptr ? 0 : content_cache_->GetCachedBytes(output_stream_);
}

void FetchContentFlowImpl::NotifyDownloadEnded(int64_t group_id, FetchContentMode mode,
                                               Status status) {
  if (activity_delegate_ == nullptr) return;
  activity_delegate_->OnDownloadEnded(content_context_->stable_id(), group_id, mode, status);
}

bool FetchContentFlowImpl::Merge(FetchContentFlow* other) {
  auto* other_flow_impl = static_cast<FetchContentFlowImpl*>(other);
  const int64_t latency_bytes = heuristics_->GetLatencyBytes();
  const int64_t other_start = other_flow_impl->download_start_offset_;
  const int64_t other_end = FetchFlowRangeEnd(other_start, other_flow_impl->download_length_);
  if (download_stopped_ || cancelled_ || finished_) return false;
  if (other_start > download_endpoint_) return false;
  // A running download cannot grow backwards.
  if (started_ && other_start < download_start_offset_) return false;
  const int64_t reach =
      other_flow_impl->fetch_context_.download_reason == PRECACHE
          ? FetchFlowRangeEnd(FetchFlowRangeEnd(download_start_offset_, download_length_),
                              latency_bytes)
          : FetchFlowRangeEnd(write_offset_ + buffered_bytes_, latency_bytes);
  if (other_start > reach) return false;
  if (FetchFlowRangeEnd(other_end, latency_bytes) < download_start_offset_) return false;
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, other_flow_impl->requests_.size() == 1,
                              kCheckFlowMergesOneRequest)) {
    return false;
  }
  requests_.push_back(std::move(other_flow_impl->requests_.front()));
  other_flow_impl->requests_.clear();
  other_flow_impl->NotifyDownloadEnded(other_flow_impl->group_id_,
                                       other_flow_impl->fetch_context_.download_reason,
                                       plenko::ds::SUCCESS);
  const int64_t start = std::min(download_start_offset_, other_start);
  const int64_t end =
      std::max(FetchFlowRangeEnd(download_start_offset_, download_length_), other_end);
  download_start_offset_ = start;
  download_length_ = end - start;
  return true;
}

void FetchContentFlowImpl::TrimOverlap(FetchContentFlow* other) {
  if (other->IsDownloadStopped()) return;
  const int64_t other_start = other->download_start_offset();
  if (download_start_offset_ < other_start) {
    SetDownloadEndpoint(other_start);
  } else if (other_start < download_start_offset_) {
    other->SetDownloadEndpoint(download_start_offset_);
  }
}

}  // namespace

std::unique_ptr<FetchContentFlow> CreateFetchContentFlow(ContentContextImpl* content_context,
                                                         FetchContentContext fetch_context,
                                                         int64_t group_id,
                                                         TaskContext* task_context,
                                                         FetchContentRequest initial_request) {
  return std::make_unique<FetchContentFlowImpl>(content_context, fetch_context, group_id,
                                                task_context, std::move(initial_request));
}

Status FetchFlowContentDownloader::Download(ExecutionContext* execution_context,
                                            ContentContextImpl* context, int64_t group_id,
                                            FetchContentRequest request,
                                            std::vector<FetchContentRequest>* handed_back) {
  std::unique_ptr<FetchContentFlow> flow =
      CreateFetchContentFlow(context, FetchContentContext{DOWNLOAD_FOR_OFFLINE, true}, group_id,
                             task_context_, std::move(request));
  return flow->Run(handed_back, execution_context);
}

}  // namespace sync
}  // namespace ombrel

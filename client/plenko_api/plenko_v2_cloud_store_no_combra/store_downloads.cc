// The direct-JSON store's content and thumbnail downloads: one ranged GET streamed through a
// ChunkListener, and the substitution of another revision of the same size when the service
// refuses a revision's content with 416.
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/logging.h"
#include "client/common/url_util.h"
#include "client/plenko_api/plenko_util_no_combra/http_response.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/chunk_listener.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/side_operation_support.h"
#include "dataservice/proto/revision.pb.h"

namespace ombrel {
namespace {

// Site code of this file's check.
constexpr uint32_t kThumbnailItemCheck = 0x5A1C0101;

bool IsValidRange(int64_t offset, int64_t length, int64_t total) {
  if (offset < 0 || length < 0 || total < 0) return false;
  if (offset > std::numeric_limits<int64_t>::max() - length) return false;
  return total >= offset + length;
}

// The newest revision other than `refused` whose size is `total`; null when there is none.
const plenko::ds::Revision* FindSubstitute(const plenko::ds::ListRevisionsResponse& revisions,
                                           const std::string& refused, int64_t total) {
  std::vector<const plenko::ds::Revision*> sorted;
  for (const plenko::ds::Revision& revision : revisions.revision()) sorted.push_back(&revision);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    return a->modified_date_millis() > b->modified_date_millis();
  });
  for (const plenko::ds::Revision* revision : sorted) {
    if (revision->id() != refused && revision->file_size() == total) return revision;
  }
  return nullptr;
}

}  // namespace

// One asked range of one revision, with what the caller gave to receive it.
struct PlenkoV2CloudStoreNoCombraImpl::DownloadRange {
  std::string item_id;
  std::string revision_id;
  int64_t offset = 0;
  int64_t length = 0;
  int64_t total = 0;
  DownloadPriority priority = DownloadPriority::kOrdinary;
  ContentCache* content_cache = nullptr;
  DataCallback consumer;
  StatusCallback done;
};

void PlenkoV2CloudStoreNoCombraImpl::DownloadContent(const std::string& item_id,
                                                     const std::string& revision_id,
                                                     int64_t offset, int64_t length,
                                                     int64_t total_size, DownloadPriority priority,
                                                     ContentCache* content_cache,
                                                     DataCallback data_callback,
                                                     StatusCallback done) {
  OMBREL_LOG(FINE) << "Downloading content for item ID: " << item_id
                   << ", revision ID: " << revision_id;
  if (!no_combra::IsUsablePathId(item_id)) {
    no_combra::RefusedIdMessage(item_id);
    done(plenko::ds::INVALID_ARGUMENT);
    return;
  }
  if (!IsValidRange(offset, length, total_size)) {
    OMBREL_LOG(ERROR) << "Bad range: offset:" << offset << " length:" << length
                      << " total:" << total_size;
    done(plenko::ds::UNAVAILABLE_RANGE);
    return;
  }
  // An empty range has no valid Range header ("bytes=N-(N-1)"), and nothing to fetch.
  if (length == 0) {
    done(plenko::ds::SUCCESS);
    return;
  }
  auto range = std::make_shared<DownloadRange>(
      DownloadRange{item_id, revision_id, offset, length, total_size, priority, content_cache,
                    std::move(data_callback), std::move(done)});
  StartDownload(std::move(range), /*substitute=*/false);
}

void PlenkoV2CloudStoreNoCombraImpl::StartDownload(std::shared_ptr<DownloadRange> range,
                                                   bool substitute) {
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPath("files").AppendPathSegment(range->item_id).AddParam("alt", "media");
  if (!range->revision_id.empty()) url.AddParam("revisionId", range->revision_id);
  auto request = std::make_unique<no_combra::HttpRequest>(url.url(), kGet);
  if (tracer_ != nullptr && tracer_->tracing_enabled()) {
    request->set_trace(tracer_->StartTrace("Download Range",
                                           {{"offset", std::to_string(range->offset)},
                                            {"length", std::to_string(range->length)},
                                            {"revision_id", range->revision_id}},
                                           OMBREL_LOCATION("DownloadContent")));
  }
  request->set_priority(static_cast<int>(range->priority));
  request->set_dump_level(3);
  const int64_t end = range->offset + range->length;
  request->AddHeader("Range", absl::StrCat("bytes=", range->offset, "-", end - 1));
  auto progress = std::make_shared<no_combra::DownloadProgress>(range->offset);
  request->data_consumer() =
      std::make_unique<no_combra::ChunkListener>(range->consumer, progress, end);
  const SteadyTimePoint sent = SteadyNow();
  EnqueueRequest(std::move(request), [weak = weak_from_this(), range, progress, sent,
                                      substitute](const no_combra::HttpResponse& response) {
    std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> self = weak.lock();
    if (self == nullptr) {
      range->done(plenko::ds::CANCELLED);
      return;
    }
    self->OnDownloadAnswer(range, *progress, sent, response, substitute);
  });
}

void PlenkoV2CloudStoreNoCombraImpl::OnDownloadAnswer(
    const std::shared_ptr<DownloadRange>& range, const no_combra::DownloadProgress& progress,
    SteadyTimePoint sent, const no_combra::HttpResponse& response, bool substitute) {
  if (progress.first_data != SteadyInfinitePast()) {
    metrics_delegate_->RecordTimeToFirstDownloadedChunk(
        SteadyDurationBetween(progress.first_data, sent));
  }
  plenko::ds::Status status = response.extended_status.status();
  if (status == plenko::ds::SUCCESS && progress.next < range->offset + range->length) {
    // Reporting success would leave the rest of the range unwritten but believed present.
    OMBREL_LOG(ERROR) << "Download ended short: " << progress.next - range->offset << " of "
                      << range->length << " bytes";
    status = plenko::ds::TEMPORARILY_UNAVAILABLE;
  }
  if (status != plenko::ds::UNAVAILABLE_RANGE) {
    range->done(status);
    return;
  }
  metrics_delegate_->RecordContentDownloadHttp416();
  // A substitute's own refusal is final: trying yet another revision could loop for ever.
  if (!options_.content_download_http_416_workaround() || substitute) {
    range->done(plenko::ds::UNAVAILABLE_RANGE);
    return;
  }
  SubstituteRefusedRevision(range);
}

void PlenkoV2CloudStoreNoCombraImpl::SubstituteRefusedRevision(
    std::shared_ptr<DownloadRange> range) {
  const std::string key = absl::StrCat(range->revision_id, ":", range->total);
  auto known = revision_substitutes_.find(key);
  if (known != revision_substitutes_.end()) {
    range->revision_id = known->second;
    StartDownload(std::move(range), /*substitute=*/true);
    return;
  }
  plenko::ds::ListRevisionsRequest list;
  list.set_item_id(range->item_id);
  ListRevisions(list, [weak = weak_from_this(), range = std::move(range),
                       key](const plenko::ds::ListRevisionsResponse& revisions) mutable {
    std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> self = weak.lock();
    if (self == nullptr) {
      range->done(plenko::ds::CANCELLED);
      return;
    }
    if (revisions.status() != plenko::ds::SUCCESS) {
      range->done(revisions.status());
      return;
    }
    OMBREL_LOG(INFO) << "Total revision size for HTTP 416 workaround: " << range->total;
    OMBREL_LOG(INFO) << "List of revisions for HTTP 416 workaround: " << revisions.DebugString();
    const plenko::ds::Revision* substitute =
        FindSubstitute(revisions, range->revision_id, range->total);
    if (substitute == nullptr) {
      range->done(plenko::ds::UNAVAILABLE_RANGE);
      return;
    }
    self->revision_substitutes_[key] = substitute->id();
    range->revision_id = substitute->id();
    self->StartDownload(std::move(range), /*substitute=*/true);
  });
}

void PlenkoV2CloudStoreNoCombraImpl::DownloadThumbnail(const plenko::ds::ThumbnailRequest& request,
                                                       DataCallback data_callback,
                                                       StatusCallback done) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !request.item_id().empty(), kThumbnailItemCheck);
  std::string url = MakeThumbnailUrl(request);
  if (url.empty()) {
    // Items that exist only here have no thumbnail on the service.
    done(plenko::ds::INVALID_ARGUMENT);
    return;
  }
  auto http_request = std::make_unique<no_combra::HttpRequest>(std::move(url), kGet);
  if (tracer_ != nullptr && tracer_->tracing_enabled()) {
    http_request->set_trace(tracer_->StartTrace("Download Thumbnail",
                                                {{"item", request.item_id()}},
                                                OMBREL_LOCATION("DownloadThumbnail")));
  }
  http_request->set_priority(0);
  http_request->set_dump_level(2);
  http_request->data_consumer() = std::make_unique<no_combra::ChunkListener>(
      std::move(data_callback), std::make_shared<no_combra::DownloadProgress>(0),
      std::numeric_limits<int64_t>::max());
  EnqueueRequest(std::move(http_request),
                 [weak = weak_from_this(), done = std::move(done)](
                     const no_combra::HttpResponse& response) {
                   const plenko::ds::Status status = response.extended_status.status();
                   std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> self = weak.lock();
                   if (self != nullptr && status != plenko::ds::SUCCESS &&
                       response.http_code > 0) {
                     self->metrics_delegate_->RecordContentDownloadHttpCode(response.http_code);
                   }
                   done(status);
                 });
}

}  // namespace ombrel

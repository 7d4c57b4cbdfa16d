// The store's content downloads and thumbnails: one GET per download under the read bucket
// (thumbnails under their own bucket, so that they never queue behind content), the body streamed
// through a ChunkWriter, and one more try on a revision of the same size when the service refuses
// a range with HTTP 416.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "apiclient/data/data_reader.h"
#include "client/base/logging.h"
#include "client/common/url_util.h"
#include "client/plenko_api/plenko_util_errors.h"
#include "client/plenko_api/plenko_v2_cloud_store/chunk_writer.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store/revision_substitute.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/revision.pb.h"

namespace ombrel {
namespace {

// Site codes of the argument checks.
constexpr uint32_t kPositiveLengthCheck = 0x20230001;
constexpr uint32_t kThumbnailItemIdCheck = 0x20230002;

constexpr int kHttpRangeNotSatisfiable = 416;

using SteadyClock = std::chrono::steady_clock;
// A download's start: empty until its request starts, and again once the first chunk is timed.
using StartTime = std::optional<SteadyClock::time_point>;
// A request owned here until it is started; after that it ends itself once its answer is handled.
using PendingRequest = std::shared_ptr<std::unique_ptr<zarnokapis_client::HttpRequest>>;

// The media URL of one item (of one revision when `revision_id` is not empty). The ids are
// escaped so that no id can change the path or add parameters.
std::string DownloadUrl(const std::string& service_url, const std::string& item_id,
                        const std::string& revision_id) {
  std::string url = service_url;
  if (url.empty() || url.back() != '/') url += '/';
  absl::StrAppend(&url, "files/", EscapePathSegment(item_id), "?alt=media");
  if (!revision_id.empty()) absl::StrAppend(&url, "&revisionId=", EscapeQueryValue(revision_id));
  return url;
}

// Wraps `sink` so that the time from the request's start to its first chunk is reported once.
ChunkWriter::ChunkSink TimeFirstChunk(std::shared_ptr<StartTime> start_time,
                                      MetricsDelegate* metrics_delegate,
                                      CloudDataSource::DataCallback sink) {
  return [start_time = std::move(start_time), metrics_delegate,
          sink = std::move(sink)](Buffer buffer) {
    if (start_time->has_value()) {
      metrics_delegate->RecordTimeToFirstDownloadedChunk(
          absl::FromChrono(SteadyClock::now() - **start_time));
      start_time->reset();
    }
    return sink(std::move(buffer));
  };
}

// Starts `pending`; the request lets itself go once `completion` has handled (or dropped) it.
void StartPending(const PendingRequest& pending,
                  std::function<void(zarnokapis_client::HttpRequest*)> completion) {
  zarnokapis_client::HttpRequest* request = pending->release();
  request->ExecuteAsync(
      [completion = std::move(completion)](zarnokapis_client::HttpRequest* finished) {
        completion(finished);
        finished->DestroyWhenDone();
      });
}

}  // namespace

void PlenkoV2CloudStoreImpl::DownloadContent(const std::string& item_id,
                                             const std::string& revision_id, int64_t offset,
                                             int64_t length, int64_t total_size,
                                             DownloadPriority priority,
                                             ContentCache* content_cache,
                                             DataCallback data_callback, StatusCallback done) {
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, length > 0, kPositiveLengthCheck)) {
    done(plenko::ds::UNAVAILABLE_RANGE);
    return;
  }
  // An end past the largest offset cannot be asked for.
  if (offset < 0 || length > INT64_MAX - offset) {
    OMBREL_LOG(ERROR) << "Download range out of bounds: offset " << offset << ", length "
                      << length;
    done(plenko::ds::UNAVAILABLE_RANGE);
    return;
  }
  DownloadArgs args{item_id, revision_id,   offset,       length,
                    total_size, priority, content_cache, std::move(data_callback)};
  DownloadContentInternal(args, [weak = weak_from_this(), args, done = std::move(done)](
                                    plenko::ds::Status status, bool range_not_satisfiable) {
    std::shared_ptr<PlenkoV2CloudStoreImpl> self = weak.lock();
    if (!range_not_satisfiable || self == nullptr) {
      done(status);
      return;
    }
    self->RecoverFromRangeError(args, done);
  });
}

void PlenkoV2CloudStoreImpl::DownloadContentInternal(const DownloadArgs& args,
                                                     DownloadDone done) {
  if (is_shut_down()) {
    OMBREL_LOG(INFO) << "Shutdown called, cloud operation.";
    return;
  }
  if (service_ == nullptr) {
    OMBREL_LOG(ERROR) << "Download before the store was initialised";
    done(plenko::ds::UNAVAILABLE_RESOURCE, false);
    return;
  }
  auto pending = std::make_shared<std::unique_ptr<zarnokapis_client::HttpRequest>>(
      service_->transport()->NewHttpRequest("GET"));
  zarnokapis_client::HttpRequest* request = pending->get();
  request->set_url(DownloadUrl(service_->service_url(), args.item_id, args.revision_id));
  request->set_credential(credential_.get());
  request->AddHeader("Range",
                     absl::StrCat("bytes=", args.offset, "-", args.offset + args.length - 1));
  auto start_time = std::make_shared<StartTime>();
  auto* writer = new ChunkWriter(args.content_cache,
                                 TimeFirstChunk(start_time, metrics_delegate_, args.data_callback),
                                 request, DownloadRange{args.offset, args.length});
  request->set_response_body_writer(writer);
  Trace trace;
  if (tracer_ != nullptr && tracer_->tracing_enabled()) {
    trace = tracer_->StartTrace("Download Range",
                                {{"offset", absl::StrCat(args.offset)},
                                 {"length", absl::StrCat(args.length)},
                                 {"revision_id", args.revision_id}},
                                OMBREL_LOCATION("DownloadContentInternal"));
  }
  OMBREL_LOG(FINE) << "Downloading content for item id: " << args.item_id
                   << ", revision id: " << args.revision_id;
  read_bucket()->GetToken([weak = weak_from_this(), pending, trace, writer, offset = args.offset,
                           start_time, done = std::move(done)] {
    std::shared_ptr<PlenkoV2CloudStoreImpl> self = weak.lock();
    if (self == nullptr || self->is_shut_down()) return;
    *start_time = SteadyClock::now();
    StartPending(pending, self->MakeCallback([self, done, trace, offset, writer](
                                                 zarnokapis_client::HttpRequest* finished) {
      self->OnContentChunkDownloaded(done, trace, offset, self->read_bucket(), writer, finished);
    }));
  });
}

void PlenkoV2CloudStoreImpl::OnContentChunkDownloaded(
    const DownloadDone& done, Trace trace, int64_t offset, TokenBucket* bucket,
    ChunkWriter* writer, zarnokapis_client::HttpRequest* http_request) {
  trace.AddArguments({{"end_offset", absl::StrCat(offset + writer->bytes_delivered())}});
  trace.Reset();
  if (writer->chunk_status() != plenko::ds::SUCCESS) {
    if (writer->range_refused()) {
      OMBREL_LOG(ERROR) << "Download answer does not start at offset " << offset << " (HTTP "
                        << http_request->response()->state()->http_code() << "), not written";
    }
    done(writer->chunk_status(), false);
    return;
  }
  zarnokapis_client::HttpResponse* response = http_request->response();
  if (response->body_reader() == nullptr && !writer->error_body().empty()) {
    response->set_body_reader(
        zarnokapis_client::NewInMemoryDataReader(new std::string(writer->error_body())));
  }
  const plenko::ds::ExtendedStatus outcome = GetErrorComponents(*response, bucket);
  const int http_code = response->state()->http_code();
  if (outcome.status() != plenko::ds::SUCCESS) {
    if (http_code > 0) metrics_delegate_->RecordContentDownloadHttpCode(http_code);
    OMBREL_LOG(ERROR) << "Failed to download content (Status::"
                      << plenko::ds::Status_Name(outcome.status()) << ") from "
                      << http_request->url() << "\nRequest headers:\n"
                      << FormatHeadersRedacted(http_request->headers()) << "\n"
                      << (writer->error_body().empty() ? "(no error body)" : writer->error_body());
  }
  done(outcome.status(), outcome.status() == plenko::ds::UNAVAILABLE_RANGE &&
                             http_code == kHttpRangeNotSatisfiable);
}

void PlenkoV2CloudStoreImpl::RecoverFromRangeError(const DownloadArgs& args,
                                                   const StatusCallback& done) {
  metrics_delegate_->RecordContentDownloadHttp416();
  if (!options_.content_download_http_416_workaround()) {
    done(plenko::ds::UNAVAILABLE_RANGE);
    return;
  }
  // The substitute's outcome is final: a second 416 is not mended again.
  DownloadDone final_done = [done](plenko::ds::Status status, bool) { done(status); };
  const std::string key = RevisionSubstitutionKey(args.revision_id, args.total_size);
  if (auto cached = revision_substitutions_.find(key); cached != revision_substitutions_.end()) {
    DownloadArgs again = args;
    again.revision_id = cached->second;
    DownloadContentInternal(again, std::move(final_done));
    return;
  }
  plenko::ds::ListRevisionsRequest list_request;
  list_request.set_item_id(args.item_id);
  ListRevisions(list_request, [weak = weak_from_this(), args, key, done,
                               final_done = std::move(final_done)](
                                  const plenko::ds::ListRevisionsResponse& revisions) {
    std::shared_ptr<PlenkoV2CloudStoreImpl> self = weak.lock();
    if (self == nullptr) return;
    if (revisions.status() != plenko::ds::SUCCESS) {
      done(revisions.status());
      return;
    }
    OMBREL_LOG(INFO) << "Total revision size for HTTP 416 workaround: " << args.total_size;
    OMBREL_LOG(INFO) << "List of revisions for HTTP 416 workaround: "
                     << revisions.ShortDebugString();
    std::optional<std::string> substitute =
        PickSubstituteRevision(revisions, args.revision_id, args.total_size);
    if (!substitute.has_value()) {
      done(plenko::ds::UNAVAILABLE_RANGE);
      return;
    }
    self->revision_substitutions_[key] = *substitute;
    DownloadArgs again = args;
    again.revision_id = *substitute;
    self->DownloadContentInternal(again, final_done);
  });
}

void PlenkoV2CloudStoreImpl::DownloadThumbnail(const plenko::ds::ThumbnailRequest& request,
                                               DataCallback data_callback, StatusCallback done) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !request.item_id().empty(), kThumbnailItemIdCheck);
  if (is_shut_down()) {
    OMBREL_LOG(INFO) << "Shutdown called, cloud operation.";
    return;
  }
  if (service_ == nullptr) {
    OMBREL_LOG(ERROR) << "Thumbnail download before the store was initialised";
    done(plenko::ds::UNAVAILABLE_RESOURCE);
    return;
  }
  auto pending = std::make_shared<std::unique_ptr<zarnokapis_client::HttpRequest>>(
      service_->transport()->NewHttpRequest("GET"));
  zarnokapis_client::HttpRequest* http_request = pending->get();
  http_request->set_url(MakeThumbnailUrl(request));
  http_request->set_credential(credential_.get());
  auto* writer = new ChunkWriter(nullptr, std::move(data_callback), http_request);
  http_request->set_response_body_writer(writer);
  Trace trace;
  if (tracer_ != nullptr && tracer_->tracing_enabled()) {
    trace = tracer_->StartTrace("Download Thumbnail", {{"item", request.item_id()}},
                                OMBREL_LOCATION("DownloadThumbnail"));
  }
  OMBREL_LOG(FINE) << "Downloading thumbnail for item id: " << request.item_id();
  DownloadDone thumbnail_done = [done = std::move(done)](plenko::ds::Status status, bool) {
    done(status);
  };
  thumbnail_bucket()->GetToken([weak = weak_from_this(), pending, trace, writer,
                                thumbnail_done = std::move(thumbnail_done)] {
    std::shared_ptr<PlenkoV2CloudStoreImpl> self = weak.lock();
    if (self == nullptr || self->is_shut_down()) return;
    StartPending(pending, self->MakeCallback([self, thumbnail_done, trace, writer](
                                                 zarnokapis_client::HttpRequest* finished) {
      self->OnContentChunkDownloaded(thumbnail_done, trace, 0, self->thumbnail_bucket(), writer,
                                     finished);
    }));
  });
}

}  // namespace ombrel

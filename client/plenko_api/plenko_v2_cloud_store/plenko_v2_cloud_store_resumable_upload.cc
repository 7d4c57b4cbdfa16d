// The store's resumable uploads: open an upload session for an item, ask the session how much of
// the content the service already holds, and send the content from that offset. The store keeps
// nothing between the three calls; the caller holds the session URL.
//
// The session URL comes from the service's "Location" header and is handed back by the caller, so
// it is outside text: a request carrying the store's credential goes to it only when it is https
// on the store's own API host, and it is never logged (it names the upload).
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/url_util.h"
#include "client/plenko_api/plenko_util_errors.h"
#include "client/plenko_api/plenko_util_query.h"
#include "client/plenko_api/plenko_v2_cloud_store/async_data_reader_from_input_stream.h"
#include "client/plenko_api/plenko_v2_cloud_store/mutation_request_bodies.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/request_guards.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/mutate.pb.h"

namespace ombrel {
namespace {

// Site codes of the argument checks.
constexpr uint32_t kUploadMimeTypeCheck = 0x20231001;
constexpr uint32_t kUploadExistingIdCheck = 0x20231002;

constexpr int kHttpOk = 200;
constexpr int kHttpCreated = 201;
constexpr int kHttpUnauthorized = 401;
constexpr int kHttpNotFound = 404;
constexpr int kHttpResumeIncomplete = 308;

// What the response log names in place of a session URL.
constexpr char kSessionForLog[] = "<resumable upload session>";

// The decimal number of `text`, white space around it and a sign allowed; nullopt for anything
// else, an overflow included.
std::optional<int64_t> ParseRangeNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return std::nullopt;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\f' ||
         *end == '\v') {
    ++end;
  }
  if (*end != '\0' || end != begin + text.size()) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace

std::optional<int64_t> PlenkoV2CloudStoreImpl::ResumeOffsetFromRangeHeader(const std::string& value) {
  const size_t dash = value.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::optional<int64_t> last = ParseRangeNumber(value.substr(dash + 1));
  // The last byte held must be a byte position whose successor is still a number.
  if (!last.has_value() || *last < 0 || *last == INT64_MAX) return std::nullopt;
  return *last + 1;
}

bool PlenkoV2CloudStoreImpl::IsOwnUploadSession(const std::string& url) const {
  if (service_ == nullptr) return false;
  const std::optional<std::string> origin = no_combra::UrlOrigin(url);
  const std::optional<std::string> own = no_combra::UrlOrigin(std::string(service_->url_root()));
  return origin.has_value() && own.has_value() && absl::StartsWith(*origin, "https://") &&
         *origin == *own;
}

std::string PlenkoV2CloudStoreImpl::BuildUploadUrl(
    const std::string& item_id, bool resumable,
    const plenko::ds::DataserviceRequestDescriptor& descriptor) const {
  std::string url = absl::StrCat(std::string(service_->url_root()), "upload/",
                                 std::string(service_->service_path()), "files");
  if (!item_id.empty()) absl::StrAppend(&url, "/", EscapePathSegment(item_id));
  const CommonParameters parameters = FileParameters();
  absl::StrAppend(&url, "?uploadType=", resumable ? "resumable" : "multipart",
                  parameters.use_shared_plenkos_api ? "&supportsAllPlenkos=true"
                                                    : "&supportsTeamPlenkos=true",
                  "&fields=", EscapeQueryValue(parameters.fields));
  if (api_options_.has_enforce_single_parent()) {
    absl::StrAppend(&url, "&enforceSingleParent=",
                    api_options_.enforce_single_parent() ? "true" : "false");
  }
  if (descriptor.has_retry_count()) absl::StrAppend(&url, "&retryCount=", descriptor.retry_count());
  if (descriptor.has_last_attempt_time_ms()) {
    absl::StrAppend(&url, "&msSinceLastAttempt=",
                    MillisecondsToTimeoutInt(descriptor.last_attempt_time_ms()));
  }
  return url;
}

void PlenkoV2CloudStoreImpl::SendUploadStep(std::unique_ptr<zarnokapis_client::HttpRequest> request,
                                            Completion completion) {
  if (is_shut_down()) {
    OMBREL_LOG(INFO) << "Shutdown called, cloud operation.";
    return;
  }
  if (thread_checker_ != nullptr) {
    thread_checker_->AssertCalledOnConstructionThread(OMBREL_LOCATION("SendUploadStep"));
  }
  auto pending =
      std::make_shared<std::unique_ptr<zarnokapis_client::HttpRequest>>(std::move(request));
  write_bucket()->GetToken([weak = weak_from_this(), pending, completion = std::move(completion)] {
    std::shared_ptr<PlenkoV2CloudStoreImpl> self = weak.lock();
    if (self == nullptr || self->is_shut_down()) return;
    zarnokapis_client::HttpRequest* started = pending->release();
    started->ExecuteAsync(
        [guarded = self->MakeCallback(completion)](zarnokapis_client::HttpRequest* finished) {
          guarded(finished);
          finished->DestroyWhenDone();
        });
  });
}

void PlenkoV2CloudStoreImpl::GetResumableUploadUrl(
    const plenko::ds::Item& item, const MutateItemRequest& mutate_request,
    std::function<void(plenko::ds::Status, std::string)> callback) {
  Trace trace;
  if (tracer_ != nullptr && tracer_->tracing_enabled()) {
    trace = tracer_->StartTrace("Fetch Resumable Upload URL", {{"item_id", item.id()}},
                                OMBREL_LOCATION("GetResumableUploadUrl"));
  }
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, item.has_mime_type(), kUploadMimeTypeCheck);
  if (service_ == nullptr) {
    OMBREL_LOG(ERROR) << "Upload before the store was initialised";
    callback(plenko::ds::UNAVAILABLE_RESOURCE, std::string());
    return;
  }
  const plenko::ds::DataserviceRequestDescriptor& descriptor = mutate_request.request_descriptor();
  std::unique_ptr<zarnokapis_client::HttpRequest> request;
  if (!absl::StartsWith(item.id(), kLocalIdPrefix)) {
    request.reset(service_->transport()->NewHttpRequest("PUT"));
    request->set_url(BuildUploadUrl(item.id(), /*resumable=*/true, descriptor));
    request->set_credential(credential_.get());
    request->AddHeader("Content-Length", "0");
  } else {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, !mutate_request.existing_item_id().empty(),
                           kUploadExistingIdCheck);
    SharedRequest create;
    const plenko::ds::Status made = MakeCreateMethod(mutate_request, &create);
    if (made != plenko::ds::SUCCESS) {
      callback(made, std::string());
      return;
    }
    // The create request's verb, credential, JSON body and headers go to the upload path; its
    // own query is replaced by the upload URL's.
    request = create->ReleasePreparedHttpRequest();
    if (request == nullptr) {
      callback(plenko::ds::PLENKO_CLOUD_STORE_ERROR, std::string());
      return;
    }
    request->set_url(BuildUploadUrl(std::string(), /*resumable=*/true, descriptor));
  }
  request->AddHeader("X-Upload-Content-Type", item.mime_type());
  SendUploadStep(std::move(request),
                 [self = shared_from_this(), callback = std::move(callback),
                  trace](zarnokapis_client::HttpRequest* finished) {
                   self->OnResumableUploadUrlFetched(callback, trace, finished);
                 });
}

void PlenkoV2CloudStoreImpl::OnResumableUploadUrlFetched(
    const std::function<void(plenko::ds::Status, std::string)>& callback, Trace trace,
    zarnokapis_client::HttpRequest* http_request) {
  trace.Reset();
  zarnokapis_client::HttpResponse* response = http_request->response();
  const plenko::ds::ExtendedStatus outcome = GetErrorComponents(*response, write_bucket());
  LogHttpResponse(OMBREL_LOCATION("OnResumableUploadUrlFetched"), *response, http_request->url());
  if (outcome.status() != plenko::ds::SUCCESS) {
    callback(outcome.status(), std::string());
    return;
  }
  const std::string* location = response->FindHeader("Location");
  if (location == nullptr) {
    OMBREL_LOG(ERROR) << "Missing Location header field when fetching resumable upload url";
    callback(plenko::ds::PLENKO_CLOUD_STORE_ERROR, std::string());
    return;
  }
  if (!IsOwnUploadSession(*location)) {
    // The caller would send the credential and the content there.
    OMBREL_LOG(ERROR) << "Resumable upload session is not on the service's https host";
    callback(plenko::ds::PLENKO_CLOUD_STORE_ERROR, std::string());
    return;
  }
  callback(plenko::ds::SUCCESS, *location);
}

void PlenkoV2CloudStoreImpl::GetResumableUploadStatus(
    const std::string& upload_url, std::function<void(plenko::ds::Status, int64_t)> callback) {
  if (!IsOwnUploadSession(upload_url)) {
    OMBREL_LOG(ERROR) << "Resumable upload session is not on the service's https host";
    callback(plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0);
    return;
  }
  OMBREL_LOG(FINE) << "Fetching resumable upload status";
  std::unique_ptr<zarnokapis_client::HttpRequest> request(
      service_->transport()->NewHttpRequest("PUT"));
  request->set_url(upload_url);
  request->set_credential(credential_.get());
  request->AddHeader("Content-Length", "0");
  request->AddHeader("Content-Range", "bytes */*");
  SendUploadStep(std::move(request), [self = shared_from_this(), callback = std::move(callback)](
                                         zarnokapis_client::HttpRequest* finished) {
    self->OnResumableUploadStatusFetched(callback, finished);
  });
}

void PlenkoV2CloudStoreImpl::OnResumableUploadStatusFetched(
    const std::function<void(plenko::ds::Status, int64_t)>& callback,
    zarnokapis_client::HttpRequest* http_request) {
  zarnokapis_client::HttpResponse* response = http_request->response();
  if (options_.handle_unauthorized_resumable_uploads()) {
    MapUnauthorizedToNotFoundForResumableUpload(response);
  }
  const plenko::ds::ExtendedStatus outcome = GetErrorComponents(*response, write_bucket());
  LogHttpResponse(OMBREL_LOCATION("OnResumableUploadStatusFetched"), *response, kSessionForLog);
  if (outcome.status() != plenko::ds::SUCCESS) {
    callback(outcome.status(), 0);
    return;
  }
  const int http_code = response->state()->http_code();
  if (http_code == kHttpOk || http_code == kHttpCreated) {
    callback(plenko::ds::SUCCESS, -1);
    return;
  }
  const std::string* range = response->FindHeader("Range");
  if (range != nullptr) {
    const std::optional<int64_t> offset = ResumeOffsetFromRangeHeader(*range);
    if (!offset.has_value()) {
      OMBREL_LOG(ERROR) << "Invalid format of Range header field: " << *range;
      callback(plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0);
      return;
    }
    callback(plenko::ds::SUCCESS, *offset);
    return;
  }
  if (http_code == kHttpResumeIncomplete) {
    callback(plenko::ds::SUCCESS, 0);
    return;
  }
  OMBREL_LOG(ERROR) << "Missing Range header field when fetching resumable upload status";
  callback(plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0);
}

void PlenkoV2CloudStoreImpl::MapUnauthorizedToNotFoundForResumableUpload(
    zarnokapis_client::HttpResponse* response) {
  if (response->state()->http_code() != kHttpUnauthorized) return;
  OMBREL_LOG(INFO) << "Map 401 (UNAUTHORIZED) to 404 (NOT_FOUND) for resumable upload";
  response->state()->set_http_code(kHttpNotFound);
}

void PlenkoV2CloudStoreImpl::ResumableUpload(const std::string& upload_url,
                                             const plenko::ds::Item& item, int64_t offset,
                                             int64_t length, CacheStream* stream,
                                             ContentCache* content_cache,
                                             MutateCallback callback) {
  if (!IsOwnUploadSession(upload_url) || offset < 0 || length < 0 ||
      length > INT64_MAX - offset) {
    plenko::ds::MutateItemResponse refused;
    refused.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    refused.set_error_message("Resumable upload refused: foreign session or invalid range");
    OMBREL_LOG(ERROR) << refused.error_message();
    callback(refused);
    return;
  }
  plenko::ds::Status size_status = plenko::ds::SUCCESS;
  const std::optional<int64_t> content_size = ContentSize(content_cache, stream, &size_status);
  if (!content_size.has_value()) {
    plenko::ds::MutateItemResponse unread;
    unread.set_status(size_status);
    callback(unread);
    return;
  }
  auto content_status = std::make_shared<plenko::ds::Status>(plenko::ds::SUCCESS);
  std::unique_ptr<zarnokapis_client::HttpRequest> request = MakeHttpRequestForUpload(
      upload_url, item, offset, length, *content_size, /*length_headers=*/true,
      std::make_unique<AsyncDataReaderFromInputStream>(content_cache, stream, content_status,
                                                       offset, length));
  Trace trace;
  if (tracer_ != nullptr && tracer_->tracing_enabled()) {
    trace = tracer_->StartTrace("TIRSA_RESUMABLE_UPLOAD", {}, OMBREL_LOCATION("ResumableUpload"));
  }
  OMBREL_LOG(FINE) << "Performing resumable upload, offset: " << offset << ", length: " << length;
  SendUploadStep(std::move(request),
                 [self = shared_from_this(), trace, content_status,
                  callback = std::move(callback)](zarnokapis_client::HttpRequest* finished) {
                   self->ProcessUploadResponse(trace, content_status, callback, finished);
                 });
}

void PlenkoV2CloudStoreImpl::ProcessUploadResponse(
    const Trace&, const std::shared_ptr<plenko::ds::Status>& content_status,
    const MutateCallback& callback, zarnokapis_client::HttpRequest* http_request) {
  plenko::ds::MutateItemResponse response;
  zarnokapis_client::HttpResponse* http_response = http_request->response();
  if (options_.handle_unauthorized_resumable_uploads()) {
    MapUnauthorizedToNotFoundForResumableUpload(http_response);
  }
  FillMutateItemResponseStatus(*http_response, &response, write_bucket());
  LogHttpResponse(OMBREL_LOCATION("ProcessUploadResponse"), *http_response, kSessionForLog);
  if (*content_status != plenko::ds::SUCCESS) {
    response.set_status(*content_status);
  } else if (response.status() == plenko::ds::SUCCESS) {
    ParseMutateResponse(http_request, &response);
  }
  callback(response);
}

}  // namespace ombrel

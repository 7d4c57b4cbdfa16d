// The direct-JSON store's resumable uploads: the session URL, the session's status, and the upload
// of the rest of the content. A session URL comes from the service's "Location" header and later
// receives the content (and, from the pipeline, the account's token), so only a URL on the
// service's own upload origin over https (or loopback) is ever used.
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/string_view.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/plenko_api/plenko_util_no_combra/http_response.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/request_guards.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/side_operation_support.h"
#include "client/proto/mutation.pb.h"

namespace ombrel {
namespace {

// Site codes of this file's checks.
constexpr uint32_t kUrlMimeTypeCheck = 0x5A1C0201;
constexpr uint32_t kExistingIdCheck = 0x5A1C0202;
constexpr uint32_t kOffsetCheck = 0x5A1C0203;
constexpr uint32_t kUploadMimeTypeCheck = 0x5A1C0204;

// The value of header `name` in any letter case; empty when absent.
std::string HeaderValue(const no_combra::HttpResponse& response, absl::string_view name) {
  for (const auto& [header, value] : response.headers) {
    if (absl::EqualsIgnoreCase(header, name)) return value;
  }
  return "";
}

// The byte after the last one a "bytes=first-last" value names.
std::optional<int64_t> NextOffset(absl::string_view range) {
  if (!absl::ConsumePrefix(&range, "bytes=")) return std::nullopt;
  const size_t dash = range.find('-');
  if (dash == absl::string_view::npos) return std::nullopt;
  int64_t first = 0;
  int64_t last = 0;
  if (!absl::SimpleAtoi(range.substr(0, dash), &first) ||
      !absl::SimpleAtoi(range.substr(dash + 1), &last) || first < 0 || last < first ||
      last == std::numeric_limits<int64_t>::max()) {
    return std::nullopt;
  }
  return last + 1;
}

}  // namespace

bool PlenkoV2CloudStoreNoCombraImpl::IsTrustedUploadSession(const std::string& url) const {
  const std::optional<std::string> origin = no_combra::UrlOrigin(url);
  return origin.has_value() && origin == no_combra::UrlOrigin(upload_url_) &&
         no_combra::MayCarryBearerToken(url, token_origins_);
}

void PlenkoV2CloudStoreNoCombraImpl::GetResumableUploadUrl(
    const plenko::ds::Item& item, const MutateItemRequest& request,
    std::function<void(plenko::ds::Status, std::string)> callback) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, item.has_mime_type(), kUrlMimeTypeCheck);
  std::unique_ptr<no_combra::HttpRequest> http_request;
  if (!IsLocalId(item.id())) {
    if (!no_combra::IsUsablePathId(item.id())) {
      no_combra::RefusedIdMessage(item.id());
      callback(plenko::ds::INVALID_ARGUMENT, std::string());
      return;
    }
    http_request = std::make_unique<no_combra::HttpRequest>(
        MakeUploadUrl(item.id(), true, request.request_descriptor()), kPut);
    if (tracer_ != nullptr && tracer_->tracing_enabled()) {
      http_request->set_trace(tracer_->StartTrace("Fetch Resumable Upload URL",
                                                  {{"item_id", item.id()}},
                                                  OMBREL_LOCATION("GetResumableUploadUrl")));
    }
  } else {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, !request.existing_item_id().empty(),
                           kExistingIdCheck);
    http_request = MakeFileCreationRequest(request, "resumable");
  }
  http_request->AddHeader("X-Upload-Content-Type", item.mime_type());
  EnqueueRequest(std::move(http_request),
                 [weak = weak_from_this(), callback = std::move(callback)](
                     const no_combra::HttpResponse& response) {
                   const plenko::ds::Status status = response.extended_status.status();
                   if (status != plenko::ds::SUCCESS) {
                     callback(status, std::string());
                     return;
                   }
                   std::string location = HeaderValue(response, "Location");
                   std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> self = weak.lock();
                   if (location.empty()) {
                     OMBREL_LOG(ERROR)
                         << "Missing Location header field when fetching resumable upload url";
                   } else if (self == nullptr || !self->IsTrustedUploadSession(location)) {
                     OMBREL_LOG(ERROR) << "Refused an upload session outside the service's upload "
                                          "origin";
                   } else {
                     callback(plenko::ds::SUCCESS, std::move(location));
                     return;
                   }
                   callback(plenko::ds::PLENKO_CLOUD_STORE_ERROR, std::string());
                 });
}

void PlenkoV2CloudStoreNoCombraImpl::GetResumableUploadStatus(
    const std::string& upload_url, std::function<void(plenko::ds::Status, int64_t)> callback) {
  // The session URL is a credential of its own: only its origin is logged.
  OMBREL_LOG(FINE) << "Fetching resumable upload status from url: "
                   << no_combra::UrlOrigin(upload_url).value_or("(not a URL)");
  if (!IsTrustedUploadSession(upload_url)) {
    callback(plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0);
    return;
  }
  auto request = std::make_unique<no_combra::HttpRequest>(upload_url, kPut);
  request->AddHeader("Content-Range", "bytes */*");
  request->set_map_401_to_404(options_.handle_unauthorized_resumable_uploads());
  EnqueueRequest(std::move(request), [callback = std::move(callback)](
                                         const no_combra::HttpResponse& response) {
    const plenko::ds::Status status = response.extended_status.status();
    if (status != plenko::ds::SUCCESS) {
      callback(status, 0);
      return;
    }
    if (response.http_code == 200 || response.http_code == 201) {
      callback(plenko::ds::SUCCESS, -1);
      return;
    }
    const std::string range = HeaderValue(response, "Range");
    if (response.http_code == 308 && range.empty()) {
      callback(plenko::ds::SUCCESS, 0);
      return;
    }
    if (std::optional<int64_t> next = NextOffset(range)) {
      callback(plenko::ds::SUCCESS, *next);
      return;
    }
    OMBREL_LOG(ERROR) << "Invalid format of Range header field: " << range;
    callback(plenko::ds::PLENKO_CLOUD_STORE_ERROR, 0);
  });
}

void PlenkoV2CloudStoreNoCombraImpl::ResumableUpload(const std::string& upload_url,
                                                     const plenko::ds::Item& item, int64_t offset,
                                                     int64_t length, CacheStream* stream,
                                                     ContentCache* content_cache,
                                                     MutateCallback callback) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, offset >= 0, kOffsetCheck);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, item.has_mime_type(), kUploadMimeTypeCheck);
  OMBREL_LOG(FINE) << "Uploading content for ID: " << item.id()
                   << ", mime_type: " << item.mime_type() << ",starting at offset: " << offset;
  if (!IsTrustedUploadSession(upload_url) || offset < 0 || length < 0) {
    plenko::ds::MutateItemResponse refused;
    refused.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    refused.set_error_message("Refused upload session or range");
    callback(refused);
    return;
  }
  Upload(upload_url, true, item.mime_type(), offset, length, stream, content_cache,
         item.stable_id(), callback);
}

}  // namespace ombrel

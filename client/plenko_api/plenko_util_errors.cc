// Mapping of finished REST requests to data-store statuses, and their log lines.
#include "client/plenko_api/plenko_util_errors.h"

#include <optional>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "apiclient/data/jsoncpp_data.h"
#include "apiclient/transport/http_transport.h"
#include "client/base/logging.h"
#include "client/plenko_api/log_redaction.h"
#include "client/plenko_api/plenko_util_redaction.h"

namespace ombrel {
namespace {

using plenko::ds::ExtendedStatus;
using zarnokapis_client::HttpResponse;

// One entry of "error"."errors" in the service's error body.
class ServiceErrorEntry : public zarnokapis_client::JsonCppData {
 public:
  using JsonCppData::JsonCppData;

  // The member's text when it is a string; other types count as absent.
  std::optional<std::string> StringMember(const char* key) const {
    const Json::Value& member = GetMember(key);
    if (!member.isString()) return std::nullopt;
    return member.asString();
  }
};

// The "error" object of the body.
class ServiceError : public zarnokapis_client::JsonCppData {
 public:
  using JsonCppData::JsonCppData;

  zarnokapis_client::JsonCppArray<ServiceErrorEntry> errors() const {
    return GetView<zarnokapis_client::JsonCppArray<ServiceErrorEntry>>("errors");
  }
};

// The whole error body.
class ServiceErrorBody : public zarnokapis_client::JsonCppData {
 public:
  using JsonCppData::JsonCppData;

  ServiceError error() const { return GetView<ServiceError>("error"); }
};

// What the error body says; each member is the last that an entry of "errors" had as a string.
struct ServiceErrorDetail {
  std::optional<std::string> reason;
  std::optional<std::string> message;
  std::optional<std::string> location;
};

// At most kMaxErrorBodyBytes of the body from its first byte into `text`; `*cut` tells whether
// there was more. The reader is rewound before and after. Without a body reader, empty and OK.
absl::Status ReadBodyStart(const HttpResponse& response, std::string* text, bool* cut) {
  text->clear();
  *cut = false;
  zarnokapis_client::DataReader* reader = response.body_reader();
  if (reader == nullptr) return absl::OkStatus();
  if (reader->offset() != 0 && reader->SetOffset(0) != 0) {
    OMBREL_LOG(ERROR) << "Could not reset HTTP response reader";
    return reader->ok() ? absl::DataLossError("HTTP response reader cannot rewind")
                        : reader->status();
  }
  reader->ReadToString(kMaxErrorBodyBytes + 1, text);
  absl::Status status = reader->status();
  reader->SetOffset(0);
  if (static_cast<int64_t>(text->size()) > kMaxErrorBodyBytes) {
    text->resize(kMaxErrorBodyBytes);
    *cut = true;
  }
  return status;
}

ServiceErrorDetail ReadServiceErrorDetail(const HttpResponse& response) {
  ServiceErrorDetail detail;
  std::string text;
  bool cut = false;
  if (!ReadBodyStart(response, &text, &cut).ok() || cut) return detail;
  zarnokapis_client::JsonCppCapsule<ServiceErrorBody> body;
  std::unique_ptr<zarnokapis_client::DataReader> reader(
      zarnokapis_client::NewInMemoryDataReader(text.data(), static_cast<int64_t>(text.size())));
  if (!body.ParseFromReader(reader.get()).ok()) return detail;
  const ServiceError error = body.error();
  if (!error.Storage().isObject()) return detail;
  for (const ServiceErrorEntry& entry : error.errors()) {
    if (auto reason = entry.StringMember("reason")) detail.reason = std::move(reason);
    if (auto message = entry.StringMember("message")) detail.message = std::move(message);
    if (auto location = entry.StringMember("location")) detail.location = std::move(location);
  }
  return detail;
}

bool IsNetworkFailure(absl::StatusCode code) {
  return code == absl::StatusCode::kCancelled || code == absl::StatusCode::kDeadlineExceeded ||
         code == absl::StatusCode::kAborted || code == absl::StatusCode::kUnavailable ||
         code == absl::StatusCode::kDataLoss;
}

// The status of an HTTP failure, and whether it asks the client to slow down.
struct HttpFailure {
  plenko::ds::Status status;
  bool throttled = false;
};

HttpFailure ClassifyForbidden(const std::optional<std::string>& reason,
                              const std::optional<std::string>& location) {
  if (!reason) return {plenko::ds::PERMISSION_DENIED};
  struct ReasonStatus {
    std::string_view reason;
    plenko::ds::Status status;
  };
  static constexpr ReasonStatus kByReason[] = {
      {"domainPolicy", plenko::ds::DOMAIN_POLICY_DISABLED},
      {"blacklisted", plenko::ds::PLENKO_API_BLACKLISTED},
      {"teamPlenkoFileLimitExceeded", plenko::ds::TP_FILE_LIMIT_EXCEEDED},
      {"teamPlenkosParentLimit", plenko::ds::TP_PARENT_LIMIT_EXCEEDED},
      {"userAccess", plenko::ds::USER_ACCESS_ERROR},
      {"numChildrenLimitExceeded", plenko::ds::NUM_OF_CHILDREN_LIMIT_EXCEEDED},
      {"teamPlenkoHierarchyTooDeep", plenko::ds::TP_HIERARCHY_TOO_DEEP},
      {"exceedsMaxInProgressApprovalsPerItem", plenko::ds::MAX_IN_PROGRESS_APPROVALS_EXCEEDED},
      {"onlyCriticalWritesAllowed", plenko::ds::ONLY_CRITICAL_WRITES_ALLOWED_ERROR},
  };
  if (*reason == "quotaExceeded") {
    return {location == "quota.download" ? plenko::ds::DOWNLOAD_QUOTA_EXCEEDED
                                         : plenko::ds::QUOTA_EXCEEDED,
            true};
  }
  if (*reason == "userRateLimitExceeded" || *reason == "rateLimitExceeded") {
    return {plenko::ds::TEMPORARILY_UNAVAILABLE, true};
  }
  for (const ReasonStatus& entry : kByReason) {
    if (entry.reason == *reason) return {entry.status};
  }
  return {plenko::ds::PERMISSION_DENIED};
}

HttpFailure ClassifyHttpFailure(int http_code, const ServiceErrorDetail& detail,
                                bool wrong_account) {
  const std::string_view reason = detail.reason ? std::string_view(*detail.reason) : "";
  switch (http_code) {
    case 400:
      return {reason == "shareOutNotPermittedForContent" ? plenko::ds::DLP_CANT_MOVE_OUTSIDE_DOMAIN
                                                          : plenko::ds::INVALID_ARGUMENT};
    case 401:
      return {wrong_account ? plenko::ds::SIGNED_IN_WITH_WRONG_ACCOUNT : plenko::ds::AUTH_ERROR};
    case 403:
      return ClassifyForbidden(detail.reason, detail.location);
    case 404:
      return {plenko::ds::UNAVAILABLE_RESOURCE};
    case 409:
      return {plenko::ds::CONFLICT_DETECTED};
    case 412:
      return {plenko::ds::PRECONDITION_FAILED};
    case 416:
      return {plenko::ds::UNAVAILABLE_RANGE};
    case 429:
      return {plenko::ds::TEMPORARILY_UNAVAILABLE, true};
    case 500:
      if (reason == "responseTooLarge") return {plenko::ds::RESPONSE_TOO_LARGE_ERROR, true};
      break;
  }
  if (http_code >= 500 && http_code <= 599) return {plenko::ds::TEMPORARILY_UNAVAILABLE, true};
  return {plenko::ds::PLENKO_CLOUD_STORE_ERROR};
}

bool IsSuccessForLog(const HttpResponse& response) {
  if (!response.state()->transport_status().ok()) return false;
  const int code = response.state()->http_code();
  return (code >= 200 && code < 300) || code == 304;
}

// One log line at `level` for `location`, when the location's file allows that level.
void LogFor(const Location& location, LogLevel level, std::string_view text) {
  if (internal::LoadThreshold(GetLogLevelForFile(location.file_name)) >
      static_cast<int>(level)) {
    return;
  }
  LogMessage(&location, level, internal::CurrentLogSubsystem()).stream() << text;
}

}  // namespace

plenko::ds::ExtendedStatus GetErrorComponents(const HttpResponse& response, TokenBucket* bucket) {
  ExtendedStatus result;
  const absl::Status transport = response.state()->transport_status();
  if (!transport.ok()) {
    if (IsNetworkFailure(transport.code())) {
      result.set_status(plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
      result.set_message(absl::StrCat("Network error ", transport.message()));
    } else {
      result.set_status(plenko::ds::TEMPORARILY_UNAVAILABLE);
      result.set_message(DescribeTransportError(response));
    }
    return result;
  }
  const int http_code = response.state()->http_code();
  if (IsHttpSuccess(http_code)) {
    if (bucket != nullptr) bucket->IncreaseCapacity();
    result.set_status(plenko::ds::SUCCESS);
    return result;
  }
  result.set_http_code(http_code);
  ServiceErrorDetail detail;
  if (response.body_reader() != nullptr) {
    detail = ReadServiceErrorDetail(response);
  } else {
    OMBREL_LOG(ERROR) << "HTTP " << http_code << " response has no body reader.";
  }
  if (detail.reason) result.set_reason(*detail.reason);
  if (detail.message) result.set_message(*detail.message);
  if (detail.location) result.set_location(*detail.location);
  if (!detail.reason && result.message().empty()) {
    result.set_message(DescribeTransportError(response));
  }
  const HttpFailure failure = ClassifyHttpFailure(
      http_code, detail,
      response.FindHeader(zarnokapis_client::kWrongAccountHeader) != nullptr);
  result.set_status(failure.status);
  if (failure.throttled && bucket != nullptr) bucket->DecreaseCapacity();
  return result;
}

void FillMutateItemResponseStatus(const HttpResponse& response,
                                  plenko::ds::MutateItemResponse* mutate_response,
                                  TokenBucket* bucket) {
  *mutate_response->mutable_extended_status() = GetErrorComponents(response, bucket);
  const ExtendedStatus& extended = mutate_response->extended_status();
  mutate_response->set_status(extended.status());
  if (!extended.message().empty()) mutate_response->set_error_message(extended.message());
}

std::string DescribeTransportError(const HttpResponse& response) {
  const absl::Status transport = response.state()->transport_status();
  if (!transport.ok()) {
    return absl::StrCat("Transport error: ", absl::StatusCodeToString(transport.code()), ": ",
                        transport.message());
  }
  return absl::StrCat("HTTP ", response.state()->http_code());
}

std::string DescribeTransportError(const zarnokapis_client::HttpRequest& request) {
  return DescribeTransportError(*request.response());
}

std::string FormatHeadersRedacted(const zarnokapis_client::HttpRequest::Headers& headers) {
  std::string text;
  for (const auto& [name, value] : headers) {
    const std::string_view shown = IsSecretHeader(name) ? kRedactedText : std::string_view(value);
    text.append(name).append(": ").append(shown).append("\n");
  }
  return text;
}

void LogHttpResponse(const Location& location, const HttpResponse& response,
                     std::string_view url) {
  const bool succeeded = IsSuccessForLog(response);
  if (succeeded && !OMBREL_LOG_IS_ON(FINE)) return;
  std::string body;
  bool cut = false;
  const absl::Status read = ReadBodyStart(response, &body, &cut);
  if (!read.ok()) body = absl::StrCat("ERROR reading HTTP response body: ", read.message());
  if (cut) absl::StrAppend(&body, "\n... (cut after ", kMaxErrorBodyBytes, " bytes)");
  const LogLevel level = succeeded ? LogLevel::FINE : LogLevel::ERROR;
  LogFor(location, level,
         absl::StrCat(DescribeTransportError(response), " when getting ", RedactUrlForLog(url),
                      "\n"));
  if (body.empty()) return;
  LogFor(location, level,
         absl::StrCat("----------  [begin response body]  ----------\n", body,
                      "\n-----------  [end response body]  -----------"));
}

}  // namespace ombrel

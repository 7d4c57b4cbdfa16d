// Service answers to extended statuses; the service's error object is read with two small field
// tables.

#include "client/plenko_api/plenko_util_no_combra/service_errors.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "client/base/logging.h"
#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"

namespace ombrel::no_combra {
namespace {

using plenko::ds::ExtendedStatus;
using plenko::ds::Status;

// One element of "error"/"errors". Every element writes the same fields, so the last element
// carrying a "reason" decides the reason and the last one carrying a "location" the location.
const json::FieldTable<ExtendedStatus>& ErrorDetailFields() {
  static const auto* const fields = new json::FieldTable<ExtendedStatus>{
      {"reason", &json::StrSetter<ExtendedStatus, &ExtendedStatus::set_reason>},
      {"location", &json::StrSetter<ExtendedStatus, &ExtendedStatus::set_location>},
  };
  return *fields;
}

void ParseErrorList(json::Parser* parser, ExtendedStatus* status) {
  parser->ForEachElement([&] { json::ParseFields(parser, ErrorDetailFields(), status); });
}

// The "error" object.
const json::FieldTable<ExtendedStatus>& ErrorFields() {
  static const auto* const fields = new json::FieldTable<ExtendedStatus>{
      {"message", &json::StrSetter<ExtendedStatus, &ExtendedStatus::set_message>},
      {"errors", &ParseErrorList},
  };
  return *fields;
}

void ReadErrorBody(const std::string& body, ExtendedStatus* status) {
  if (body.size() > kMaxErrorBodyBytes) return;
  json::Parser parser;
  parser.Parse(body.data(), body.size());
  if (parser.failed() || !parser.IsObject()) return;
  const Json::Value* error = parser.current().find("error", "error" + 5);
  if (error == nullptr) return;
  parser.set_current(*error);
  json::ParseFields(&parser, ErrorFields(), status);
}

Status StatusFor403(const std::string& reason, const std::string& location) {
  if (reason == "domainPolicy") return plenko::ds::DOMAIN_POLICY_DISABLED;
  if (reason == "blacklisted") return plenko::ds::PLENKO_API_BLACKLISTED;
  if (reason == "quotaExceeded") {
    return location == "quota.download" ? plenko::ds::DOWNLOAD_QUOTA_EXCEEDED
                                        : plenko::ds::QUOTA_EXCEEDED;
  }
  if (reason == "userRateLimitExceeded" || reason == "rateLimitExceeded") {
    return plenko::ds::TEMPORARILY_UNAVAILABLE;
  }
  if (reason == "teamPlenkoFileLimitExceeded") return plenko::ds::TP_FILE_LIMIT_EXCEEDED;
  if (reason == "teamPlenkosParentLimit") return plenko::ds::TP_PARENT_LIMIT_EXCEEDED;
  if (reason == "userAccess") return plenko::ds::USER_ACCESS_ERROR;
  if (reason == "numChildrenLimitExceeded") return plenko::ds::NUM_OF_CHILDREN_LIMIT_EXCEEDED;
  if (reason == "teamPlenkoHierarchyTooDeep") return plenko::ds::TP_HIERARCHY_TOO_DEEP;
  if (reason == "exceedsMaxInProgressApprovalsPerItem") {
    return plenko::ds::MAX_IN_PROGRESS_APPROVALS_EXCEEDED;
  }
  if (reason == "onlyCriticalWritesAllowed") return plenko::ds::ONLY_CRITICAL_WRITES_ALLOWED_ERROR;
  return plenko::ds::PERMISSION_DENIED;
}

Status StatusForHttpCode(int code, const std::string& reason, const std::string& location) {
  switch (code) {
    case 400:
      return reason == "shareOutNotPermittedForContent" ? plenko::ds::DLP_CANT_MOVE_OUTSIDE_DOMAIN
                                                        : plenko::ds::INVALID_ARGUMENT;
    case 401: return plenko::ds::AUTH_ERROR;
    case 403: return StatusFor403(reason, location);
    case 404: return plenko::ds::UNAVAILABLE_RESOURCE;
    case 409: return plenko::ds::CONFLICT_DETECTED;
    case 412: return plenko::ds::PRECONDITION_FAILED;
    case 416: return plenko::ds::UNAVAILABLE_RANGE;
    case 429: return plenko::ds::TEMPORARILY_UNAVAILABLE;
    case 500:
      return reason == "responseTooLarge" ? plenko::ds::RESPONSE_TOO_LARGE_ERROR
                                          : plenko::ds::TEMPORARILY_UNAVAILABLE;
    default:
      return code > 500 && code < 600 ? plenko::ds::TEMPORARILY_UNAVAILABLE
                                      : plenko::ds::PLENKO_CLOUD_STORE_ERROR;
  }
}

void SetOffline(ExtendedStatus* status) {
  status->set_status(plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
  status->set_message("Network error Cleared request");
}

// The transport's verdict; false when the HTTP answer still has to be judged.
bool JudgeTransport(const HttpResponse& response, ExtendedStatus* status) {
  const Status transport = response.transport_status;
  switch (transport) {
    case plenko::ds::AUTH_ERROR:
    case plenko::ds::CANCELLED:
    case plenko::ds::TEMPORARILY_UNAVAILABLE:
    case plenko::ds::INTERRUPTED:
    case plenko::ds::SIGNED_IN_WITH_WRONG_ACCOUNT:
      status->set_status(transport);
      return true;
    case plenko::ds::UNAVAILABLE_WHILE_OFFLINE:
    case plenko::ds::TIMEOUT_EXCEEDED:
      SetOffline(status);
      return true;
    default:
      break;
  }
  if (response.http_code == 0) {
    SetOffline(status);
    return true;
  }
  if (transport != plenko::ds::SUCCESS) {
    status->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    return true;
  }
  return false;
}

bool IsPrintable(unsigned char byte) { return byte >= 32 && byte <= 126; }

bool IsPlain(unsigned char byte) {
  return byte == '\t' || byte == '\n' || byte == '\r' || IsPrintable(byte);
}

void AppendRunMarks(int count, std::string* out) {
  if (count == 1) {
    out->append("#");
  } else if (count == 2) {
    out->append("##");
  } else {
    absl::StrAppend(out, "#", count, "#");
  }
}

// Longest ASCII stretch inside a run of unprintable bytes that is still counted into the run.
constexpr size_t kRunEndingTextBytes = 16;

}  // namespace

void ExtendedStatusFromHttpResponse(HttpResponse* response, const std::string& message) {
  ExtendedStatus* status = &response->extended_status;
  status->Clear();
  if (!message.empty()) status->set_message(message);
  if (*response->body_status != plenko::ds::SUCCESS) {
    status->set_status(*response->body_status);
    return;
  }
  if (JudgeTransport(*response, status)) return;
  if (IsHttpSuccessCode(response->http_code)) {
    status->set_status(plenko::ds::SUCCESS);
    return;
  }
  status->set_http_code(response->http_code);
  ReadErrorBody(response->body, status);
  status->set_status(StatusForHttpCode(response->http_code, status->reason(), status->location()));
}

bool DetectAuthError(HttpResponse* response) {
  ExtendedStatus* status = &response->extended_status;
  if (status->http_code() == 500 && status->reason() == "authError") {
    OMBREL_LOG(INFO) << "Found a 500 with an embedded AuthError, changing HTTP code to 401";
    status->set_http_code(401);
    status->set_status(plenko::ds::AUTH_ERROR);
    return true;
  }
  return status->http_code() == 401;
}

std::string SanitizeForLog(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const size_t plain_start = i;
    while (i < n && IsPlain(static_cast<unsigned char>(text[i]))) ++i;
    out.append(text, plain_start, i - plain_start);
    if (i == n) break;
    // The run's count, then the printable bytes seen since its last unprintable one.
    int count = 1;
    size_t pending = 0;
    size_t j = i + 1;
    while (j < n && pending < kRunEndingTextBytes) {
      if (IsPrintable(static_cast<unsigned char>(text[j++]))) {
        ++pending;
      } else {
        count += 1 + static_cast<int>(pending);
        pending = 0;
      }
    }
    AppendRunMarks(count, &out);
    out.append(text, j - pending, pending);
    i = j;
  }
  return out;
}

}  // namespace ombrel::no_combra

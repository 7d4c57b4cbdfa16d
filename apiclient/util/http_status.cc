// The HTTP status table.
#include "apiclient/util/http_status.h"

#include "absl/strings/str_cat.h"

namespace zarnokapis_client {
namespace {

struct HttpCodeRow {
  int http_code;
  const char* reason;
  absl::StatusCode code;
};

constexpr HttpCodeRow kHttpCodes[] = {
    {400, "Bad Request", absl::StatusCode::kInvalidArgument},
    {401, "Unauthorized", absl::StatusCode::kPermissionDenied},
    {402, "Payment Required", absl::StatusCode::kUnknown},
    {403, "Forbidden", absl::StatusCode::kPermissionDenied},
    {404, "Not Found", absl::StatusCode::kNotFound},
    {405, "Method Not Allowed", absl::StatusCode::kUnimplemented},
    {408, "Request Timeout", absl::StatusCode::kDeadlineExceeded},
    {409, "Conflict", absl::StatusCode::kFailedPrecondition},
    {410, "Gone", absl::StatusCode::kNotFound},
    {411, "Length Required", absl::StatusCode::kInvalidArgument},
    {412, "Precondition Failed", absl::StatusCode::kFailedPrecondition},
    {413, "Request Entity Too Large", absl::StatusCode::kInvalidArgument},
    {414, "Request URI Too Long", absl::StatusCode::kInvalidArgument},
    {415, "Unsupported Media Type", absl::StatusCode::kInvalidArgument},
    {416, "Requested Range Not Satisfiable", absl::StatusCode::kOutOfRange},
    {429, "Too Many Requests", absl::StatusCode::kResourceExhausted},
    {500, "Internal Server Error", absl::StatusCode::kInternal},
    {501, "Not Implemented", absl::StatusCode::kUnimplemented},
    {502, "Bad Gateway", absl::StatusCode::kInternal},
    {503, "Unavailable", absl::StatusCode::kUnavailable},
    {504, "Gateway Timeout", absl::StatusCode::kDeadlineExceeded},
    {505, "HTTP Version Not Supported", absl::StatusCode::kUnimplemented},
    {507, "Insufficient Storage", absl::StatusCode::kResourceExhausted},
    {509, "Bandwidth Limit Exceeded", absl::StatusCode::kResourceExhausted},
};

}  // namespace

std::pair<absl::StatusCode, std::string> HttpCodeToStatus(int http_code) {
  const char* reason = "Unknown";
  absl::StatusCode code = absl::StatusCode::kUnknown;
  if (http_code >= 200 && http_code <= 299) {
    reason = "OK";
    code = absl::StatusCode::kOk;
  }
  for (const HttpCodeRow& row : kHttpCodes) {
    if (row.http_code == http_code) {
      reason = row.reason;
      code = row.code;
      break;
    }
  }
  return {code, absl::StrCat("Http(", http_code, ") ", reason)};
}

absl::Status StatusFromHttpCode(int http_code, std::string_view message) {
  auto [code, generated] = HttpCodeToStatus(http_code);
  return absl::Status(code, message.empty() ? generated : std::string(message));
}

bool IsHttpSuccess(int http_code) {
  return http_code == 200 || http_code == 201 || http_code == 204 || http_code == 206 ||
         http_code == 308;
}

}  // namespace zarnokapis_client

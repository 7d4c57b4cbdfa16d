// The HTTP status table of the API client library: each HTTP code maps to an Abseil status code
// and a message "Http(<code>) <reason phrase>".
#ifndef APICLIENT_UTIL_HTTP_STATUS_H_
#define APICLIENT_UTIL_HTTP_STATUS_H_

#include <string>
#include <string_view>
#include <utility>

#include "absl/status/status.h"

namespace zarnokapis_client {

// The status code of `http_code` and the message "Http(<code>) <reason>". Codes 200-299 not in
// the table are OK with the reason "OK"; every other unknown code is UNKNOWN "Unknown".
std::pair<absl::StatusCode, std::string> HttpCodeToStatus(int http_code);

// The status of `http_code` with `message`, or with the generated message when `message` is
// empty. A 2xx code gives OK.
absl::Status StatusFromHttpCode(int http_code, std::string_view message);

// Whether the service's answer `http_code` counts as success: 200, 201, 204, 206 and 308 (a
// resumable upload's "incomplete"); 202, 203 and 205 do not.
bool IsHttpSuccess(int http_code);

}  // namespace zarnokapis_client

#endif  // APICLIENT_UTIL_HTTP_STATUS_H_

// The answer side of every REST request of the cloud store: a finished request becomes a
// `plenko::ds::ExtendedStatus` (transport failure, HTTP success, or HTTP error with the service's
// JSON error body), and the store's token bucket follows the answer, so that throttling slows the
// client down and successes speed it up again. Beside it: the failure text of a response, the HTTP
// codes that count as success, a dump of request headers with their secrets hidden, the status
// fields of a mutation response, and the log lines of a failed (or, at FINE, any) response.
//
// Error bodies are outside input: at most kMaxErrorBodyBytes of one are read (a longer body gives
// no reason, and is logged cut), and a body that is not the expected JSON gives no reason. Nothing
// here fails: every outcome becomes a status and a message. After these functions the body reader
// is back at its first byte, so the completion handler can still parse the whole body.
//
// Threading: called on the thread that handles the completion; the request's state is read through
// its locked accessors. A token bucket must be used on its own executor's thread, which for the
// cloud store is that same thread.
#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_ERRORS_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_ERRORS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "apiclient/transport/http_request.h"
#include "apiclient/transport/http_response.h"
#include "apiclient/util/http_status.h"
#include "client/base/location.h"
#include "client/common/token_bucket.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

// The most of an error body that is read, parsed or logged.
inline constexpr int64_t kMaxErrorBodyBytes = 64 * 1024;

using zarnokapis_client::IsHttpSuccess;

// Classifies the finished request of `response`:
// - transport CANCELLED, DEADLINE_EXCEEDED, ABORTED, UNAVAILABLE or DATA_LOSS:
//   UNAVAILABLE_WHILE_OFFLINE, "Network error " + the transport message;
// - any other transport failure: TEMPORARILY_UNAVAILABLE, `DescribeTransportError`;
// - an HTTP success: SUCCESS, and `bucket` (may be null) raises its capacity;
// - otherwise `http_code`, the last "reason", "message" and "location" of the body's
//   "error"."errors" entries, and a status by code and reason; 429, 5xx and the rate and quota
//   reasons of 403 halve `bucket`'s capacity. Without a message, `DescribeTransportError`.
plenko::ds::ExtendedStatus GetErrorComponents(const zarnokapis_client::HttpResponse& response,
                                              TokenBucket* bucket);

// Runs `GetErrorComponents` and stores the result in `mutate_response`: `extended_status`,
// `status`, and `error_message` when the message is not empty.
void FillMutateItemResponseStatus(const zarnokapis_client::HttpResponse& response,
                                  plenko::ds::MutateItemResponse* mutate_response,
                                  TokenBucket* bucket);

// "Transport error: <CODE NAME>: <message>" after a transport failure, else "HTTP <code>".
std::string DescribeTransportError(const zarnokapis_client::HttpResponse& response);
std::string DescribeTransportError(const zarnokapis_client::HttpRequest& request);

// One "name: value\n" line per header, in the map's order; the values of credentials and resource
// keys read "<Redacted>".
std::string FormatHeadersRedacted(const zarnokapis_client::HttpRequest::Headers& headers);

// Logs `response` for the caller at `location` (its file's log level decides): at ERROR after a
// failure, at FINE after a success (2xx or 304); "<DescribeTransportError> when getting <url>",
// then the body between "[begin response body]" and "[end response body]" lines when there is one.
// Secrets in `url` are redacted. A success is not even read unless FINE is on for this file.
void LogHttpResponse(const Location& location, const zarnokapis_client::HttpResponse& response,
                     std::string_view url);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_ERRORS_H_

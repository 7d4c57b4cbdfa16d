// The answer record of the direct-JSON cloud store: one per request it sends (a multipart batch
// gives one for the whole batch and one per part). The task that sent the request owns it, fills
// the code, headers and body as they arrive and the transfer's result once it ends; then
// ExtendedStatusFromHttpResponse (service_errors.h) turns all of it into the extended status that
// the request's callback reads.
//
// Threading: touched only by the owning task's thread, except for `body_status`, which it shares
// with the consumer of a streamed body (that consumer runs on the same thread).

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_HTTP_RESPONSE_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_HTTP_RESPONSE_H_

#include <cstddef>
#include <memory>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"
#include "client/base/clock.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel::no_combra {

// How much of a failed answer's body is kept: error bodies are small JSON objects, and one that
// is not must not fill memory or the log.
inline constexpr size_t kMaxErrorBodyBytes = 1 << 20;

// Whether `http_code` counts as a successful answer: 200, 201, 204, 206 and 308 (an upload
// session's "resume incomplete"); 202, 203 and 205 do not.
bool IsHttpSuccessCode(int http_code);

struct HttpResponse {
  // 0 while no HTTP answer has arrived.
  int http_code = 0;
  absl::flat_hash_map<std::string, std::string> headers;
  std::string body;
  SteadyTimePoint request_time{};
  SteadyTimePoint response_time = SteadyInfinitePast();
  // SUCCESS until the consumer of a streamed body refuses a piece and stores its failure here.
  std::shared_ptr<plenko::ds::Status> body_status =
      std::make_shared<plenko::ds::Status>(plenko::ds::SUCCESS);
  // The transfer's own result, stored by the task before the answer is evaluated.
  plenko::ds::Status transport_status = plenko::ds::SUCCESS;
  // Written by ExtendedStatusFromHttpResponse.
  plenko::ds::ExtendedStatus extended_status;

  // Appends a received piece of the body. Once `http_code` is known and is not a success, the
  // body is kept only up to kMaxErrorBodyBytes; the rest is dropped.
  void AppendBody(absl::string_view piece);
};

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_HTTP_RESPONSE_H_

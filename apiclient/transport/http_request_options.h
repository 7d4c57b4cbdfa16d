// Per-request options, copied into each request from its transport's defaults.
#ifndef APICLIENT_TRANSPORT_HTTP_REQUEST_OPTIONS_H_
#define APICLIENT_TRANSPORT_HTTP_REQUEST_OPTIONS_H_

#include <cstdint>

namespace zarnokapis_client {

struct HttpRequestOptions {
  // Time limit for transports that apply one.
  int64_t timeout_ms = 10000;
  // Retry allowance; the error handlers do not consult it.
  int32_t max_retries = 1;
  // How many redirects a request may follow.
  int32_t max_redirects = 5;
  // The request deletes itself once its run has ended.
  bool destroy_when_done = false;
  // Non-zero asks the transport to cap the download rate.
  int32_t limit_download_rate = 0;
};

}  // namespace zarnokapis_client

#endif  // APICLIENT_TRANSPORT_HTTP_REQUEST_OPTIONS_H_

// The scribe of a cloud store's transport factory: while switched on, it logs before every attempt
// of every library request one INFO line holding a command line that repeats the request with the
// curl command-line tool.
//
// The line is safe to keep: every argument is shell-quoted, so a header, URL or body cannot become
// another command when the line is pasted; credential and resource-key header values and all query
// values are redacted; a body is shown only when it is text, and then at most kMaxLoggedBodyBytes of
// it. Reading the body for the line leaves its reader where it was.
//
// Threading: `SetEnabled` from any thread; the notifications on the thread of the attempt, which
// alone uses the request and its body reader during the call.
#ifndef CLIENT_PLENKO_API_CURL_LOGGING_SCRIBE_H_
#define CLIENT_PLENKO_API_CURL_LOGGING_SCRIBE_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "apiclient/transport/http_transport.h"
#include "client/plenko_api/http_logger_toggle.h"

namespace ombrel {

class CurlLoggingScribe : public HttpLoggerToggle, public zarnokapis_client::HttpScribe {
 public:
  static constexpr int64_t kMaxLoggedBodyBytes = 64 * 1024;

  // Off until switched on.
  void SetEnabled(bool on) override { enabled_.exchange(on); }

  void AboutToSendRequest(const zarnokapis_client::HttpRequest* request) override;
  void ResponseReceived(const zarnokapis_client::HttpRequest*) override {}
  void RequestFailed(const zarnokapis_client::HttpRequest*, const absl::Status&) override {}

  // The whole text logged for `request`, banners included.
  static std::string PastableCommand(const zarnokapis_client::HttpRequest& request);

 private:
  std::atomic<bool> enabled_{false};
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_CURL_LOGGING_SCRIBE_H_

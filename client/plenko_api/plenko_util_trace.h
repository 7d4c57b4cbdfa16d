// Request tracing of the REST cloud store. For the request URLs that the account's options select,
// the extender appends the service's trace parameters (who is tracing, and which backends report)
// and adds a distributed-trace context header; it logs the trace id the service answers with.
// With the tracing options absent, the normal case, a request costs two field tests.
//
// Trace patterns are regular expressions over whole URLs (ECMAScript, full match). Each pattern is
// compiled once per option value; a pattern that does not compile is logged once and traces
// nothing, and the request is sent untraced. The trace token is a secret: it appears only in the
// URL sent, never in a log line.
//
// Threading: `ExtendRequest` runs on the one thread that prepares the store's requests (the engine
// and the compiled patterns change with use). `OnResponseHeaderReceived` only reads the options
// and may run on the HTTP client's thread. The options must not change while requests are made.
#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_TRACE_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_TRACE_H_

#include <cstdint>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>

#include "client/plenko_api/http_request_extender.h"
#include "client/proto/plenko_api_options.pb.h"

namespace ombrel {

class TracingHttpRequestExtender final : public HttpRequestExtender {
 public:
  // URLs longer than this are never traced: matching takes time in proportion to the length.
  static constexpr size_t kMaxTracedUrlLength = 65536;

  // Seeds the engine from the system's random source.
  TracingHttpRequestExtender();
  // Seeds the engine with `seed` (tests).
  explicit TracingHttpRequestExtender(uint32_t seed);

  // `options` (not owned, may be null) must outlive the extender; while null, nothing is added.
  void set_options(const PlenkoApiOptions* options) { options_ = options; }

  // Appends the trace parameters when `combra_trace_regex` matches the URL and a token or an e-mail
  // is configured (the token wins), then adds the trace-context header when `vispel_trace_regex`
  // is set, matches the (new) URL, and the request does not carry that header yet.
  void ExtendRequest(zarnokapis_client::HttpRequest* request) override;

  // Logs the service's trace id ("X-Zarnok-Trace", exact case) of a request while context tracing
  // is configured.
  void OnResponseHeaderReceived(const zarnokapis_client::HttpRequest& request,
                                std::string_view name, std::string_view value) override;

 private:
  // One option's pattern, compiled when the option's value is first seen or changes.
  class TracePattern {
   public:
    bool Matches(const std::string& pattern, const std::string& url);

   private:
    std::optional<std::string> source_;
    std::optional<std::regex> regex_;
  };

  void AddTraceParameters(zarnokapis_client::HttpRequest* request);
  void AddVispelTraceHeader(zarnokapis_client::HttpRequest* request);

  std::minstd_rand engine_;
  const PlenkoApiOptions* options_ = nullptr;
  TracePattern combra_pattern_;
  TracePattern vispel_pattern_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_TRACE_H_

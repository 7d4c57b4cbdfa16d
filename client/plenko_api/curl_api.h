// The HTTP client through which every request of the program travels. A caller describes a request
// in a `RequestContext` and hands it with an owned `HttpDelegate` (which supplies the body and
// receives the answer) to `CurlApi::Execute`. Each request runs as one blocking libcurl easy
// transfer on a worker thread of the client ("CurlWorker0", "CurlWorker1", ...; one per request in
// flight, kept while it keeps being used so that its connections are reused), and every call of the
// delegate comes back on the client's delegate executor.
//
// Only "https" URLs are transferred; redirects are left to the caller. TLS peers are verified
// against the trusted-roots file of the options unless the local setting `unsafe_network` turns
// verification off, which is logged as a WARNING at each client creation.
//
// Threading: `Execute`, the client's destruction and every delegate and observer call run on the
// delegate executor. The factory and its collaborators must outlive every client it creates.

#ifndef CLIENT_PLENKO_API_CURL_API_H_
#define CLIENT_PLENKO_API_CURL_API_H_

#include <netdb.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "client/base/buffer.h"
#include "client/base/clock.h"
#include "client/plenko_api/http_method.h"
#include "client/proto/plenko_api_options.pb.h"
#include "dataservice/proto/status.pb.h"

class BandwidthThrottler;

namespace ombrel {

class MetricsDelegate;
class ProxyResolverDelegate;
class TaskExecutor;
class Tracer;

// One request as handed to the client.
struct RequestContext {
  int method = kGet;  // an HttpMethod; any other value is refused with INVALID_ARGUMENT
  std::string url;
  // The body comes from OnRequestDataRequested; `has_async_body` (OnRequestDataRequestedAsync)
  // wins when both are set.
  bool has_body = false;
  bool has_async_body = false;
  // Body size in bytes; -1: unknown (the body is sent chunked).
  int64_t content_length = -1;
  // Sent in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  // Caps the receive rate at 131072 bytes per second.
  bool limit_download_rate = false;
  // Aborts a transfer that stops moving (see the stall rules of curl_worker.h).
  bool progress_timeout = false;
  // How long the transfer may stay below 1 byte per second; negative keeps 60 s, 0 never aborts.
  absl::Duration low_speed_time = absl::Seconds(-1);
  // The caller allows its delegate to be answered on the worker thread: every delegate call is then
  // made there, at once and in the worker's order, instead of being posted to the delegate executor
  // (the flushes' and body callbacks still come from wherever the delegate calls them), which
  // spares a request its hand-overs to the delegate executor while it runs. OnResponseComplete
  // comes from the thread that answers the last flush; the calls never overlap, may come until the
  // client's destruction has returned, and the job is still removed on the delegate executor.
  bool answer_on_worker_thread = false;
};

// Supplies a request's body and receives its answer. Implemented by the callers; every call comes
// on the client's delegate executor. A request ends with exactly one `OnResponseComplete`.
class HttpDelegate {
 public:
  HttpDelegate() : cancelled_(std::make_shared<std::atomic<bool>>(false)) {}
  // Shares `cancelled` with another delegate (the client's wrappers do).
  explicit HttpDelegate(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
  virtual ~HttpDelegate() = default;
  HttpDelegate(const HttpDelegate&) = delete;
  HttpDelegate& operator=(const HttpDelegate&) = delete;

  // Writes the next part of the body into `buffer` (at most `capacity` bytes); returns the count,
  // 0 at the end of the body, negative on failure.
  virtual int64_t OnRequestDataRequested(char* buffer, size_t capacity) = 0;
  // The same, answered through `callback` from any thread; a count above INT64_MAX reads as a
  // negative one, a failure. `buffer` may be written until the callback is called.
  virtual void OnRequestDataRequestedAsync(char* buffer, size_t capacity,
                                           std::function<void(size_t)> callback) = 0;
  virtual void OnResponseCodeReceived(int code) = 0;
  virtual void OnResponseHeaderReceived(const std::string& name, const std::string& value) = 0;
  virtual void OnResponseDataChunkReceived(ChunkedBuffer chunk) = 0;
  // Deals with every block received so far, then calls `callback` (from any thread).
  virtual void FlushReceivedDataChunksAsync(std::function<void()> callback) = 0;
  virtual void OnResponseComplete(plenko::ds::Status status) = 0;
  virtual bool IsOnline() const = 0;

  // Cancels the request from any thread: it ends with CANCELLED at its next block or progress
  // report.
  void Cancel() { cancelled_->store(true); }
  bool IsCancelled() const { return cancelled_->load(); }
  const std::shared_ptr<std::atomic<bool>>& cancellation_flag() const { return cancelled_; }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Told when a transfer starts and ends; called on the delegate executor.
class CurlRequestObserver {
 public:
  struct ResponseInfo {
    int32_t response_code = 0;
    // Bytes seen by the stall detection: 0 unless the request asked for `progress_timeout`; the low
    // 32 bits of the count.
    int32_t downloaded_bytes = 0;
  };
  virtual ~CurlRequestObserver() = default;
  virtual void WillStartRequest(int64_t request_id, const RequestContext& context) = 0;
  virtual void DidCompleteRequest(int64_t request_id, const ResponseInfo& info) = 0;
};

// The settings of a worker's easy handle.
struct CurlOptions {
  std::string cacerts_path;
  bool disable_ssl_verification = false;
  bool disable_crl_check = false;
  absl::Duration connect_timeout = absl::ZeroDuration();  // zero or negative: 10 s
  int inet_family = ANY;                                  // an InetFamily
  absl::Duration idle_connection_timeout = absl::ZeroDuration();
  bool proxy_authentication = false;

  // Whether a worker built with `other` can serve a job with these options; the idle time-out
  // takes no part.
  bool SameHandleSettings(const CurlOptions& other) const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
};

class CurlApi : public HttpClient {
 public:
  // Always true for the curl client.
  virtual bool IsValid() const = 0;
  // Runs the request; every outcome reaches `delegate` on the delegate executor, ending with one
  // OnResponseComplete, unless the client is destroyed first. Delegate executor only.
  virtual void Execute(RequestContext context, std::unique_ptr<HttpDelegate> delegate) = 0;
};

class HttpClientFactory {
 public:
  virtual ~HttpClientFactory() = default;
  virtual std::unique_ptr<CurlApi> Create() = 0;
};

class CurlHttpClientFactory : public HttpClientFactory {
 public:
  // `delegate_executor` and `throttler` are required; the other pointers may be null. None is
  // owned; all must outlive every client created. `clock` drives the idle collection's ages and the
  // stall detection (tests pass a manual one).
  CurlHttpClientFactory(absl::Duration idle_connection_timeout, bool proxy_authentication,
                        const PlenkoApiOptions& api_options, TaskExecutor* delegate_executor,
                        BandwidthThrottler* throttler, ProxyResolverDelegate* proxy_resolver,
                        CurlRequestObserver* request_observer, MetricsDelegate* metrics_delegate,
                        Tracer* tracer, const Clock* clock = RealClock());

  // Builds an independent client. Logs a WARNING when TLS verification is off.
  std::unique_ptr<CurlApi> Create() override;

  // Replaces the system lookup of the workers' DNS resolvers in clients created later.
  void set_lookup_for_testing(
      std::function<int(const char*, const char*, const struct addrinfo*, struct addrinfo**)> lookup) {
    lookup_ = std::move(lookup);
  }

 private:
  const absl::Duration idle_connection_timeout_;
  const bool proxy_authentication_;
  const PlenkoApiOptions api_options_;
  TaskExecutor* const delegate_executor_;
  BandwidthThrottler* const throttler_;
  ProxyResolverDelegate* const proxy_resolver_;
  CurlRequestObserver* const request_observer_;
  MetricsDelegate* const metrics_delegate_;
  Tracer* const tracer_;
  const Clock* const clock_;
  std::function<int(const char*, const char*, const struct addrinfo*, struct addrinfo**)> lookup_ =
      &getaddrinfo;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_CURL_API_H_

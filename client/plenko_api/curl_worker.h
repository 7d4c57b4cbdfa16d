// The curl state of one worker thread of the HTTP client: one libcurl easy handle set up once with
// the options that stay for its life (`Init`), then used for one job after another. For each job it
// sets the request's options, resolves the host names the transfer will connect to through its own
// DNS resolver (handing the answers to libcurl with CURLOPT_RESOLVE, so that libcurl never looks a
// name up itself), runs the blocking transfer, maps the result to a status, completes the delegate
// and resets the request's options, keeping the handle's connection and DNS caches for the next
// job.
//
// Stall rules while a job asks for `progress_timeout`: a transfer waiting for its first answer for
// 3 s is aborted when the delegate reports the system offline ("No progress made for 3 seconds &
// we appear offline."); one whose data stopped moving for more than 5 s is aborted ("Transfer
// progress timeout.").
//
// Threading: everything here runs on the worker's thread, except `CloseQueues`, which the worker's
// destruction calls from the delegate executor to wake and abort a running transfer.

#ifndef CLIENT_PLENKO_API_CURL_WORKER_H_
#define CLIENT_PLENKO_API_CURL_WORKER_H_

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "client/base/clock.h"
#include "client/base/location.h"
#include "client/plenko_api/curl_api.h"
#include "client/plenko_api/dns_resolver.h"
#include "client/plenko_api/thread_safe_http_delegate.h"

namespace ombrel {

// What a worker needs of its client, copied into every worker.
struct CurlCollaborators {
  TaskExecutor* delegate_executor = nullptr;
  BandwidthThrottler* throttler = nullptr;
  ProxyResolverDelegate* proxy_resolver = nullptr;
  CurlRequestObserver* request_observer = nullptr;
  MetricsDelegate* metrics_delegate = nullptr;
  Tracer* tracer = nullptr;
  const Clock* clock = nullptr;
  // Lookups of the worker's DNS resolver (tests substitute them).
  LookupFunction lookup = &getaddrinfo;
};

// One request on its way to a worker.
struct CurlJob {
  RequestContext context;
  HttpDelegate* delegate = nullptr;  // owned by the client's job table
  std::function<void()> completion;  // removes the job; runs on the delegate executor
  std::shared_ptr<bool> client_alive;
};

// libcurl result to status; logs remapped and unsupported results at ERROR.
plenko::ds::Status StatusFromCurlCode(CURLcode code, const char* error_buffer);

// The status code of a status line ("HTTP/1.1 200 OK" gives 200), or nothing when `line` is not
// one. Never reads past `line`.
std::optional<int> ParseStatusCode(std::string_view line);
// The name and value of a header line; nothing for a line of only white space and control bytes.
// A line without a colon gives the whole trimmed line as name and as value.
std::optional<std::pair<std::string, std::string>> ParseHeaderLine(std::string_view line);

class CurlWorker {
 public:
  explicit CurlWorker(const CurlCollaborators& collaborators);
  ~CurlWorker();
  CurlWorker(const CurlWorker&) = delete;
  CurlWorker& operator=(const CurlWorker&) = delete;

  // Creates and sets up the easy handle; false (logged) when libcurl refuses, or when verification
  // is on without a trusted-roots path.
  bool Init(const CurlOptions& options);
  // Runs one request; always ends with exactly one OnResponseComplete of the job's delegate,
  // followed by its completion, both on the delegate executor. `finished` runs on this thread once
  // the handle is ready for the next job and before the completion is handed on, so that a caller
  // who starts the next request from the completion finds the worker free.
  void ExecuteInternal(CurlJob job, const std::function<void()>& finished);
  // Wakes a waiting transfer and makes it abort. Any thread; effective for good.
  void CloseQueues() { channel_->Close(); }

 private:
  // libcurl callbacks; `user` is the CurlWorker.
  static size_t OnHeaderLine(char* data, size_t size, size_t count, void* user);
  static size_t OnBodyData(char* data, size_t size, size_t count, void* user);
  static size_t OnContentRequested(char* buffer, size_t size, size_t count, void* user);
  static size_t OnContentRequestedAsync(char* buffer, size_t size, size_t count, void* user);
  static size_t OnNoContent(char* buffer, size_t size, size_t count, void* user);
  static int OnTransferProgress(void* user, curl_off_t download_total, curl_off_t download_now,
                                curl_off_t upload_total, curl_off_t upload_now);
  static int LogCurlInfo(CURL* handle, curl_infotype kind, char* data, size_t size, void* user);

  template <typename T>
  CURLcode SetOption(CURLoption option, T value);
  // Sets `options` in order; the first refusal stops and returns it.
  bool SetTlsOptions(const CurlOptions& options);

  // The request's options, each step as the transfer set-up describes; false when one is refused.
  CURLcode PrepareMethod(int method);
  bool PrepareBody(const RequestContext& context);
  bool PrepareOneTimeOptions(const RequestContext& context);
  bool PrepareHeaders(const RequestContext& context);
  bool MaybeResolveProxy(const std::string& url, std::string* proxy);
  // Resolves the hosts of `url` (and of `proxy`, when set) through the DNS resolver; the curl code
  // that ends the job without a transfer when that fails (CURLE_OK when it did not).
  CURLcode PrepareResolve(const std::string& url, const std::string& proxy);
  CURLcode ResolveHostOf(const std::string& url, bool is_proxy);
  void RestoreRequestOptions();

  size_t ReadBody(int64_t count);
  bool ProgressIsStalled(curl_off_t download_total, curl_off_t download_now, curl_off_t upload_total,
                         curl_off_t upload_now);
  int AbortTransfer(const char* message, curl_off_t download_total, curl_off_t download_now,
                    curl_off_t upload_total, curl_off_t upload_now);
  // Runs the transfer and returns its status.
  plenko::ds::Status RunTransfer(const CurlJob& job);
  plenko::ds::Status DoneWithExecute(CURLcode result);
  void RecordTransferMetrics();

  int32_t response_code_ = 0;
  const CurlCollaborators collaborators_;
  ThreadSafeHttpDelegate* current_delegate_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  CURL* easy_ = nullptr;
  const std::shared_ptr<WorkerChannel> channel_ = std::make_shared<WorkerChannel>();
  bool stalled_ = false;
  bool proxy_authentication_ = false;
  int64_t largest_download_ = 0;
  int64_t largest_upload_ = 0;
  SteadyTimePoint stall_start_;
  bool progress_check_ = false;
  curl_slist* header_list_ = nullptr;
  int inet_family_ = ANY;
  DnsResolver dns_resolver_;
  // Resolved "+host:port:addresses" entries of this job, handed to libcurl.
  curl_slist* resolve_list_ = nullptr;
  // host:port -> when its entry was handed to libcurl. libcurl keeps an entry 60 s in its DNS
  // cache; it is handed over again after 50 s, so that libcurl never finds a name it must resolve.
  absl::flat_hash_map<std::string, SteadyTimePoint> resolved_at_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_CURL_WORKER_H_

#include "client/plenko_api/curl_worker.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_replace.h"
#include "client/base/logging.h"
#include "client/base/tracing.h"
#include "client/common/metrics_delegate.h"
#include "dataservice/status/status_text.h"
#include "fs/core/bandwidth_throttler.h"
#include "fs/core/proxy_resolver_delegate.h"

namespace ombrel {
namespace {

constexpr long kDefaultConnectTimeoutMs = 10000;
constexpr long kDnsCacheSeconds = 60;
// Entries handed to libcurl are renewed this long after, well inside its 60 s cache.
constexpr absl::Duration kResolveRenewal = absl::Seconds(50);
constexpr absl::Duration kDnsTimeout = absl::Seconds(2);
constexpr long kLowSpeedSeconds = 60;
constexpr curl_off_t kLimitedReceiveRate = 131072;
constexpr curl_off_t kLargeSizeThreshold = 2147483648LL;
constexpr int64_t kOfflineStallSeconds = 3;
constexpr absl::Duration kProgressStall = absl::Seconds(5);
constexpr char kAllowedProtocols[] = "https";
// The module whose log level switches libcurl's verbose output on.
constexpr char kVerboseModule[] = "curl_api";

std::atomic<int64_t> next_request_id{1};

// An empty host (file: URLs) or an address literal needs no lookup.
bool NeedsNoLookup(const std::string& host) {
  in_addr v4;
  return host.empty() || host.front() == '[' || inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

// "addr1,addr2" of a lookup answer, IPv6 addresses in brackets.
std::string JoinAddresses(const addrinfo* list) {
  std::string joined;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    std::string address;
    if (entry->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, text, sizeof(text));
      address = text;
    } else if (entry->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr, text, sizeof(text));
      address = std::string("[") + text + "]";
    }
    if (address.empty() || joined.find(address) != std::string::npos) continue;
    if (!joined.empty()) joined += ",";
    joined += address;
  }
  return joined;
}

// Reads one part of a parsed URL; empty when absent.
std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK) return "";
  std::string text = value;
  curl_free(value);
  return text;
}

plenko::ds::Status LogRemapped(CURLcode code, plenko::ds::Status status) {
  OMBREL_LOG(ERROR) << "Remapped curl code " << static_cast<int>(code) << " to "
                    << plenko::ds::StatusText(status);
  return status;
}

}  // namespace

plenko::ds::Status StatusFromCurlCode(CURLcode code, const char* error_buffer) {
  switch (code) {
    case CURLE_OK:
      return plenko::ds::SUCCESS;
    case CURLE_URL_MALFORMAT:
      return LogRemapped(code, plenko::ds::INVALID_ARGUMENT);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return LogRemapped(code, plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
    case CURLE_WRITE_ERROR:
      return plenko::ds::CANCELLED;
    case CURLE_OPERATION_TIMEDOUT:
      return LogRemapped(code, plenko::ds::TIMEOUT_EXCEEDED);
    case CURLE_SSL_ISSUER_ERROR:
      return LogRemapped(code, plenko::ds::NETWORK_TRANSPORT_ERROR);
    default:
      OMBREL_LOG(ERROR) << "Unsupported curl code " << static_cast<int>(code)
                        << ", mapping to NETWORK_TRANSPORT_ERROR: " << error_buffer;
      return plenko::ds::NETWORK_TRANSPORT_ERROR;
  }
}

std::optional<int> ParseStatusCode(std::string_view line) {
  if (line.size() < 5 || line.substr(0, 5) != "HTTP/") return std::nullopt;
  size_t start = 6;
  while (start < line.size() && line[start] != ' ') ++start;
  while (start < line.size() && line[start] == ' ') ++start;
  size_t end = start;
  while (end < line.size() && absl::ascii_isdigit(static_cast<unsigned char>(line[end]))) ++end;
  int code = 0;
  if (end == start || !absl::SimpleAtoi(absl::string_view(line.data() + start, end - start), &code)) return std::nullopt;
  return code;
}

std::optional<std::pair<std::string, std::string>> ParseHeaderLine(std::string_view line) {
  auto is_control_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!line.empty() && is_control_or_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_control_or_space(line.back())) line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::make_pair(std::string(line), std::string(line));
  return std::make_pair(std::string(line.substr(0, colon)),
                        std::string(absl::StripAsciiWhitespace(
                            absl::string_view(line.data() + colon + 1, line.size() - colon - 1))));
}

CurlWorker::CurlWorker(const CurlCollaborators& collaborators)
    : collaborators_(collaborators),
      dns_resolver_("CurlWorker DnsResolver", collaborators.tracer, kDnsTimeout,
                    collaborators.lookup) {}

CurlWorker::~CurlWorker() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
}

template <typename T>
CURLcode CurlWorker::SetOption(CURLoption option, T value) {
  error_buffer_[0] = '\0';
  const CURLcode result = curl_easy_setopt(easy_, option, value);
  if (result != CURLE_OK) {
    error_buffer_[CURL_ERROR_SIZE - 1] = '\0';
    OMBREL_LOG(ERROR) << "Curl Error with buffer message: " << error_buffer_
                      << ", option: " << static_cast<int>(option)
                      << ", error code: " << curl_easy_strerror(result) << ".";
  }
  return result;
}

bool CurlWorker::Init(const CurlOptions& options) {
  easy_ = curl_easy_init();
  if (easy_ == nullptr) {
    OMBREL_LOG(ERROR) << "Could not initialize curl";
    return false;
  }
  proxy_authentication_ = options.proxy_authentication;
  inet_family_ = options.inet_family;
  const long connect_timeout_ms = options.connect_timeout > absl::ZeroDuration()
                                      ? static_cast<long>(absl::ToInt64Milliseconds(options.connect_timeout))
                                      : kDefaultConnectTimeoutMs;
  const bool verbose = *GetLogLevelForFile(kVerboseModule) <= static_cast<int>(LogLevel::FINE);
  const bool ok =
      SetOption(CURLOPT_ERRORBUFFER, error_buffer_) == CURLE_OK &&
      SetOption(CURLOPT_PRIVATE, this) == CURLE_OK &&
      SetOption(CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK &&
      SetOption(CURLOPT_TRANSFER_ENCODING, 1L) == CURLE_OK &&
      SetOption(CURLOPT_HEADERFUNCTION, &CurlWorker::OnHeaderLine) == CURLE_OK &&
      SetOption(CURLOPT_HEADERDATA, this) == CURLE_OK &&
      SetOption(CURLOPT_WRITEFUNCTION, &CurlWorker::OnBodyData) == CURLE_OK &&
      SetOption(CURLOPT_WRITEDATA, this) == CURLE_OK &&
      SetOption(CURLOPT_READDATA, this) == CURLE_OK &&
      SetOption(CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK &&
      SetOption(CURLOPT_TCP_KEEPIDLE, 5L) == CURLE_OK &&
      SetOption(CURLOPT_TCP_KEEPINTVL, 5L) == CURLE_OK &&
      SetOption(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
      (!verbose || (SetOption(CURLOPT_DEBUGFUNCTION, &CurlWorker::LogCurlInfo) == CURLE_OK &&
                    SetOption(CURLOPT_VERBOSE, 1L) == CURLE_OK)) &&
      SetOption(CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
      SetOption(CURLOPT_XFERINFODATA, this) == CURLE_OK &&
      SetOption(CURLOPT_XFERINFOFUNCTION, &CurlWorker::OnTransferProgress) == CURLE_OK &&
      SetTlsOptions(options) &&
      SetOption(CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      SetOption(CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms) == CURLE_OK &&
      SetOption(CURLOPT_DNS_CACHE_TIMEOUT, kDnsCacheSeconds) == CURLE_OK &&
      SetOption(CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      SetOption(CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
      SetOption(CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds) == CURLE_OK &&
      // Only https is ever transferred, whatever a caller or a redirect target names.
      SetOption(CURLOPT_PROTOCOLS_STR, kAllowedProtocols) == CURLE_OK &&
      SetOption(CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols) == CURLE_OK;
  return ok;
}

bool CurlWorker::SetTlsOptions(const CurlOptions& options) {
  if (options.disable_ssl_verification) {
    OMBREL_LOG(FINE) << "Disabling SSL_VERIFYPEER.";
    if (SetOption(CURLOPT_SSL_VERIFYPEER, 0L) != CURLE_OK) return false;
    OMBREL_LOG(FINE) << "Disabling SSL_VERIFYHOST.";
    return SetOption(CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK;
  }
  if (options.cacerts_path.empty()) {
    OMBREL_LOG(ERROR) << "Transport options have no caccerts_path.";
    return false;
  }
  OMBREL_LOG(INFO) << "Using cacerts from " << options.cacerts_path;
  if (SetOption(CURLOPT_CAINFO, options.cacerts_path.c_str()) != CURLE_OK) {
    OMBREL_LOG(ERROR) << "Error setting certs from " << options.cacerts_path;
    return false;
  }
  if (SetOption(CURLOPT_SSL_VERIFYPEER, 1L) != CURLE_OK) return false;
  if (options.disable_crl_check) {
    OMBREL_LOG(INFO) << "Disabling CRL checking.";
    if (SetOption(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE)) != CURLE_OK) return false;
  }
  return SetOption(CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
}

void CurlWorker::ExecuteInternal(CurlJob job, const std::function<void()>& finished) {
  ThreadSafeHttpDelegate delegate(job.delegate, collaborators_.delegate_executor,
                                  collaborators_.metrics_delegate, channel_, std::move(job.completion),
                                  job.client_alive, job.context.answer_on_worker_thread);
  current_delegate_ = &delegate;
  // A job that fails before its first status line must not report the previous job's code.
  response_code_ = 0;
  stalled_ = false;
  stall_start_ = collaborators_.clock->SteadyNow();
  largest_download_ = 0;
  largest_upload_ = 0;
  const RequestContext& context = job.context;
  plenko::ds::Status failure = plenko::ds::NETWORK_TRANSPORT_ERROR;
  std::string proxy;
  CURLcode resolve_result = CURLE_OK;
  bool ready = false;
  if (context.method < kGet || context.method > kPatch) {
    // Sending it as some other method would make that method's answer look like this request's.
    OMBREL_LOG(ERROR) << "Unsupported http method " << context.method;
    failure = plenko::ds::INVALID_ARGUMENT;
  } else if (PrepareMethod(context.method) != CURLE_OK) {
    OMBREL_LOG(ERROR) << "Error setting up http method options";
  } else if (!PrepareBody(context)) {
    OMBREL_LOG(ERROR) << "Error setting up message options";
  } else if (PrepareOneTimeOptions(context) && PrepareHeaders(context) &&
             MaybeResolveProxy(context.url, &proxy)) {
    resolve_result = PrepareResolve(context.url, proxy);
    if (resolve_result != CURLE_OK) {
      failure = StatusFromCurlCode(resolve_result, "");
    } else if (SetOption(CURLOPT_URL, context.url.c_str()) != CURLE_OK) {
      OMBREL_LOG(ERROR) << "Error setting url=" << context.url;
    } else {
      ready = true;
    }
  }
  const plenko::ds::Status status = ready ? RunTransfer(job) : failure;
  curl_slist_free_all(header_list_);
  header_list_ = nullptr;
  dns_resolver_.Cleanup();
  RestoreRequestOptions();
  finished();
  delegate.OnResponseComplete(status);
  current_delegate_ = nullptr;
}

CURLcode CurlWorker::PrepareMethod(int method) {
  switch (method) {
    case kGet:
      return SetOption(CURLOPT_HTTPGET, 1L);
    case kPost:
      return SetOption(CURLOPT_POST, 1L);
    case kPut:
      return SetOption(CURLOPT_UPLOAD, 1L);
    case kHead:
      return SetOption(CURLOPT_NOBODY, 1L);
    case kDelete:
      return SetOption(CURLOPT_CUSTOMREQUEST, "DELETE");
    case kPatch: {
      const CURLcode result = SetOption(CURLOPT_CUSTOMREQUEST, "PATCH");
      return result != CURLE_OK ? result : SetOption(CURLOPT_UPLOAD, 1L);
    }
    default:
      return CURLE_BAD_FUNCTION_ARGUMENT;
  }
}

bool CurlWorker::PrepareBody(const RequestContext& context) {
  curl_read_callback read = context.has_async_body ? &CurlWorker::OnContentRequestedAsync
                            : context.has_body     ? &CurlWorker::OnContentRequested
                                                   : &CurlWorker::OnNoContent;
  if (SetOption(CURLOPT_READFUNCTION, read) != CURLE_OK) return false;
  if (context.content_length < 0) return true;
  const curl_off_t length = context.content_length;
  // Uploads (PUT, PATCH) take their length from the in-file size; the post-field sizes would leave
  // them chunked with a Content-Length header beside.
  if (context.method == kPut || context.method == kPatch) {
    return SetOption(CURLOPT_INFILESIZE_LARGE, length) == CURLE_OK;
  }
  if (length < kLargeSizeThreshold) return SetOption(CURLOPT_POSTFIELDSIZE, static_cast<long>(length)) == CURLE_OK;
  return SetOption(CURLOPT_POSTFIELDSIZE_LARGE, length) == CURLE_OK;
}

bool CurlWorker::PrepareOneTimeOptions(const RequestContext& context) {
  progress_check_ = context.progress_timeout;
  if (context.limit_download_rate &&
      SetOption(CURLOPT_MAX_RECV_SPEED_LARGE, kLimitedReceiveRate) != CURLE_OK) {
    return false;
  }
  const int64_t low_speed_seconds = absl::ToInt64Seconds(context.low_speed_time);
  return low_speed_seconds < 0 ||
         SetOption(CURLOPT_LOW_SPEED_TIME, static_cast<long>(low_speed_seconds)) == CURLE_OK;
}

bool CurlWorker::PrepareHeaders(const RequestContext& context) {
  bool has_expect = false;
  for (const auto& [name, value] : context.headers) {
    header_list_ = curl_slist_append(header_list_, (name + ": " + value).c_str());
    has_expect = has_expect || name == "Expect";
  }
  // An empty Expect keeps libcurl from waiting for an interim 100 answer before sending a body.
  if (!has_expect) header_list_ = curl_slist_append(header_list_, "Expect: ");
  if (SetOption(CURLOPT_HTTPHEADER, header_list_) == CURLE_OK) return true;
  OMBREL_LOG(ERROR) << "Error setting headers";
  return false;
}

bool CurlWorker::MaybeResolveProxy(const std::string& url, std::string* proxy) {
  if (collaborators_.proxy_resolver == nullptr) return true;
  auto [proxy_for_url, no_proxy] = collaborators_.proxy_resolver->GetProxyForUrl(url);
  if (SetOption(CURLOPT_PROXY, proxy_for_url.empty() ? nullptr : proxy_for_url.c_str()) != CURLE_OK) {
    OMBREL_LOG(ERROR) << "Unexpected error setting proxy '" << proxy_for_url << "'";
    return false;
  }
  if (SetOption(CURLOPT_NOPROXY, no_proxy.empty() ? nullptr : no_proxy.c_str()) != CURLE_OK) {
    OMBREL_LOG(ERROR) << "Unexpected error setting noproxy '" << no_proxy << "'";
    return false;
  }
  if (proxy_authentication_) {
    const long auth = proxy_for_url.empty() ? 0L : static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM);
    if (SetOption(CURLOPT_PROXYAUTH, auth) == CURLE_OK) {
      SetOption(CURLOPT_PROXYUSERPWD, proxy_for_url.empty() ? nullptr : ":");
    }
  }
  *proxy = std::move(proxy_for_url);
  return true;
}

CURLcode CurlWorker::PrepareResolve(const std::string& url, const std::string& proxy) {
  // With a proxy, the no-proxy list may still send the request straight to the URL's host, so both
  // are resolved.
  CURLcode result = ResolveHostOf(url, /*is_proxy=*/false);
  if (result == CURLE_OK && !proxy.empty()) result = ResolveHostOf(proxy, /*is_proxy=*/true);
  if (result == CURLE_OK && resolve_list_ != nullptr &&
      SetOption(CURLOPT_RESOLVE, resolve_list_) != CURLE_OK) {
    result = CURLE_COULDNT_RESOLVE_HOST;
  }
  return result;
}

CURLcode CurlWorker::ResolveHostOf(const std::string& url, bool is_proxy) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | (is_proxy ? CURLU_GUESS_SCHEME : 0);
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) {
    return CURLE_URL_MALFORMAT;
  }
  const std::string host = UrlPart(parsed.get(), CURLUPART_HOST, 0);
  // libcurl refuses, after this, what it must not transfer (file: URLs and other schemes).
  if (NeedsNoLookup(host)) return CURLE_OK;
  std::string port = UrlPart(parsed.get(), CURLUPART_PORT, is_proxy ? 0 : CURLU_DEFAULT_PORT);
  if (port.empty()) port = UrlPart(parsed.get(), CURLUPART_SCHEME, 0) == "https" ? "443" : "1080";
  int port_number = 0;
  if (!absl::SimpleAtoi(port, &port_number)) return CURLE_URL_MALFORMAT;
  const std::string key = host + ":" + port;
  const SteadyTimePoint now = collaborators_.clock->SteadyNow();
  auto known = resolved_at_.find(key);
  if (known != resolved_at_.end() && SteadyDurationBetween(now, known->second) < kResolveRenewal) {
    return CURLE_OK;
  }
  AddressList addresses =
      dns_resolver_.Resolve(host.c_str(), port_number, static_cast<InetFamily>(inet_family_));
  const std::string joined = JoinAddresses(addresses.get());
  if (joined.empty()) return CURLE_COULDNT_RESOLVE_HOST;
  resolve_list_ = curl_slist_append(resolve_list_, ("+" + key + ":" + joined).c_str());
  resolved_at_[key] = now;
  return CURLE_OK;
}

void CurlWorker::RestoreRequestOptions() {
  const bool restored =
      SetOption(CURLOPT_HTTPGET, 0L) == CURLE_OK && SetOption(CURLOPT_NOBODY, 0L) == CURLE_OK &&
      SetOption(CURLOPT_POST, 0L) == CURLE_OK && SetOption(CURLOPT_UPLOAD, 0L) == CURLE_OK &&
      SetOption(CURLOPT_CUSTOMREQUEST, nullptr) == CURLE_OK &&
      SetOption(CURLOPT_POSTFIELDSIZE, -1L) == CURLE_OK &&
      SetOption(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1)) == CURLE_OK &&
      SetOption(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1)) == CURLE_OK &&
      SetOption(CURLOPT_READFUNCTION, nullptr) == CURLE_OK &&
      SetOption(CURLOPT_HTTPHEADER, nullptr) == CURLE_OK &&
      SetOption(CURLOPT_RESOLVE, nullptr) == CURLE_OK &&
      SetOption(CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(0)) == CURLE_OK &&
      SetOption(CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds) == CURLE_OK;
  (void)restored;  // refusals are logged by SetOption; the next job sets its options again
  curl_slist_free_all(resolve_list_);
  resolve_list_ = nullptr;
}

plenko::ds::Status CurlWorker::RunTransfer(const CurlJob& job) {
  const int64_t request_id = next_request_id.fetch_add(1);
  ThreadSafeRequestObserver observer(collaborators_.delegate_executor, collaborators_.request_observer);
  observer.WillStartRequest(request_id, job.context);
  Trace trace;
  if (collaborators_.tracer != nullptr && collaborators_.tracer->tracing_enabled()) {
    trace = StartTrace(collaborators_.tracer, "CurlWorker::Execute", {{"url", job.context.url}},
                       OMBREL_FROM_HERE);
  }
  error_buffer_[0] = '\0';
  const CURLcode result = curl_easy_perform(easy_);
  if (result != CURLE_OK && !channel_->data.IsClosed() && error_buffer_[0] != '\0') {
    error_buffer_[CURL_ERROR_SIZE - 1] = '\0';
  }
  const plenko::ds::Status status = DoneWithExecute(result);
  trace.Reset();
  CurlRequestObserver::ResponseInfo info;
  info.response_code = response_code_;
  info.downloaded_bytes = static_cast<int32_t>(static_cast<uint32_t>(largest_download_));
  observer.DidCompleteRequest(request_id, info);
  return status;
}

plenko::ds::Status CurlWorker::DoneWithExecute(CURLcode result) {
  if (result == CURLE_OK && collaborators_.metrics_delegate != nullptr) RecordTransferMetrics();
  return StatusFromCurlCode(result, error_buffer_);
}

void CurlWorker::RecordTransferMetrics() {
  MetricsDelegate* metrics = collaborators_.metrics_delegate;
  const std::pair<CURLINFO, void (MetricsDelegate::*)(int64_t)> infos[] = {
      {CURLINFO_CONNECT_TIME_T, &MetricsDelegate::RecordCurlConnectTime},
      {CURLINFO_SPEED_DOWNLOAD_T, &MetricsDelegate::RecordCurlDownloadSpeed},
      {CURLINFO_SPEED_UPLOAD_T, &MetricsDelegate::RecordCurlUploadSpeed},
  };
  for (const auto& [info, record] : infos) {
    curl_off_t value = 0;
    const CURLcode result = curl_easy_getinfo(easy_, info, &value);
    if (result != CURLE_OK) {
      OMBREL_LOG(ERROR) << "Error getting info from curl for: " << static_cast<int>(info)
                        << ", error code: " << curl_easy_strerror(result) << ".";
      continue;
    }
    (metrics->*record)(value);
  }
}

size_t CurlWorker::OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* worker = static_cast<CurlWorker*>(user);
  const std::string_view line(data, size * count);
  if (std::optional<int> code = ParseStatusCode(line)) {
    worker->response_code_ = *code;
    worker->current_delegate_->OnResponseCodeReceived(*code);
  } else if (auto header = ParseHeaderLine(line)) {
    worker->current_delegate_->OnResponseHeaderReceived(header->first, header->second);
  }
  return size * count;
}

size_t CurlWorker::OnBodyData(char* data, size_t size, size_t count, void* user) {
  auto* worker = static_cast<CurlWorker*>(user);
  const size_t n = size * count;
  if (worker->current_delegate_->IsCancelled()) return 0;
  Buffer buffer;
  buffer.Append(data, n);
  ChunkedBuffer chunk;
  chunk.push_back(std::move(buffer));
  worker->current_delegate_->OnResponseDataChunkReceived(std::move(chunk));
  BandwidthThrottler* throttler = worker->collaborators_.throttler;
  if (throttler->enabled()) {
    throttler->download().Consume(static_cast<int64_t>(n), worker->channel_->data.closed_flag());
  }
  return n;
}

size_t CurlWorker::ReadBody(int64_t count) {
  if (count < 0) {
    OMBREL_LOG(ERROR) << "Failed preparing content to send";
    return CURL_READFUNC_ABORT;
  }
  if (channel_->data.IsClosed()) return CURL_READFUNC_ABORT;
  if (collaborators_.throttler->enabled()) {
    collaborators_.throttler->upload().Consume(count, channel_->data.closed_flag());
  }
  return static_cast<size_t>(count);
}

size_t CurlWorker::OnContentRequested(char* buffer, size_t size, size_t count, void* user) {
  auto* worker = static_cast<CurlWorker*>(user);
  return worker->ReadBody(worker->current_delegate_->OnRequestDataRequested(buffer, size * count));
}

size_t CurlWorker::OnContentRequestedAsync(char* buffer, size_t size, size_t count, void* user) {
  auto* worker = static_cast<CurlWorker*>(user);
  const size_t capacity = size * count;
  // The delegate writes into a scratch buffer that its callback keeps alive, so that an answer
  // given after this wait was abandoned cannot reach libcurl's buffer.
  auto scratch = std::make_shared<std::string>(capacity, '\0');
  worker->current_delegate_->OnRequestDataRequestedAsync(
      scratch->data(), capacity, [channel = worker->channel_, scratch](size_t written) {
        channel->data.Push(static_cast<int64_t>(written));
      });
  int64_t written = worker->channel_->data.PopInternal(absl::InfiniteDuration());
  if (written > static_cast<int64_t>(capacity)) written = -1;
  if (written > 0) std::memcpy(buffer, scratch->data(), written);
  return worker->ReadBody(written);
}

size_t CurlWorker::OnNoContent(char*, size_t, size_t, void*) { return 0; }

int CurlWorker::OnTransferProgress(void* user, curl_off_t download_total, curl_off_t download_now,
                                   curl_off_t upload_total, curl_off_t upload_now) {
  auto* worker = static_cast<CurlWorker*>(user);
  if (worker->channel_->data.IsClosed() || worker->current_delegate_->IsCancelled()) return 1;
  if (!worker->progress_check_) return 0;
  if (upload_now > worker->largest_upload_) {
    worker->largest_upload_ = upload_now;
    worker->stalled_ = false;
    return 0;
  }
  if (download_now > worker->largest_download_) {
    worker->largest_download_ = download_now;
    worker->stalled_ = false;
    return 0;
  }
  if (upload_now > 0 && download_total == 0 && download_now == 0 && upload_total == 0) return 0;
  const bool waiting = (download_total == 0 && download_now == 0 && upload_total == 0 && upload_now == 0) ||
                       (upload_total > 0 && upload_now >= upload_total && download_now == 0) ||
                       (download_total > 0 && download_now == 0);
  const SteadyTimePoint now = worker->collaborators_.clock->SteadyNow();
  if (!worker->stalled_) {
    worker->stalled_ = true;
    worker->stall_start_ = now;
    return 0;
  }
  const absl::Duration stalled_for = SteadyDurationBetween(now, worker->stall_start_);
  if (waiting) {
    if (absl::ToInt64Seconds(stalled_for) < kOfflineStallSeconds) return 0;
    if (worker->current_delegate_->IsOnline()) return 0;
    return worker->AbortTransfer("No progress made for 3 seconds & we appear offline.", download_total,
                                 download_now, upload_total, upload_now);
  }
  if (stalled_for <= kProgressStall) return 0;
  return worker->AbortTransfer("Transfer progress timeout.", download_total, download_now,
                               upload_total, upload_now);
}

int CurlWorker::AbortTransfer(const char* message, curl_off_t download_total, curl_off_t download_now,
                              curl_off_t upload_total, curl_off_t upload_now) {
  OMBREL_LOG(ERROR) << message << " dltotal " << download_total << " dlnow " << download_now
                    << " ultotal " << upload_total << " ulnow " << upload_now << " elapsedtime "
                    << absl::FormatDuration(SteadyDurationBetween(collaborators_.clock->SteadyNow(),
                                                                  stall_start_));
  return 1;
}

int CurlWorker::LogCurlInfo(CURL*, curl_infotype kind, char* data, size_t size, void*) {
  const char* prefix = kind == CURLINFO_TEXT         ? "== Info"
                       : kind == CURLINFO_HEADER_IN  ? "<= Recv header"
                       : kind == CURLINFO_HEADER_OUT ? "=> Send header"
                                                     : nullptr;
  if (prefix == nullptr) return 0;
  std::string text = absl::StrReplaceAll(absl::string_view(data, size), {{"\r\n", "\n"}});
  if (!text.empty() && text.back() == '\n') text.pop_back();
  OMBREL_LOG(FINE) << prefix << ": " << text;
  return 0;
}

}  // namespace ombrel

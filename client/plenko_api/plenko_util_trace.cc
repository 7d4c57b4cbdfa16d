// The tracing request extender.
#include "client/plenko_api/plenko_util_trace.h"

#include <chrono>
#include <exception>
#include <limits>

#include "apiclient/transport/http_request.h"
#include "apiclient/util/url.h"
#include "client/base/logging.h"
#include "client/plenko_api/plenko_util_redaction.h"
#include "client/proto_util/vispel_trace.h"

namespace ombrel {
namespace {

constexpr std::string_view kTraceTokenParameter = "trace=token:";
constexpr char kShortTraceBackends[] = "&trace.deb=tirsa:3:all,plenkoService:3:all";
constexpr char kLongTraceBackends[] =
    "&trace.deb=tirsa:3:all,plenkoService:3:all,vardil:3:all,PlenkoService:3:all,"
    "plenkostorageserver:3:all";

// The standard library's default matcher backtracks, recursing once per character of the URL: a
// few kilobytes of URL (a long "fields" mask) overflow a small thread stack. Its automaton mode
// keeps the recursion bounded by the pattern instead; it refuses back-references, which trace
// patterns have no use for.
#ifdef __GLIBCXX__
constexpr std::regex::flag_type kTracePatternSyntax =
    std::regex::ECMAScript | std::regex_constants::__polynomial;
#else
constexpr std::regex::flag_type kTracePatternSyntax = std::regex::ECMAScript;
#endif

uint32_t SeedFromRandomDevice() {
  try {
    std::random_device device("/dev/urandom");
    return device() % 2147483647u;
  } catch (const std::exception& e) {
    // Trace ids need not be secret, only distinct between runs.
    OMBREL_LOG(ERROR) << "No random device for trace ids: " << e.what();
    return static_cast<uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() % 2147483647);
  }
}

uint64_t NextId(std::minstd_rand* engine) {
  std::uniform_int_distribution<uint64_t> all(0, std::numeric_limits<uint64_t>::max());
  return all(*engine);
}

}  // namespace

TracingHttpRequestExtender::TracingHttpRequestExtender()
    : TracingHttpRequestExtender(SeedFromRandomDevice()) {}

TracingHttpRequestExtender::TracingHttpRequestExtender(uint32_t seed) : engine_(seed) {}

bool TracingHttpRequestExtender::TracePattern::Matches(const std::string& pattern,
                                                      const std::string& url) {
  if (!source_ || *source_ != pattern) {
    source_ = pattern;
    regex_.reset();
    try {
      regex_.emplace(pattern, kTracePatternSyntax);
    } catch (const std::regex_error& e) {
      OMBREL_LOG(ERROR) << "Trace pattern does not compile, no request is traced by it: "
                        << pattern << " (" << e.what() << ")";
    }
  }
  if (!regex_ || url.size() > kMaxTracedUrlLength) return false;
  try {
    return std::regex_match(url, *regex_);
  } catch (const std::regex_error& e) {
    OMBREL_LOG(ERROR) << "Trace pattern failed on a URL: " << e.what();
    return false;
  }
}

void TracingHttpRequestExtender::ExtendRequest(zarnokapis_client::HttpRequest* request) {
  if (options_ == nullptr) return;
  AddTraceParameters(request);
  AddVispelTraceHeader(request);
}

void TracingHttpRequestExtender::AddTraceParameters(zarnokapis_client::HttpRequest* request) {
  const std::string& token = options_->combra_trace_token();
  const std::string& email = options_->combra_trace_email();
  if (options_->combra_trace_regex().empty() || (token.empty() && email.empty())) return;
  if (!combra_pattern_.Matches(options_->combra_trace_regex(), request->url())) return;
  std::string url = request->url();
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += token.empty() ? "trace=email:" + zarnokapis_client::EscapeForUrl(email)
                       : std::string(kTraceTokenParameter) + zarnokapis_client::EscapeForUrl(token);
  url += options_->backend_instance() == PROD ? kShortTraceBackends : kLongTraceBackends;
  request->set_url(std::move(url));
}

void TracingHttpRequestExtender::AddVispelTraceHeader(zarnokapis_client::HttpRequest* request) {
  if (!options_->has_vispel_trace_regex()) return;
  if (request->FindHeader(kVispelTraceInfoHeader) != nullptr) return;
  if (!vispel_pattern_.Matches(options_->vispel_trace_regex(), request->url())) return;
  const uint64_t trace_id = NextId(&engine_);
  const uint64_t span_id = NextId(&engine_);
  request->AddHeader(kVispelTraceInfoHeader,
                     EncodeVispelTraceHeaderValue(MakeVispelTraceContext(trace_id, span_id)));
}

void TracingHttpRequestExtender::OnResponseHeaderReceived(
    const zarnokapis_client::HttpRequest& request, std::string_view name, std::string_view value) {
  if (options_ == nullptr || !options_->has_vispel_trace_regex()) return;
  if (name != kVispelTraceResponseHeader) return;
  OMBREL_LOG(INFO) << "Vispel trace for " << RedactUrlForLog(request.url()) << ": " << value;
}

}  // namespace ombrel

// The direct-JSON store's object and request pipeline: construction, start-up and shutdown, the
// small operations that only delegate, and the road every request takes (token bucket, access
// token, headers, HTTP client).
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"

#include <sys/random.h>

#include <chrono>
#include <exception>
#include <limits>
#include <utility>

#include "client/base/logging.h"
#include "client/common/item_query_support.h"
#include "client/common/url_util.h"
#include "client/plenko_api/plenko_util_no_combra/data_provider.h"
#include "client/plenko_api/plenko_util_no_combra/http_response.h"
#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "client/plenko_api/plenko_util_no_combra/request_helpers.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/batch_task.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/request_guards.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_tasks.h"
#include "client/plenko_api/side_stores/side_service_hosts.h"
#include "client/plenko_api/side_stores/side_service_hosts.h"
#include "client/proto_util/vispel_trace.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/suggest.pb.h"
#include "fs/core/credential.h"

namespace ombrel {
namespace {

using no_combra::HttpRequest;
using no_combra::HttpResponse;

// Site codes of this file's checks.
constexpr uint32_t kPlatformCheck = 0x5A1C0001;
constexpr uint32_t kOneExecutorCheck = 0x5A1C0002;
constexpr uint32_t kPlainBodyCheck = 0x5A1C0003;

constexpr char kShortTraceBackends[] = "tirsa:3:all,plenkoService:3:all";
constexpr char kLongTraceBackends[] =
    "tirsa:3:all,plenkoService:3:all,vardel:3:all,PlenkoService:3:all,plenkostorageserver:3:all";
// Longer URLs are never matched against a trace pattern: matching time grows with the length.
constexpr size_t kMaxTracedUrlLength = 65536;

// A seed for the engine that draws trace-context ids, which need to differ between runs, not to
// be secret.
uint32_t TraceIdSeed() {
  uint32_t seed = 0;
  try {
    std::random_device device("/dev/urandom");
    seed = device() % 2147483647u;
  } catch (const std::exception& e) {
    OMBREL_LOG(ERROR) << "No random device for trace ids: " << e.what();
    seed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() %
                                 2147483647);
  }
  return seed == 0 ? 1 : seed;
}

bool MatchesWholeUrl(const std::optional<std::regex>& pattern, const std::string& url) {
  if (!pattern.has_value() || url.size() > kMaxTracedUrlLength) return false;
  try {
    return std::regex_match(url, *pattern);
  } catch (const std::regex_error& e) {
    OMBREL_LOG(ERROR) << "Trace pattern failed on a URL: " << e.what();
    return false;
  }
}

bool HasHeader(const RequestContext& context, const char* name) {
  for (const auto& header : context.headers) {
    if (header.first == name) return true;
  }
  return false;
}

// A continuation of the pipeline owns its task; std::function needs a copyable holder. A holder
// dropped without running releases the task, which then answers CANCELLED.
template <typename T>
std::shared_ptr<std::unique_ptr<T>> Hold(std::unique_ptr<T> owned) {
  return std::make_shared<std::unique_ptr<T>>(std::move(owned));
}

bool IsKnownMethod(HttpMethod method) {
  return method == kGet || method == kPost || method == kPut || method == kHead ||
         method == kDelete || method == kPatch;
}

bool MethodCarriesBody(HttpMethod method) {
  return method == kPost || method == kPut || method == kPatch;
}

}  // namespace

PlenkoV2CloudStoreNoCombraImpl::PlenkoV2CloudStoreNoCombraImpl(Params params)
    : api_options_(*params.options),
      http_client_(params.client_factory->Create()),
      credential_(params.credential != nullptr ? std::move(params.credential)
                                               : std::make_shared<Credential>()),
      tracer_(params.tracer),
      disable_single_thread_checker_(params.disable_single_thread_checker),
      side_store_makers_(std::move(params.side_store_makers)),
      random_engine_(TraceIdSeed()) {}

PlenkoV2CloudStoreNoCombraImpl::~PlenkoV2CloudStoreNoCombraImpl() = default;

std::shared_ptr<PlenkoV2CloudStoreNoCombra> CreatePlenkoV2CloudStoreNoCombra(
    const PlenkoApiOptions* options, HttpClientFactory* client_factory,
    std::shared_ptr<Credential> credential, Tracer* tracer) {
  PlenkoV2CloudStoreNoCombraImpl::Params params;
  params.options = options;
  params.client_factory = client_factory;
  params.credential = std::move(credential);
  params.tracer = tracer;
  params.side_store_makers.item_suggest = &ItemSuggestStore::Create;
  params.side_store_makers.activity = &ActivityStore::Create;
  params.side_store_makers.token_origins = TokenOriginsOf(GetSideServiceHosts());
  return std::make_shared<PlenkoV2CloudStoreNoCombraImpl>(std::move(params));
}

void PlenkoV2CloudStoreNoCombraImpl::Initialize(
    const options::InitializeOptions& options, const std::set<plenko::ds::Field>& default_fields,
    bool lumbra_space, Platform* platform, UploadTracker* upload_tracker,
    StructuredLogger* structured_logger, std::shared_ptr<TaskExecutor> executor,
    std::shared_ptr<TaskExecutor> transport_executor, StatusCallback callback) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, platform != nullptr, kPlatformCheck);
  store_thread_id_ = GetCurrentThreadId();
  if (&options != &options_) options_ = options;
  if (&default_fields != &default_fields_) default_fields_ = default_fields;
  lumbra_space_ = lumbra_space;
  platform_ = platform;
  upload_tracker_ = upload_tracker;
  structured_logger_ = structured_logger;
  change_page_limit_ = options_.max_changelog_result_size();
  setting_namespaces_.assign(options_.account_setting_namespace().begin(),
                             options_.account_setting_namespace().end());
  if (setting_namespaces_.empty()) setting_namespaces_.push_back("FEATURE_SWITCH");

  const std::string host = GetCombraHost(api_options_);
  const std::string path = GetCombraPath(api_options_);
  base_url_ = host + "/" + path;
  batch_url_ = host + "/batch/" + path;
  upload_url_ = host + "/upload/" + path;
  upload_root_url_ = host + "/upload/plenko";
  token_origins_ = side_store_makers_.token_origins;
  if (std::optional<std::string> origin = no_combra::UrlOrigin(host)) token_origins_.push_back(*origin);

  if (side_store_makers_.item_suggest) item_suggest_store_ = side_store_makers_.item_suggest(this);
  if (options_.activity_store() && side_store_makers_.activity) {
    activity_store_ =
        side_store_makers_.activity(this, options_.plenko_api_options().backend_instance());
  }

  task_executor_ = std::move(executor);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                         !transport_executor || task_executor_ == transport_executor,
                         kOneExecutorCheck);
  read_bucket_ = TokenBucket::Create(task_executor_.get(), options_.read_token_bucket_options());
  write_bucket_ = TokenBucket::Create(task_executor_.get(), options_.write_token_bucket_options());
  thumbnail_bucket_ =
      TokenBucket::Create(task_executor_.get(), options_.thumbnail_token_bucket_options());

  const PlenkoApiOptions& traced = options_.plenko_api_options();
  trace_regex_.reset();
  vispel_trace_regex_.reset();
  if (traced.has_combra_trace_regex()) {
    trace_regex_ = no_combra::CompileTracePattern(traced.combra_trace_regex(), "trace pattern");
  }
  if (traced.has_vispel_trace_regex()) {
    vispel_trace_regex_ =
        no_combra::CompileTracePattern(traced.vispel_trace_regex(), "context trace pattern");
  }

  std::vector<std::unique_ptr<Task>> pending;
  pending.swap(pending_tasks_);
  for (std::unique_ptr<Task>& task : pending) ProcessTask(std::move(task));
  callback(plenko::ds::SUCCESS);
}

void PlenkoV2CloudStoreNoCombraImpl::SetMetricsDelegate(MetricsDelegate* metrics_delegate) {
  metrics_delegate_ = metrics_delegate != nullptr ? metrics_delegate : &default_metrics_delegate_;
}

void PlenkoV2CloudStoreNoCombraImpl::Shutdown() {
  if (!disable_single_thread_checker_ && !OnStoreThread() && task_executor_ != nullptr) {
    std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> self = weak_from_this().lock();
    if (self != nullptr) {
      task_executor_->PostTask(OMBREL_LOCATION("Shutdown"),
                               [self = std::move(self)] { self->ShutdownInternal(); });
      return;
    }
  }
  ShutdownInternal();
}

void PlenkoV2CloudStoreNoCombraImpl::ShutdownInternal() {
  shut_down_ = true;
  std::vector<std::unique_ptr<Task>> pending;
  pending.swap(pending_tasks_);
  for (std::unique_ptr<Task>& task : pending) task->OnResponseComplete(plenko::ds::CANCELLED);
  read_bucket_.reset();
  write_bucket_.reset();
  thumbnail_bucket_.reset();
  // Transfers in flight end with their delegates, which answer CANCELLED.
  http_client_.reset();
  // Swapped out first, so that a listener that shuts the store down again runs nothing twice.
  std::vector<std::function<void()>> listeners;
  listeners.swap(transport_shutdown_listeners_);
  for (const std::function<void()>& listener : listeners) listener();
}

Trace PlenkoV2CloudStoreNoCombraImpl::StartFieldEvent(FieldEvent event, TraceArgs args) const {
  if (tracer_ == nullptr || !tracer_->field_events_enabled()) return Trace();
  return tracer_->StartFieldEventTrace(event, std::move(args), OMBREL_LOCATION("StartFieldEvent"));
}

bool PlenkoV2CloudStoreNoCombraImpl::OnStoreThread() const {
  return pthread_equal(store_thread_id_, GetCurrentThreadId()) != 0;
}

int PlenkoV2CloudStoreNoCombraImpl::NextTestId() const {
  return test_id_provider_ ? test_id_provider_() : 0;
}

void PlenkoV2CloudStoreNoCombraImpl::SetTestIdProvider(std::function<int()> provider) {
  test_id_provider_ = std::move(provider);
}

void PlenkoV2CloudStoreNoCombraImpl::SetEnabled(bool on) { http_logging_.store(on); }

void PlenkoV2CloudStoreNoCombraImpl::AddShutdownListener(std::function<void()> listener) {
  transport_shutdown_listeners_.push_back(std::move(listener));
}

void PlenkoV2CloudStoreNoCombraImpl::GetQuickAccessItems(int32_t max_items,
                                                         const plenko::ds::ClientInfo& client_info,
                                                         ItemQueryCallback callback) {
  if (item_suggest_store_ == nullptr) {
    callback(MakeItemQueryResponse(plenko::ds::UNAVAILABLE_RESOURCE, false,
                                   "ItemSuggestStore not initialized yet."));
    return;
  }
  item_suggest_store_->GetQuickAccessItems(max_items, client_info,
                                           no_combra::ToItemQueryResponse(std::move(callback)));
}

void PlenkoV2CloudStoreNoCombraImpl::GetQuerySuggestions(
    const plenko::ds::GetQuerySuggestionsRequest&,
    std::function<void(const plenko::ds::GetQuerySuggestionsResponse&)> callback) {
  plenko::ds::GetQuerySuggestionsResponse response;
  response.set_status(plenko::ds::UNAVAILABLE_RESOURCE);
  callback(response);
}

void PlenkoV2CloudStoreNoCombraImpl::SendHttpRequest(
    const std::string& url, HttpMethod method, const std::string& content_type,
    const std::string& body,
    std::function<void(plenko::ds::Status status, const std::string& body)> callback) {
  // The metrics recorder may send from its own thread; requests are only made on the store's.
  if (!disable_single_thread_checker_ && task_executor_ != nullptr && !OnStoreThread()) {
    task_executor_->PostTask(OMBREL_LOCATION("SendHttpRequest"),
                             [self = shared_from_this(), url, method, content_type, body,
                              callback = std::move(callback)]() mutable {
                               self->SendHttpRequest(url, method, content_type, body,
                                                     std::move(callback));
                             });
    return;
  }
  if (!IsKnownMethod(method)) {
    // Sending another method than asked and calling it a success would mislead the caller.
    OMBREL_LOG(ERROR) << "Unhandled HTTP method " << static_cast<int>(method)
                      << ", request not sent";
    callback(plenko::ds::INVALID_ARGUMENT, std::string());
    return;
  }
  auto request = std::make_unique<HttpRequest>(url, method);
  if (MethodCarriesBody(method)) {
    request->AddHeader("Content-Type", content_type);
    request->body_parts().push_back(std::make_unique<no_combra::StringProvider>(body));
  } else {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, body.empty() && content_type.empty(),
                           kPlainBodyCheck);
  }
  EnqueueRequest(std::move(request), [callback = std::move(callback)](const HttpResponse& response) {
    callback(response.extended_status.status(), response.body);
  });
}

void PlenkoV2CloudStoreNoCombraImpl::ProcessRequest(std::unique_ptr<HttpRequest> request,
                                                    const ResponseHandler& handler) {
  EnqueueRequest(std::move(request), [handler](const HttpResponse& response) {
    json::Parser parser;
    const bool readable = response.extended_status.status() == plenko::ds::SUCCESS;
    parser.Parse(readable ? std::string_view(response.body) : std::string_view());
    handler(response.extended_status, &parser);
  });
}

void PlenkoV2CloudStoreNoCombraImpl::EnqueueRequest(std::unique_ptr<HttpRequest> request,
                                                    HttpRequest::ResponseCallback callback) {
  if (callback) request->callback() = std::move(callback);
  if (request->header_refused()) {
    // A header that would have forged others: the request must not leave at all.
    HttpResponse refused;
    refused.extended_status.set_status(plenko::ds::INVALID_ARGUMENT);
    refused.extended_status.set_message("Request refused: unsafe header value");
    if (request->callback()) request->callback()(refused);
    return;
  }
  // Metadata and content travel as one upload request, which only a batch can carry.
  if (open_batch_ == nullptr && request->body_parts().size() >= 2) {
    BeginBatch(0);
    open_batch_->AddRequest(std::move(request));
    FlushBatch();
    return;
  }
  // A batch goes to the API's batch URL: only requests for the API's own origin may join it, and
  // HEAD, which a batch part cannot name, never does.
  if (open_batch_ == nullptr || !no_combra::SameOrigin(request->url(), base_url_) ||
      request->method() == kHead) {
    SendAlone(std::move(request), NextTestId());
    return;
  }
  if (open_batch_->size() >= BatchTask::kMaxRequests) {
    const int test_id = open_batch_->test_id();
    FlushBatch();
    BeginBatch(test_id);
  }
  open_batch_->AddRequest(std::move(request));
}

void PlenkoV2CloudStoreNoCombraImpl::SendAlone(std::unique_ptr<HttpRequest> request, int test_id) {
  ProcessTask(std::make_unique<SingleTask>(shared_from_this(), std::move(request), 0, test_id));
}

void PlenkoV2CloudStoreNoCombraImpl::BeginBatch(int test_id) {
  if (open_batch_ != nullptr) return;
  if (test_id == 0) test_id = NextTestId();
  open_batch_ = std::make_unique<BatchTask>(shared_from_this(), 0, test_id);
}

void PlenkoV2CloudStoreNoCombraImpl::FlushBatch() {
  std::unique_ptr<BatchTask> batch = std::move(open_batch_);
  if (batch == nullptr) return;
  for (std::unique_ptr<HttpRequest>& request : batch->TakeUnsuitableRequests()) {
    SendAlone(std::move(request), batch->test_id());
  }
  if (batch->size() == 0) return;
  if (batch->size() == 1 && batch->request(0).method() != kPost &&
      batch->request(0).body_parts().size() < 2) {
    SendAlone(batch->TakeRequest(0), batch->test_id());
    return;
  }
  ProcessTask(std::move(batch));
}

std::string PlenkoV2CloudStoreNoCombraImpl::NewBatchBoundary() const {
  if (batch_boundary_source_) return batch_boundary_source_();
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
    // Interrupted or refused: the random device gives the same quality.
    std::random_device device("/dev/urandom");
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary = "batch_";
  for (unsigned char byte : bytes) {
    boundary += kHex[byte >> 4];
    boundary += kHex[byte & 15];
  }
  return boundary;
}

void PlenkoV2CloudStoreNoCombraImpl::ProcessTask(std::unique_ptr<Task> task) {
  if (shut_down_) {
    task->OnResponseComplete(plenko::ds::CANCELLED);
    return;
  }
  if (!running()) {
    pending_tasks_.push_back(std::move(task));
    return;
  }
  TokenBucket* bucket = task->GetTokenBucket();
  bucket->GetToken([self = shared_from_this(), held = Hold(std::move(task))] {
    if (*held != nullptr) self->OnTokenGranted(std::move(*held));
  });
}

void PlenkoV2CloudStoreNoCombraImpl::OnTokenGranted(std::unique_ptr<Task> task) {
  if (!running()) {
    task->OnResponseComplete(plenko::ds::CANCELLED);
    return;
  }
  credential_->RequestAccessToken(
      [self = shared_from_this(), held = Hold(std::move(task))](plenko::ds::Status status,
                                                                const std::string& token) {
        if (*held != nullptr) self->OnAccessToken(std::move(*held), status, token);
      });
}

void PlenkoV2CloudStoreNoCombraImpl::OnAccessToken(std::unique_ptr<Task> task,
                                                   plenko::ds::Status status,
                                                   const std::string& token) {
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to request access token with status Status::"
                      << plenko::ds::Status_Name(status);
    task->OnResponseComplete(no_combra::MapAccessTokenFailure(status));
    return;
  }
  if (!running()) {
    task->OnResponseComplete(plenko::ds::CANCELLED);
    return;
  }
  task->set_access_token(token);
  Task* raw = task.get();
  raw->CreateContext([self = shared_from_this(), held = Hold(std::move(task)),
                      token](RequestContext context) {
    if (*held != nullptr) self->SendTask(std::move(*held), std::move(context), token);
  });
}

void PlenkoV2CloudStoreNoCombraImpl::SendTask(std::unique_ptr<Task> task, RequestContext context,
                                              const std::string& token) {
  if (!running() || http_client_ == nullptr) {
    task->OnResponseComplete(plenko::ds::CANCELLED);
    return;
  }
  AddTraceParameters(&context);
  context.headers.emplace_back("Host", no_combra::GetHost(context.url));
  if (!token.empty()) {
    if (no_combra::MayCarryBearerToken(context.url, token_origins_)) {
      context.headers.emplace_back("Authorization", "Bearer " + token);
    } else {
      OMBREL_LOG(INFO) << "Request outside the service's origins sent without the access token";
    }
  }
  if (!api_options_.user_agent().empty()) {
    context.headers.emplace_back("User-Agent", api_options_.user_agent());
  }
  AddVispelTraceHeader(&context);
  if (task->test_id() != 0) context.headers.emplace_back("--x-test-id", std::to_string(task->test_id()));
  http_client_->Execute(std::move(context), std::move(task));
}

void PlenkoV2CloudStoreNoCombraImpl::AddTraceParameters(RequestContext* context) const {
  const PlenkoApiOptions& traced = options_.plenko_api_options();
  const std::string& token = traced.combra_trace_token();
  const std::string& email = traced.combra_trace_email();
  if (traced.combra_trace_regex().empty() || (token.empty() && email.empty())) return;
  if (!MatchesWholeUrl(trace_regex_, context->url)) return;
  UrlBuilder url(std::move(context->url));
  url.AddParam("trace", token.empty() ? "email:" + email : "token:" + token);
  url.AddParam("trace.deb",
               traced.backend_instance() == PROD ? kShortTraceBackends : kLongTraceBackends);
  context->url = url.url();
}

void PlenkoV2CloudStoreNoCombraImpl::AddVispelTraceHeader(RequestContext* context) {
  if (HasHeader(*context, kVispelTraceInfoHeader)) return;
  if (!MatchesWholeUrl(vispel_trace_regex_, context->url)) return;
  std::uniform_int_distribution<uint64_t> all(0, std::numeric_limits<uint64_t>::max());
  const uint64_t trace_id = all(random_engine_);
  const uint64_t span_id = all(random_engine_);
  context->headers.emplace_back(
      kVispelTraceInfoHeader,
      EncodeVispelTraceHeaderValue(MakeVispelTraceContext(trace_id, span_id)));
}

}  // namespace ombrel

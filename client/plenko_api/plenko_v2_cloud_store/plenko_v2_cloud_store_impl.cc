// The REST cloud store's frame: construction, `Initialize`, `Shutdown`, the request frame every
// REST operation goes through (token grant, start, guarded completion), the plain-request face and
// the forwarding to the side stores.
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "apiclient/data/data_reader.h"
#include "client/base/execution_context.h"
#include "client/base/logging.h"
#include "client/common/item_query_support.h"
#include "client/common/url_util.h"
#include "client/plenko_api/cloud_request_batch_executor.h"
#include "client/plenko_api/cross_thread_transport_decorator.h"
#include "client/plenko_api/plenko_util_errors.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "client/query_api/search_store_v1.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/suggest.pb.h"
#include "fs/core/credential.h"

namespace ombrel {
namespace {

// Site code of the check that the task and transport executors differ.
constexpr uint32_t kDistinctExecutorsCheck = 0x20101001;

// The API options as one log line, their secrets masked.
std::string MaskedOptionsText(const PlenkoApiOptions& options) {
  PlenkoApiOptions masked = options;
  constexpr std::string_view kMask = "<masked>";
  if (masked.has_client_secret()) masked.set_client_secret(std::string(kMask));
  if (masked.has_refresh_token()) masked.set_refresh_token(std::string(kMask));
  if (masked.has_combra_trace_token()) masked.set_combra_trace_token(std::string(kMask));
  return masked.ShortDebugString();
}

// The wire name of a plain request's method; null for a value that names no method.
const char* PlainMethodName(HttpMethod method) {
  switch (method) {
    case kGet:
      return "GET";
    case kPost:
      return "POST";
    case kPut:
      return "PUT";
    case kHead:
      return "HEAD";
    case kDelete:
      return "DELETE";
    case kPatch:
      return "PATCH";
  }
  return nullptr;
}

// Whether `url` lies under `origin` ("https://host[:port]"): the origin followed by the end, a
// path, a query or a fragment. An origin that is not https matches nothing.
bool IsUrlOfOrigin(std::string_view url, std::string_view origin) {
  if (origin.substr(0, 8) != "https://" || url.substr(0, origin.size()) != origin) return false;
  if (url.size() == origin.size()) return true;
  const char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool PlainMethodHasBody(HttpMethod method) {
  return method == kPost || method == kPut || method == kPatch;
}

}  // namespace

std::shared_ptr<PlenkoV2CloudStore> CreatePlenkoV2CloudStoreImpl(PlenkoV2CloudStoreParts parts) {
  auto store = std::make_shared<PlenkoV2CloudStoreImpl>(
      *parts.options, std::move(parts.config), std::move(parts.transport),
      std::move(parts.credential), parts.tracer,
      SideStoreMakers{&ItemSuggestStore::Create, &CreateSearchStoreForOptions});
  if (parts.extender != nullptr) store->SetRequestExtender(std::move(parts.extender));
  return store;
}

void PlenkoV2CloudStoreImpl::SetRequestExtender(
    std::unique_ptr<TracingHttpRequestExtender> extender) {
  extender_ = std::move(extender);
  if (extender_ != nullptr) extender_->set_options(&api_options_);
}

PlenkoV2CloudStoreImpl::PlenkoV2CloudStoreImpl(
    const PlenkoApiOptions& api_options,
    std::unique_ptr<zarnokapis_client::HttpTransportLayerConfig> config,
    std::unique_ptr<zarnokapis_client::HttpTransport> transport,
    std::shared_ptr<Credential> credential, Tracer* tracer, SideStoreMakers side_store_makers)
    : side_store_makers_(std::move(side_store_makers)),
      config_(std::move(config)),
      transport_(std::move(transport)),
      credential_(std::move(credential)),
      api_options_(api_options),
      callback_factory_(std::make_shared<SafeCallbackFactory>()),
      tracer_(tracer) {}

// The shutdown flag is set first, so that wrappers that outlive the store do nothing whatever the
// order in which the members go; the pool is shut down before the members its contexts may use.
PlenkoV2CloudStoreImpl::~PlenkoV2CloudStoreImpl() {
  callback_factory_->Invalidate();
  if (execution_context_pool_ != nullptr) execution_context_pool_->Shutdown();
}

void PlenkoV2CloudStoreImpl::Initialize(const options::InitializeOptions& options,
                                        const std::set<plenko::ds::Field>& default_fields,
                                        bool lumbra_space, Platform* platform,
                                        UploadTracker* upload_tracker,
                                        StructuredLogger* structured_logger,
                                        std::shared_ptr<TaskExecutor> executor,
                                        std::shared_ptr<TaskExecutor> transport_executor,
                                        StatusCallback callback) {
  OMBREL_LOG(FINE) << "Initializing cloud store: " << MaskedOptionsText(api_options_);
  thread_checker_ = std::make_unique<ThreadChecker>();
  execution_context_pool_ = std::make_unique<ExecutionContextPool>();
  if (&options != &options_) options_ = options;
  if (&default_fields != &default_fields_) default_fields_ = default_fields;
  lumbra_space_ = lumbra_space;
  platform_ = platform;
  upload_tracker_ = upload_tracker;
  structured_logger_ = structured_logger;
  task_executor_ = std::move(executor);

  std::unique_ptr<zarnokapis_client::HttpTransport> transport = std::move(transport_);
  if (transport_executor != nullptr) {
    // One executor for both would make every request creation wait for a task queued behind
    // itself: then the transport is used directly.
    if (OMBREL_CHECK_WITH_CODE(metrics_delegate_, task_executor_ != transport_executor,
                               kDistinctExecutorsCheck)) {
      transport = std::make_unique<CrossThreadTransportDecorator>(
          std::move(transport), std::move(transport_executor), task_executor_);
    }
  }
  service_ = std::make_shared<zarnok_plenko_api::PlenkoService>(std::move(transport));
  service_->ResetServiceUrl(GetCombraHost(api_options_), GetCombraPath(api_options_));

  token_buckets_ = std::make_shared<TokenBuckets>();
  token_buckets_->read =
      TokenBucket::Create(task_executor_.get(), options_.read_token_bucket_options());
  token_buckets_->write =
      TokenBucket::Create(task_executor_.get(), options_.write_token_bucket_options());
  token_buckets_->thumbnail =
      TokenBucket::Create(task_executor_.get(), options_.thumbnail_token_bucket_options());
  change_page_size_ = options_.max_changelog_result_size();

  // A repeated Initialize starts the list afresh rather than doubling it.
  setting_namespaces_.assign(options_.account_setting_namespace().begin(),
                             options_.account_setting_namespace().end());
  if (setting_namespaces_.empty()) setting_namespaces_.push_back("FEATURE_SWITCH");

  if (side_store_makers_.item_suggest) item_suggest_store_ = side_store_makers_.item_suggest(this);
  if (options_.search_store() && side_store_makers_.search) {
    search_store_ = side_store_makers_.search(this, metrics_delegate_, api_options_, options_);
  }
  callback(plenko::ds::SUCCESS);
}

void PlenkoV2CloudStoreImpl::SetMetricsDelegate(MetricsDelegate* metrics_delegate) {
  // Null restores the default delegate: the store always reports somewhere.
  if (metrics_delegate == nullptr) metrics_delegate = &default_metrics_delegate_;
  metrics_delegate->NoteLocation(OMBREL_LOCATION("SetMetricsDelegate"));
  metrics_delegate_ = metrics_delegate;
}

void PlenkoV2CloudStoreImpl::Shutdown() {
  if (service_ != nullptr) service_->transport()->Shutdown();
  const bool off_thread =
      thread_checker_ != nullptr && !thread_checker_->CalledOnConstructionThread();
  std::shared_ptr<PlenkoV2CloudStoreImpl> self = weak_from_this().lock();
  // Without an owning reference (the store is being destroyed) nothing could be posted.
  if (off_thread && task_executor_ != nullptr && self != nullptr) {
    task_executor_->PostTask(OMBREL_LOCATION("Shutdown"),
                             [self = std::move(self)] { self->FinishShutdown(); });
    return;
  }
  FinishShutdown();
}

void PlenkoV2CloudStoreImpl::FinishShutdown() {
  if (execution_context_pool_ != nullptr) execution_context_pool_->Shutdown();
  // Swapped out before they run, so that a second Shutdown (or one started by a listener) runs
  // none of them again.
  std::vector<std::function<void()>> listeners;
  listeners.swap(shutdown_listeners_);
  for (const std::function<void()>& listener : listeners) listener();
  callback_factory_->Invalidate();
  ReleaseCompletions();
  std::function<void()> shutdown_callback;
  shutdown_callback.swap(shutdown_callback_);
  if (shutdown_callback) shutdown_callback();
}

void PlenkoV2CloudStoreImpl::SetShutdownCallback(std::function<void()> callback) {
  shutdown_callback_ = std::move(callback);
}

void PlenkoV2CloudStoreImpl::AddShutdownListener(std::function<void()> listener) {
  shutdown_listeners_.push_back(std::move(listener));
}

PlenkoV2CloudStoreImpl::Completion PlenkoV2CloudStoreImpl::MakeCallback(Completion function) {
  const ThreadChecker* checker = thread_checker_.get();
  auto slot = std::make_shared<CompletionSlot>(CompletionSlot{std::move(function)});
  TrackCompletionSlot(slot);
  // The wrapper reads the checker only while the flag is clear, that is while the store lives.
  return callback_factory_->Wrap(
      [checker, slot = std::move(slot)](zarnokapis_client::HttpRequest* http_request) {
        if (checker != nullptr) checker->AssertCalledOnConstructionThread(OMBREL_LOCATION("operator()"));
        // A copy: the completion may shut the store down, which empties the slot.
        const Completion function = slot->function;
        if (function) function(http_request);
      });
}

void PlenkoV2CloudStoreImpl::TrackCompletionSlot(const std::shared_ptr<CompletionSlot>& slot) {
  absl::MutexLock lock(&completion_slots_mutex_);
  if (completion_slots_.size() >= completion_slots_sweep_at_) {
    std::erase_if(completion_slots_,
                  [](const std::weak_ptr<CompletionSlot>& tracked) { return tracked.expired(); });
    completion_slots_sweep_at_ = std::max<size_t>(64, 2 * completion_slots_.size());
  }
  completion_slots_.push_back(slot);
}

void PlenkoV2CloudStoreImpl::ReleaseCompletions() {
  std::vector<std::weak_ptr<CompletionSlot>> tracked;
  {
    absl::MutexLock lock(&completion_slots_mutex_);
    tracked.swap(completion_slots_);
  }
  // Outside the lock: a completion's captures may end objects that make further requests.
  for (const std::weak_ptr<CompletionSlot>& weak : tracked) {
    if (std::shared_ptr<CompletionSlot> slot = weak.lock()) slot->function = nullptr;
  }
}

void PlenkoV2CloudStoreImpl::ExecuteMethodWithToken(
    TokenBucket* bucket, std::shared_ptr<zarnokapis_client::ClientServiceRequest> request,
    Completion completion) {
  if (is_shut_down()) {
    OMBREL_LOG(INFO) << "Shutdown called, cloud operation.";
    return;
  }
  if (thread_checker_ != nullptr) {
    thread_checker_->AssertCalledOnConstructionThread(OMBREL_LOCATION("ExecuteMethodWithToken"));
  }
  bucket->GetToken([weak = weak_from_this(), request = std::move(request),
                    completion = std::move(completion)] {
    std::shared_ptr<PlenkoV2CloudStoreImpl> self = weak.lock();
    if (self == nullptr) return;
    self->ExecuteMethod(request, completion);
  });
}

void PlenkoV2CloudStoreImpl::ExecuteMethod(
    const std::shared_ptr<zarnokapis_client::ClientServiceRequest>& request,
    Completion completion) {
  request->ExecuteAsync(MakeCallback(std::move(completion)));
}

void PlenkoV2CloudStoreImpl::ExecuteBatch(Trace trace,
                                          std::shared_ptr<CloudRequestBatchExecutor> executor) {
  if (is_shut_down()) return;
  CloudRequestBatchExecutor* raw = executor.get();
  // The completion owns the executor and lets go of it once the exchange has ended, also when the
  // store is shut down by then and the log is dropped: nothing the store owns holds the executor,
  // whose parts may hold the store.
  raw->Execute([executor = std::move(executor),
                log = MakeCallback([this, trace](zarnokapis_client::HttpRequest* http_request) {
                  LogBatchResponseWithTrace(trace, http_request);
                })](zarnokapis_client::HttpRequest* http_request) mutable {
    log(http_request);
    // Releasing the executor while it reports is allowed; nothing of it is touched afterwards.
    executor.reset();
  });
}

void PlenkoV2CloudStoreImpl::LogBatchResponseWithTrace(
    Trace trace, zarnokapis_client::HttpRequest* http_request) {
  LogHttpResponse(OMBREL_LOCATION("LogBatchResponseWithTrace"), *http_request->response(),
                  http_request->url());
  if (!http_request->response()->state()->transport_status().ok()) trace.SetSuccess(false);
}

zarnokapis_client::HttpTransport* PlenkoV2CloudStoreImpl::PlainTransport() const {
  if (transport_ != nullptr) return transport_.get();
  return service_ != nullptr ? service_->transport() : nullptr;
}

void PlenkoV2CloudStoreImpl::SendHttpRequest(
    const std::string& url, HttpMethod method, const std::string& content_type,
    const std::string& body,
    std::function<void(plenko::ds::Status status, const std::string& body)> callback) {
  const char* method_name = PlainMethodName(method);
  if (method_name == nullptr) {
    // Sending something else than asked and calling it a success would mislead the caller.
    OMBREL_LOG(ERROR) << "Unhandled SimpleTransport::MethodType " << static_cast<int>(method)
                      << ", request not sent";
    callback(plenko::ds::INVALID_ARGUMENT, std::string());
    return;
  }
  zarnokapis_client::HttpTransport* transport = PlainTransport();
  if (transport == nullptr) {
    OMBREL_LOG(ERROR) << "No transport for a plain request";
    callback(plenko::ds::UNAVAILABLE_RESOURCE, std::string());
    return;
  }
  zarnokapis_client::HttpRequest* http_request = transport->NewHttpRequest(method_name);
  http_request->set_url(url);
  // The account's credential goes to the service's own API origin only.
  if (IsUrlOfOrigin(url, GetCombraHost(api_options_))) {
    http_request->set_credential(credential_.get());
  } else {
    OMBREL_LOG(INFO) << "Plain request outside the service's origin sent without credential";
  }
  if (!content_type.empty()) http_request->AddHeader("Content-Type", content_type);
  if (PlainMethodHasBody(method)) {
    http_request->set_content_reader(
        zarnokapis_client::NewInMemoryDataReader(new std::string(body)));
  }
  // The strong reference keeps the store alive until the answer has been handled or dropped.
  std::shared_ptr<PlenkoV2CloudStoreImpl> self = weak_from_this().lock();
  Completion completion = MakeCallback([self = std::move(self), callback = std::move(callback)](
                                           zarnokapis_client::HttpRequest* finished) {
    OnSendHttpRequestComplete(callback, finished);
  });
  // The request is let go of only once its answer has been handled (or dropped): its callback
  // may still be queued when the request itself has ended.
  http_request->ExecuteAsync(
      [completion = std::move(completion)](zarnokapis_client::HttpRequest* finished) {
        completion(finished);
        finished->DestroyWhenDone();
      });
}

void PlenkoV2CloudStoreImpl::OnSendHttpRequestComplete(
    const std::function<void(plenko::ds::Status, const std::string&)>& callback,
    zarnokapis_client::HttpRequest* http_request) {
  std::string body;
  if (!http_request->response()->GetBodyString(&body).ok()) {
    OMBREL_LOG_WITH_LOCATION(ERROR, OMBREL_LOCATION("operator()"))
        << "Could not read response body";
  }
  plenko::ds::ExtendedStatus status = GetErrorComponents(*http_request->response(), nullptr);
  callback(status.status(), body);
}

void PlenkoV2CloudStoreImpl::GetQuickAccessItems(int32_t max_items,
                                                 const plenko::ds::ClientInfo& client_info,
                                                 ItemQueryCallback callback) {
  if (item_suggest_store_ == nullptr) {
    callback(MakeItemQueryResponse(plenko::ds::UNAVAILABLE_RESOURCE, false,
                                   "ItemSuggestStore not initialized yet."));
    return;
  }
  item_suggest_store_->GetQuickAccessItems(
      max_items, client_info,
      [callback = std::move(callback)](plenko::ds::Status status,
                                       const std::vector<plenko::ds::Item>& items) {
        auto response = std::make_unique<plenko::ds::ItemQueryResponse>();
        response->set_status(status);
        for (const plenko::ds::Item& item : items) *response->add_item() = item;
        callback(std::move(response));
      });
}

void PlenkoV2CloudStoreImpl::GetQuerySuggestions(
    const plenko::ds::GetQuerySuggestionsRequest& request,
    std::function<void(const plenko::ds::GetQuerySuggestionsResponse&)> callback) {
  if (search_store_ == nullptr) {
    plenko::ds::GetQuerySuggestionsResponse response;
    response.set_status(plenko::ds::UNAVAILABLE_RESOURCE);
    callback(response);
    return;
  }
  search_store_->SendQuerySuggestionsRequest(request, std::move(callback));
}

}  // namespace ombrel

// Item queries by id: items whose ids the caller already knows are fetched with one get request
// each, up to 100 of them in one batched exchange, the batches one after another inside an
// execution context, and answered together in one response.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "apiclient/transport/client_service.h"
#include "client/base/callbacks.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/plenko_api/cloud_request_batch_executor.h"
#include "client/plenko_api/plenko_util_errors.h"
#include "client/plenko_api/plenko_util_fields.h"
#include "client/plenko_api/plenko_util_file.h"
#include "client/plenko_api/plenko_v2_cloud_store/mutation_request_bodies.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/v2/file.h"
#include "client/plenko_api/v2/files_requests.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "client/plenko_api/v2/shared_store.h"
#include "dataservice/proto/approval.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/workspace.pb.h"
#include "fs/core/credential.h"

namespace ombrel {
namespace {

// Site codes of the by-id checks.
constexpr uint32_t kByIdNoIdsCheck = 0x20103001;
constexpr uint32_t kByIdEmptyIdCheck = 0x20103002;
constexpr uint32_t kByIdTitleCheck = 0x20103003;
constexpr uint32_t kByIdEmptyTitleCheck = 0x20103004;

// Get requests per batched exchange.
constexpr int kByIdBatchSize = 100;

// Removes, in place and keeping the order of the others, the strings `matches` holds for.
template <typename Predicate>
void RemoveIdsIf(google::protobuf::RepeatedPtrField<std::string>* ids, Predicate matches) {
  auto kept = std::remove_if(ids->begin(), ids->end(), matches);
  ids->erase(kept, ids->end());
}

// Lets `CallSyncV` wait until every input handed out by `all` has been called.
struct BatchWait {
  PromiseAll<>* all;
  void Then(std::function<void()> done) { all->Then(std::move(done)); }
};

// Adds the resource key of `id` from the request's linked items: the first entry for the id with
// a non-empty key. The key grants access to the item and is never logged.
void AddByIdResourceKey(const plenko::ds::FindByIdsRequest& request, const std::string& id,
                        zarnokapis_client::HttpRequest* http_request) {
  for (const plenko_storage::AuthorizedItemId& linked : request.authorized_item_id()) {
    if (linked.id() != id || !linked.has_resource_key()) continue;
    if (linked.resource_key().empty()) {
      OMBREL_LOG(ERROR) << "Authorized item ID specifies empty resource key";
      continue;
    }
    http_request->AddHeader(kResourceKeysHeader, id + "/" + linked.resource_key() + ";");
    return;
  }
}

template <typename Request>
zarnokapis_client::CombraPtr<zarnokapis_client::ClientServiceRequest> Generalize(
    zarnokapis_client::CombraPtr<Request> request) {
  return zarnokapis_client::CombraPtr<zarnokapis_client::ClientServiceRequest>(request.release());
}

}  // namespace

void PlenkoV2CloudStoreImpl::QueryByIds(const plenko::ds::FindByIdsRequest& input_request,
                                        ItemQueryCallback callback) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, input_request.id_size(), kByIdNoIdsCheck);
  auto request = std::make_shared<plenko::ds::FindByIdsRequest>(input_request);
  RemoveIdsIf(request->mutable_id(), [](const std::string& id) { return IsLocalId(id); });
  if (request->id_size() == 0) {
    auto response = std::make_unique<plenko::ds::ItemQueryResponse>();
    response->set_status(plenko::ds::SUCCESS);
    callback(std::move(response));
    return;
  }
  std::set<plenko::ds::Field> fields = default_fields_;
  for (int field : request->field()) fields.insert(static_cast<plenko::ds::Field>(field));
  const bool single = request->id_size() == 1;
  std::shared_ptr<TokenBucket> bucket = ScopedMarkTokenBucket::Create(read_bucket());
  std::shared_ptr<const plenko::ds::FindByIdsRequest> query = request;
  auto make_request = [this, query, fields = std::move(fields)](const std::string& id) {
    auto get = MakeGetMethod(id, query->request_descriptor(), fields);
    if (!options_.disable_sending_resource_keys()) {
      AddByIdResourceKey(*query, id, get->http_request());
    }
    return get;
  };
  auto handler = [this, bucket, single, query](
                     std::function<void()> done,
                     std::shared_ptr<plenko::ds::ItemQueryResponse> response) -> Completion {
    return [this, bucket, single, query, done = std::move(done),
            response = std::move(response)](zarnokapis_client::HttpRequest* http_request) {
      HandleFileResponse(bucket, single, query, done, response, http_request);
    };
  };
  PerformByIdQuery<plenko::ds::ItemQueryResponse>(
      [query](int index) { return query->id(index); }, query->id_size(), TIRSA_FILES_GET,
      std::move(make_request), std::move(handler), std::move(callback));
}

template <typename Response>
void PlenkoV2CloudStoreImpl::PerformByIdQuery(
    std::function<std::string(int)> id_at, int count, FieldEvent trace_kind,
    std::function<zarnokapis_client::CombraPtr<zarnokapis_client::ClientServiceRequest>(
        const std::string& id)>
        make_request,
    std::function<Completion(std::function<void()> done, std::shared_ptr<Response> response)>
        handler,
    std::function<void(std::unique_ptr<Response>)> callback) {
  auto task = [self = shared_from_this(), id_at = std::move(id_at), count, trace_kind,
               make_request = std::move(make_request), handler = std::move(handler),
               callback = std::move(callback)](ExecutionContext* context) {
    // Shared with every completion of the query, which may outlive this task.
    auto response = std::make_shared<Response>();
    response->set_status(plenko::ds::SUCCESS);
    for (int start = 0; start < count; start += kByIdBatchSize) {
      const int size = std::min(count - start, kByIdBatchSize);
      Trace trace;
      Tracer* tracer = self->tracer_;
      if (tracer != nullptr && (tracer->tracing_enabled() || tracer->field_events_enabled())) {
        trace = tracer->StartFieldEventTrace(
            trace_kind, {{"id_count", std::to_string(size)}, {"id_0", id_at(start)}},
            OMBREL_LOCATION("operator()"));
      }
      auto executor = std::make_shared<CloudRequestBatchExecutor>(
          self->api_options_, self->service_.get(), self->platform_,
          self->callback_factory_.get(), self->extender_.get());
      PromiseAll<> all;
      for (int index = start; index < start + size; ++index) {
        auto request = make_request(id_at(index));
        executor->AddRequest(
            std::unique_ptr<zarnokapis_client::ClientServiceRequest>(request.release()),
            self->MakeCallback(handler(all.GetNext(), response)));
      }
      self->read_bucket()->GetToken([self, trace, executor] { self->ExecuteBatch(trace, executor); });
      BatchWait wait{&all};
      const plenko::ds::Status status = CallSyncV(&BatchWait::Then, &wait, context);
      if (status == plenko::ds::INTERRUPTED) return;
      if (status != plenko::ds::SUCCESS) {
        response->set_status(status);
        break;
      }
    }
    callback(std::make_unique<Response>(std::move(*response)));
  };
  execution_context_pool_->Run(OMBREL_LOCATION("PerformByIdQuery"), std::move(task));
}

zarnokapis_client::CombraPtr<zarnokapis_client::ClientServiceRequest>
PlenkoV2CloudStoreImpl::MakeGetMethod(const std::string& item_id,
                                      const plenko::ds::DataserviceRequestDescriptor& descriptor,
                                      const std::set<plenko::ds::Field>& fields) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !item_id.empty(), kByIdEmptyIdCheck);
  const bool shared = options_.use_shared_plenkos_api();
  auto get = service_->get_files().NewGetRequest(credential_.get(), item_id);
  get->set_fields(FieldsToSelector(fields.empty() ? default_fields_ : fields, shared));
  get->set_report_permission_errors(true);
  if (shared) {
    get->set_supports_all_plenkos(true);
  } else {
    get->set_supports_team_plenkos(true);
  }
  if (options_.has_include_permissions_for_view()) {
    get->set_include_permissions_for_view(options_.include_permissions_for_view());
  }
  if (api_options_.has_use_legacy_domain_permission_behavior()) {
    get->set_use_legacy_domain_permission_behavior(
        api_options_.use_legacy_domain_permission_behavior());
  }
  get->set_all_properties(options_.set_all_properties());
  ApplyRequestDescriptor(descriptor, get.get());
  if (options_.has_feature_label()) get->set_feature_label(options_.feature_label());
  return Generalize(std::move(get));
}

void PlenkoV2CloudStoreImpl::HandleFileResponse(
    const std::shared_ptr<TokenBucket>& bucket, bool single,
    const std::shared_ptr<const plenko::ds::FindByIdsRequest>& request,
    const std::function<void()>& done,
    const std::shared_ptr<plenko::ds::ItemQueryResponse>& response,
    zarnokapis_client::HttpRequest* http_request) {
  zarnokapis_client::HttpResponse* http_response = http_request->response();
  LogHttpResponse(OMBREL_LOCATION("HandleFileResponse"), *http_response, http_request->url());
  const plenko::ds::ExtendedStatus status = GetErrorComponents(*http_response, bucket.get());
  if (status.status() != plenko::ds::SUCCESS && status.status() != plenko::ds::PARTIAL_RESULTS) {
    if (single) {
      response->set_status(status.status());
      response->set_error_message(status.message());
    }
    done();
    return;
  }
  std::unique_ptr<zarnok_plenko_api::File> file = zarnok_plenko_api::File::NewCapsule();
  const absl::Status parsed =
      zarnokapis_client::ClientServiceRequest::ParseResponseBody(http_response, file.get());
  if (absl::IsNotFound(parsed)) {
    response->set_status(plenko::ds::SUCCESS);
  } else if (!parsed.ok()) {
    if (single) {
      response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
      response->set_error_message(DescribeTransportError(*http_request));
    }
  } else if (IsSharedStoreRoot(*file, options_.use_shared_plenkos_api())) {
    const plenko::ds::DataserviceRequestDescriptor* descriptor =
        request->has_request_descriptor() ? &request->request_descriptor() : nullptr;
    GetPlenkoHelper(file->get_id(), descriptor,
                    [single, done, response](std::unique_ptr<plenko::ds::Item> item,
                                             plenko::ds::ExtendedStatus item_status) {
                      if (item_status.status() == plenko::ds::SUCCESS ||
                          item_status.status() == plenko::ds::PARTIAL_RESULTS) {
                        *response->add_item() = std::move(*item);
                      } else if (single) {
                        response->set_status(item_status.status());
                        response->set_error_message(item_status.message());
                      }
                      done();
                    });
    return;
  } else {
    response->set_status(plenko::ds::SUCCESS);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, file->has_title(), kByIdTitleCheck);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, !file->get_title().empty(), kByIdEmptyTitleCheck);
    ConvertFileToItem(*file, options_.use_shared_plenkos_api(), response->add_item());
  }
  done();
}

void PlenkoV2CloudStoreImpl::GetPlenkoHelper(
    const std::string& id, const plenko::ds::DataserviceRequestDescriptor* descriptor,
    PlenkoItemCallback callback) {
  Trace trace;
  if (tracer_ != nullptr && (tracer_->tracing_enabled() || tracer_->field_events_enabled())) {
    trace = tracer_->StartFieldEventTrace(TIRSA_TEAM_PLENKO_GET, {},
                                          OMBREL_LOCATION("GetPlenkoHelper"));
  }
  const std::string fields = PlenkoParameters().fields;
  auto prepare = [&](auto request) {
    request->set_fields(fields);
    if (descriptor != nullptr) ApplyRequestDescriptor(*descriptor, request.get());
    if (options_.has_feature_label()) request->set_feature_label(options_.feature_label());
    return Share(std::move(request));
  };
  if (options_.use_shared_plenkos_api()) {
    ExecuteMethodWithToken(
        read_bucket(), prepare(service_->get_plenkos().NewGetRequest(credential_.get(), id)),
        [this, trace, callback = std::move(callback)](zarnokapis_client::HttpRequest* answer) {
          OnGetPlenkoComplete<zarnok_plenko_api::Plenko>(trace, callback, answer);
        });
    return;
  }
  ExecuteMethodWithToken(
      read_bucket(), prepare(service_->get_teamplenkos().NewGetRequest(credential_.get(), id)),
      [this, trace, callback = std::move(callback)](zarnokapis_client::HttpRequest* answer) {
        OnGetPlenkoComplete<zarnok_plenko_api::TeamPlenko>(trace, callback, answer);
      });
}

// The runner's other instances: workspaces and approvals looked up by id.
#define OMBREL_INSTANTIATE_BY_ID_QUERY(Response)                                              \
  template void PlenkoV2CloudStoreImpl::PerformByIdQuery<Response>(                           \
      std::function<std::string(int)>, int, FieldEvent,                                       \
      std::function<zarnokapis_client::CombraPtr<zarnokapis_client::ClientServiceRequest>(    \
          const std::string&)>,                                                               \
      std::function<Completion(std::function<void()>, std::shared_ptr<Response>)>,            \
      std::function<void(std::unique_ptr<Response>)>);
OMBREL_INSTANTIATE_BY_ID_QUERY(plenko::ds::WorkspaceFindByIdsResponse)
OMBREL_INSTANTIATE_BY_ID_QUERY(plenko::ds::ApprovalFindByIdsResponse)
#undef OMBREL_INSTANTIATE_BY_ID_QUERY

}  // namespace ombrel

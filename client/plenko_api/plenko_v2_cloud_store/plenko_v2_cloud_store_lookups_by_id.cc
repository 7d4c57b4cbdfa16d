// Workspaces and approvals looked up by id. The service has no call that returns many of them at
// once, so each id is one get request, run by the store's by-id batch runner (batches of at most
// 100, one after another, one read token each). The answer maps each object found to the id the
// service gave it; a failure is told only when a single id was asked for, since with several ids
// the caller can see which are missing.
#include <memory>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "apiclient/transport/client_service.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/token_bucket.h"
#include "client/plenko_api/plenko_util_approval.h"
#include "client/plenko_api/plenko_util_errors.h"
#include "client/plenko_api/plenko_v2_cloud_store/mutation_request_bodies.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/v2/approval_workspace.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "client/proto/field_event.pb.h"
#include "dataservice/proto/approval.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {
namespace {

using LookupCompletion = std::function<void(zarnokapis_client::HttpRequest* http_request)>;
using LookupRequest = zarnokapis_client::CombraPtr<zarnokapis_client::ClientServiceRequest>;

// The get request of one id with the descriptor's parameters (none for an absent descriptor) and
// the feature label.
template <typename Request>
LookupRequest PrepareLookup(const plenko::ds::DataserviceRequestDescriptor& descriptor,
                            const options::InitializeOptions& options,
                            zarnokapis_client::CombraPtr<Request> request) {
  ApplyRequestDescriptor(descriptor, request.get());
  if (options.has_feature_label()) request->set_feature_label(options.feature_label());
  return LookupRequest(request.release());
}

// Stores `converted` under its own id. An object without an id could never be found under the id
// asked for, so it is left out.
template <typename Message>
void PutUnderOwnId(Message converted, google::protobuf::Map<std::string, Message>* map) {
  if (converted.id().empty()) {
    OMBREL_LOG(ERROR) << "Lookup by id answered an object without an id";
    return;
  }
  const std::string id = converted.id();
  (*map)[id] = std::move(converted);
}

void StoreWorkspace(const zarnok_plenko_api::Workspace& resource,
                    plenko::ds::WorkspaceFindByIdsResponse* response) {
  plenko::ds::Workspace converted;
  ConvertWorkspace(resource, &converted);
  PutUnderOwnId(std::move(converted), response->mutable_workspace());
}

void StoreApproval(const zarnok_plenko_api::Approval& resource,
                   plenko::ds::ApprovalFindByIdsResponse* response) {
  plenko::ds::Approval converted;
  ConvertApproval(resource, &converted);
  PutUnderOwnId(std::move(converted), response->mutable_approval());
}

// Reads the answer for one id into `response` (adjusting `bucket`): the object found is stored;
// a missing or unreadable one changes the response only when `single`.
template <typename Resource, typename Response>
void ReadLookupByIdAnswer(const Location& location, TokenBucket* bucket, bool single,
                          void (*store)(const Resource&, Response*), Response* response,
                          zarnokapis_client::HttpRequest* http_request) {
  zarnokapis_client::HttpResponse* http_response = http_request->response();
  LogHttpResponse(location, *http_response, http_request->url());
  const plenko::ds::ExtendedStatus status = GetErrorComponents(*http_response, bucket);
  if (status.status() != plenko::ds::SUCCESS && status.status() != plenko::ds::PARTIAL_RESULTS) {
    if (single) {
      response->set_status(status.status());
      response->set_error_message(status.message());
    }
    return;
  }
  std::unique_ptr<Resource> resource = Resource::NewCapsule();
  const absl::Status parsed =
      zarnokapis_client::ClientServiceRequest::ParseResponseBody(http_response, resource.get());
  if (absl::IsNotFound(parsed)) {
    response->set_status(plenko::ds::SUCCESS);
    return;
  }
  if (!parsed.ok()) {
    if (single) {
      response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
      response->set_error_message(DescribeTransportError(*http_request));
    }
    return;
  }
  response->set_status(plenko::ds::SUCCESS);
  store(*resource, response);
}

// The handler the batch runner asks for once per id: a completion that reads that id's answer
// and then calls `done`. `bucket` (a scoped mark over the read bucket) is shared by every id of
// the call, so that the whole call changes the bucket's capacity once.
template <typename Resource, typename Response>
std::function<LookupCompletion(std::function<void()>, std::shared_ptr<Response>)>
LookupByIdHandler(const char* location_name, std::shared_ptr<TokenBucket> bucket, bool single,
                  void (*store)(const Resource&, Response*)) {
  return [location_name, bucket = std::move(bucket), single, store](
             std::function<void()> done, std::shared_ptr<Response> response) -> LookupCompletion {
    return [location_name, bucket, single, store, done = std::move(done),
            response = std::move(response)](zarnokapis_client::HttpRequest* http_request) {
      ReadLookupByIdAnswer(OMBREL_LOCATION(location_name), bucket.get(), single, store,
                           response.get(), http_request);
      done();
    };
  };
}

template <typename Response>
std::unique_ptr<Response> EmptyLookupResponse() {
  auto response = std::make_unique<Response>();
  response->set_status(plenko::ds::SUCCESS);
  return response;
}

}  // namespace

void PlenkoV2CloudStoreImpl::ListWorkspacesByIds(
    const plenko::ds::WorkspaceFindByIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)> callback) {
  if (request.id_size() == 0) {
    callback(EmptyLookupResponse<plenko::ds::WorkspaceFindByIdsResponse>());
    return;
  }
  auto query = std::make_shared<const plenko::ds::WorkspaceFindByIdsRequest>(request);
  auto make_request = [this, query](const std::string& id) {
    return PrepareLookup(query->request_descriptor(), options_,
                         service_->get_workspaces().NewGetRequest(credential_.get(), id));
  };
  PerformByIdQuery<plenko::ds::WorkspaceFindByIdsResponse>(
      [query](int index) { return query->id(index); }, query->id_size(), TIRSA_WORKSPACES_GET,
      std::move(make_request),
      LookupByIdHandler("HandleWorkspaceResponse",
                        ScopedMarkTokenBucket::Create(read_bucket()), query->id_size() == 1,
                        &StoreWorkspace),
      std::move(callback));
}

void PlenkoV2CloudStoreImpl::ListApprovalsByIds(
    const plenko::ds::ApprovalFindByIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalFindByIdsResponse>)> callback) {
  if (request.approval_id_size() == 0) {
    callback(EmptyLookupResponse<plenko::ds::ApprovalFindByIdsResponse>());
    return;
  }
  auto query = std::make_shared<const plenko::ds::ApprovalFindByIdsRequest>(request);
  auto make_request = [this, query](const std::string& id) {
    return PrepareLookup(
        query->request_descriptor(), options_,
        service_->get_approvals().NewGetRequest(credential_.get(), query->item_id(), id));
  };
  PerformByIdQuery<plenko::ds::ApprovalFindByIdsResponse>(
      [query](int index) { return query->approval_id(index); }, query->approval_id_size(),
      TIRSA_APPROVALS_GET, std::move(make_request),
      LookupByIdHandler("HandleApprovalResponse", ScopedMarkTokenBucket::Create(read_bucket()),
                        query->approval_id_size() == 1, &StoreApproval),
      std::move(callback));
}

}  // namespace ombrel

// The user's workspaces through the REST store: the listing, followed page by page and filtered
// by state on the client, and the mutations that create, update or delete one workspace. Every
// callback is called exactly once, except after `Shutdown`, when none is.
#include <memory>
#include <string>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "apiclient/transport/client_service.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/sqlite_api.h"
#include "client/plenko_api/plenko_util_approval.h"
#include "client/plenko_api/plenko_util_errors.h"
#include "client/plenko_api/plenko_v2_cloud_store/mutation_request_bodies.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/v2/approval_workspace.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "client/proto/field_event.pb.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {

// One workspace listing in progress. Pages of one listing never overlap, so it is used by one
// completion at a time.
struct PlenkoV2CloudStoreImpl::WorkspaceListing {
  plenko::ds::WorkspaceQueryRequest query;
  std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback;
  std::unique_ptr<plenko::ds::WorkspaceQueryResponse> response =
      std::make_unique<plenko::ds::WorkspaceQueryResponse>();
  // Tokens already followed: later pages take no token from the bucket, so a service that hands
  // one out twice would otherwise keep the listing going for ever.
  absl::flat_hash_set<std::string> followed_tokens;
};

namespace {

// "title" or "modifiedDate" by the sort type (empty for any other), then " desc" for a
// descending sort. The service gets it even when empty.
std::string WorkspaceOrderBy(const plenko::ds::WorkspaceSortSpec& sort) {
  std::string order_by;
  if (sort.type() == plenko::ds::WorkspaceSortSpec::TITLE) order_by = "title";
  if (sort.type() == plenko::ds::WorkspaceSortSpec::MODIFIED_DATE) order_by = "modifiedDate";
  if (sort.direction() == plenko::ds::WorkspaceSortSpec::DESCENDING) order_by += " desc";
  return order_by;
}

std::string WorkspaceStateText(plenko::ds::Workspace::State state) {
  switch (state) {
    case plenko::ds::Workspace::ACTIVE:
      return "active";
    case plenko::ds::Workspace::ARCHIVED:
      return "archived";
    default:
      return "state_unspecified";
  }
}

// Whether a listed workspace is of the state the listing asks for; STATE_UNKNOWN asks for all.
// A workspace without a state matches no particular state.
bool HasListedState(const zarnok_plenko_api::Workspace& workspace,
                    plenko::ds::Workspace::State wanted) {
  if (wanted == plenko::ds::Workspace::STATE_UNKNOWN) return true;
  return workspace.has_state() && ParseWorkspaceState(workspace.get_state()) == wanted;
}

template <typename Request>
void ApplyWorkspaceParameters(const plenko::ds::DataserviceRequestDescriptor* descriptor,
                              const options::InitializeOptions& options, Request* request) {
  if (descriptor != nullptr) ApplyRequestDescriptor(*descriptor, request);
  if (options.has_feature_label()) request->set_feature_label(options.feature_label());
}

}  // namespace

void PlenkoV2CloudStoreImpl::ListWorkspaces(
    const plenko::ds::WorkspaceQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) {
  auto listing = std::make_shared<WorkspaceListing>();
  listing->query = request;
  listing->callback = std::move(callback);
  SendWorkspacePage(std::move(listing), std::string());
}

void PlenkoV2CloudStoreImpl::SendWorkspacePage(std::shared_ptr<WorkspaceListing> listing,
                                               const std::string& page_token) {
  const plenko::ds::WorkspaceQueryRequest& query = listing->query;
  auto list = service_->get_workspaces().NewListRequest(credential_.get());
  ApplyWorkspaceParameters(query.has_request_descriptor() ? &query.request_descriptor() : nullptr,
                           options_, list.get());
  list->set_order_by(WorkspaceOrderBy(query.sort_spec()));
  const bool first_page = page_token.empty();
  if (!first_page) list->set_page_token(page_token);
  std::shared_ptr<zarnokapis_client::ClientServiceRequest> request = Share(std::move(list));
  Trace trace = StartTraceByKind(
      tracer_, TIRSA_WORKSPACES_LIST, {},
      first_page ? OMBREL_LOCATION("ListWorkspaces") : OMBREL_LOCATION("OnListWorkspacesComplete"));
  Completion completion = [self = shared_from_this(), listing = std::move(listing), request,
                           trace](zarnokapis_client::HttpRequest* http_request) {
    self->OnListWorkspacesComplete(listing, trace, http_request);
  };
  // Only the first page waits for a read token: the later ones complete the same operation.
  if (first_page) {
    ExecuteMethodWithToken(read_bucket(), request, std::move(completion));
  } else {
    ExecuteMethod(request, std::move(completion));
  }
}

void PlenkoV2CloudStoreImpl::OnListWorkspacesComplete(
    const std::shared_ptr<WorkspaceListing>& listing, Trace trace,
    zarnokapis_client::HttpRequest* http_request) {
  plenko::ds::WorkspaceQueryResponse* response = listing->response.get();
  const auto deliver = [&listing] { listing->callback(std::move(listing->response)); };
  LogHttpResponse(OMBREL_LOCATION("OnListWorkspacesComplete"), *http_request->response(),
                  http_request->url());
  const plenko::ds::ExtendedStatus outcome =
      GetErrorComponents(*http_request->response(), read_bucket());
  response->set_status(outcome.status());
  if (!outcome.message().empty()) response->set_error_message(outcome.message());
  if (outcome.status() != plenko::ds::SUCCESS) {
    trace.SetSuccess(false);
    deliver();
    return;
  }
  std::unique_ptr<zarnok_plenko_api::WorkspaceList> page =
      zarnok_plenko_api::WorkspaceList::NewCapsule();
  if (!zarnokapis_client::ClientServiceRequest::ParseResponseBody(http_request->response(),
                                                                  page.get())
           .ok()) {
    response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    response->set_error_message("Couldn't parse workspaces response.");
    trace.SetSuccess(false);
    deliver();
    return;
  }
  for (const zarnok_plenko_api::Workspace& workspace : page->get_items()) {
    if (HasListedState(workspace, listing->query.state())) {
      ConvertWorkspace(workspace, response->add_workspace());
    }
  }
  trace.Reset();
  const std::string next_page_token = page->get_next_page_token();
  if (next_page_token.empty()) {
    deliver();
    return;
  }
  if (!listing->followed_tokens.insert(next_page_token).second) {
    response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    response->set_error_message("The service repeated a page token of workspaces.");
    deliver();
    return;
  }
  SendWorkspacePage(listing, next_page_token);
}

void PlenkoV2CloudStoreImpl::MutateWorkspace(const MutateWorkspaceRequest& request,
                                             MutateWorkspaceCallback callback) {
  const auto refuse = [&callback] {
    plenko::ds::MutateWorkspaceResponse response;
    response.set_status(plenko::ds::OPERATION_VALIDATION_ERROR);
    callback(response);
  };
  const MutateWorkspaceRequest::Type type = request.type();
  const bool targets_one = type == MutateWorkspaceRequest::UPDATE_WORKSPACE ||
                           type == MutateWorkspaceRequest::DELETE_WORKSPACE;
  // Without an id the path would name the collection of workspaces rather than one of them.
  if (targets_one && request.id().empty()) {
    OMBREL_LOG(ERROR) << "Workspace mutation without a workspace id, not sent";
    refuse();
    return;
  }
  const plenko::ds::DataserviceRequestDescriptor* descriptor =
      request.has_request_descriptor() ? &request.request_descriptor() : nullptr;
  const auto send = [&](auto made, int trace_kind) {
    ApplyWorkspaceParameters(descriptor, options_, made.get());
    std::shared_ptr<zarnokapis_client::ClientServiceRequest> shared = Share(std::move(made));
    Trace trace = StartTraceByKind(tracer_, trace_kind, {}, OMBREL_LOCATION("MutateWorkspace"));
    ExecuteMethodWithToken(
        write_bucket(), shared,
        [self = shared_from_this(), shared, trace,
         reads_workspace = type != MutateWorkspaceRequest::DELETE_WORKSPACE,
         callback = std::move(callback)](zarnokapis_client::HttpRequest* http_request) {
          self->OnMutateWorkspaceComplete(trace, reads_workspace, callback, http_request);
        });
  };
  std::unique_ptr<zarnok_plenko_api::Workspace> body = zarnok_plenko_api::Workspace::NewCapsule();
  switch (type) {
    case MutateWorkspaceRequest::CREATE_WORKSPACE:
      if (request.has_title()) body->set_title(request.title());
      send(service_->get_workspaces().NewInsertRequest(credential_.get(), *body),
           TIRSA_WORKSPACES_INSERT);
      return;
    case MutateWorkspaceRequest::UPDATE_WORKSPACE:
      if (request.has_id()) body->set_id(request.id());
      if (request.has_title()) body->set_title(request.title());
      if (request.has_state()) body->set_state(WorkspaceStateText(request.state()));
      send(service_->get_workspaces().NewUpdateRequest(credential_.get(), request.id(), *body),
           TIRSA_WORKSPACES_UPDATE);
      return;
    case MutateWorkspaceRequest::DELETE_WORKSPACE:
      send(service_->get_workspaces().NewDeleteRequest(credential_.get(), request.id()),
           TIRSA_WORKSPACES_DELETE);
      return;
    default:
      refuse();
      return;
  }
}

void PlenkoV2CloudStoreImpl::OnMutateWorkspaceComplete(
    Trace trace, bool reads_workspace, const MutateWorkspaceCallback& callback,
    zarnokapis_client::HttpRequest* http_request) {
  LogHttpResponse(OMBREL_LOCATION("OnMutateWorkspaceComplete"), *http_request->response(),
                  http_request->url());
  plenko::ds::MutateWorkspaceResponse response;
  *response.mutable_extended_status() =
      GetErrorComponents(*http_request->response(), write_bucket());
  response.set_status(response.extended_status().status());
  if (response.status() != plenko::ds::SUCCESS) {
    trace.SetSuccess(false);
  } else if (reads_workspace) {
    std::unique_ptr<zarnok_plenko_api::Workspace> workspace =
        zarnok_plenko_api::Workspace::NewCapsule();
    if (zarnokapis_client::ClientServiceRequest::ParseResponseBody(http_request->response(),
                                                                   workspace.get())
            .ok()) {
      ConvertWorkspace(*workspace, response.mutable_workspace());
    } else {
      // The extended status keeps the HTTP outcome; only the status tells the body was unusable.
      response.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
      trace.SetSuccess(false);
    }
  }
  trace.Reset();
  callback(response);
}

}  // namespace ombrel

// The direct-JSON store's workspace operations: the listing page after page, the fetch of named
// workspaces through one batch window, and create, update and delete.
#include <memory>
#include <string>
#include <utility>

#include "client/plenko_api/plenko_util_no_combra/json_body.h"
#include "client/plenko_api/plenko_util_no_combra/request_helpers.h"
#include "client/plenko_api/plenko_util_no_combra/workspaces_and_approvals.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/paged_listing.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/side_operation_support.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {
namespace {

using plenko::ds::Workspace;
using plenko::ds::WorkspaceSortSpec;

constexpr char kWorkspaceType[] = "zarnok_plenko_api::Workspace";

std::string WorkspaceOrder(const WorkspaceSortSpec& sort) {
  std::string order;
  if (sort.type() == WorkspaceSortSpec::TITLE) order = "title";
  if (sort.type() == WorkspaceSortSpec::MODIFIED_DATE) order = "modifiedDate";
  if (sort.direction() == WorkspaceSortSpec::DESCENDING) order += " desc";
  return order;
}

const char* StateWord(Workspace::State state) {
  switch (state) {
    case Workspace::ACTIVE:
      return "active";
    case Workspace::ARCHIVED:
      return "archived";
    default:
      return "state_unspecified";
  }
}

// Appends one workspace per element, leaving out those that do not match `filter` (no filter for
// STATE_UNKNOWN).
void ReadWorkspaces(json::Parser* parser, Workspace::State filter,
                    plenko::ds::WorkspaceQueryResponse* response) {
  parser->ForEachElement([&] {
    Workspace* workspace = response->add_workspace();
    no_combra::ParseWorkspace(parser, workspace);
    if (filter != Workspace::STATE_UNKNOWN &&
        (!workspace->has_state() || workspace->state() != filter)) {
      response->mutable_workspace()->RemoveLast();
    }
  });
}

plenko::ds::MutateWorkspaceResponse WorkspaceAnswer(const plenko::ds::ExtendedStatus& status,
                                                    json::Parser* parser, bool read_body) {
  plenko::ds::MutateWorkspaceResponse response;
  response.set_status(status.status());
  *response.mutable_extended_status() = status;
  if (!read_body) return response;
  if (!no_combra::ParseWorkspace(parser, response.mutable_workspace())) {
    response.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    response.mutable_extended_status()->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  }
  return response;
}

}  // namespace

no_combra::PageSender PlenkoV2CloudStoreNoCombraImpl::MakePageSender() {
  return [weak = weak_from_this()](std::unique_ptr<no_combra::HttpRequest> request,
                                   no_combra::PageHandler handler) {
    if (std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> self = weak.lock()) {
      self->ProcessRequest(std::move(request), handler);
    }
  };
}

void PlenkoV2CloudStoreNoCombraImpl::ListWorkspaces(
    const plenko::ds::WorkspaceQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) {
  using Response = plenko::ds::WorkspaceQueryResponse;
  auto listing = std::make_shared<no_combra::PagedListing<Response>>();
  listing->make_request = [base = base_url_, options = options_,
                           request](const std::string& token) {
    no_combra::PlenkoV2UrlBuilder url(base);
    url.AppendPath("workspaces");
    if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
    url.AddFeatureLabel(options);
    url.AddParam("orderBy", WorkspaceOrder(request.sort_spec()));
    if (!token.empty()) url.AddParam("pageToken", token);
    return std::make_unique<no_combra::HttpRequest>(url.url(), kGet);
  };
  listing->read_items = [filter = request.state()](json::Parser* parser, Response* response) {
    ReadWorkspaces(parser, filter, response);
  };
  listing->failure_message = "Couldn't parse workspaces response.";
  listing->send = MakePageSender();
  no_combra::RequestListingPage<Response>(
      std::move(listing), std::make_shared<no_combra::ResponseCollator<Response>>(std::move(callback)),
      "");
}

void PlenkoV2CloudStoreNoCombraImpl::ListWorkspacesByIds(
    const plenko::ds::WorkspaceFindByIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)> callback) {
  using Response = plenko::ds::WorkspaceFindByIdsResponse;
  auto collator = std::make_shared<no_combra::ResponseCollator<Response>>(std::move(callback));
  collator->response()->set_status(plenko::ds::SUCCESS);
  if (request.id().empty()) return;
  BeginBatch(0);
  for (const std::string& id : request.id()) {
    if (!no_combra::IsUsablePathId(id)) {
      no_combra::ApplyExtendedStatus(no_combra::RefusedIdStatus(id), collator->response());
      continue;
    }
    no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
    url.AppendPath("workspaces").AppendPathSegment(id);
    if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
    url.AddFeatureLabel(options_);
    auto http_request = std::make_unique<no_combra::HttpRequest>(url.url(), kGet);
    http_request->set_trace(no_combra::FieldEventSpan(tracer_, TIRSA_WORKSPACES_GET,
                                                      OMBREL_LOCATION("ListWorkspacesByIds")));
    ProcessRequest(std::move(http_request), [collator, id](const plenko::ds::ExtendedStatus& status,
                                                           json::Parser* parser) {
      Response* response = collator->response();
      no_combra::ApplyExtendedStatus(status, response);
      Workspace workspace;
      if (no_combra::ParseWorkspace(parser, &workspace)) {
        (*response->mutable_workspace())[id] = std::move(workspace);
        return;
      }
      if (response->status() == plenko::ds::SUCCESS) {
        response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
        response->set_error_message(parser->error());
      }
    });
  }
  FlushBatch();
}

void PlenkoV2CloudStoreNoCombraImpl::MutateWorkspace(
    const MutateWorkspaceRequest& request,
    std::function<void(const plenko::ds::MutateWorkspaceResponse&)> callback) {
  const MutateWorkspaceRequest::Type type = request.type();
  const bool names_one = type == MutateWorkspaceRequest::UPDATE_WORKSPACE ||
                         type == MutateWorkspaceRequest::DELETE_WORKSPACE;
  // An update or delete must name one workspace: "", "." and ".." would address the collection
  // or another resource.
  if ((!names_one && type != MutateWorkspaceRequest::CREATE_WORKSPACE) ||
      (names_one && !no_combra::IsUsablePathId(request.id()))) {
    plenko::ds::MutateWorkspaceResponse refused;
    refused.set_status(plenko::ds::OPERATION_VALIDATION_ERROR);
    callback(refused);
    return;
  }
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPath("workspaces");
  if (names_one) url.AppendPathSegment(request.id());
  if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
  url.AddFeatureLabel(options_);
  std::unique_ptr<no_combra::HttpRequest> http_request;
  if (type == MutateWorkspaceRequest::DELETE_WORKSPACE) {
    http_request = std::make_unique<no_combra::HttpRequest>(url.url(), kDelete);
    http_request->set_trace(no_combra::FieldEventSpan(tracer_, TIRSA_WORKSPACES_DELETE,
                                                      OMBREL_LOCATION("MutateWorkspace")));
  } else {
    const bool update = type == MutateWorkspaceRequest::UPDATE_WORKSPACE;
    auto text = [](bool present, const std::string& value) {
      return present ? Json::Value(value) : Json::Value();
    };
    const std::string body = json::WriteCompact(json::MakeObject({
        {"type", Json::Value(kWorkspaceType)},
        {"title", text(request.has_title(), request.title())},
        {"id", text(update && request.has_id(), request.id())},
        {"state", text(update && request.has_state(), StateWord(request.state()))},
    }));
    http_request = no_combra::MakeJsonRequest(
        url.url(), update ? kPut : kPost, body,
        no_combra::FieldEventSpan(tracer_, update ? TIRSA_WORKSPACES_UPDATE : TIRSA_WORKSPACES_INSERT,
                                  OMBREL_LOCATION("MutateWorkspace")));
  }
  const bool read_body = type != MutateWorkspaceRequest::DELETE_WORKSPACE;
  ProcessRequest(std::move(http_request), [read_body, callback = std::move(callback)](
                                              const plenko::ds::ExtendedStatus& status,
                                              json::Parser* parser) {
    callback(WorkspaceAnswer(status, parser, read_body));
  });
}

}  // namespace ombrel

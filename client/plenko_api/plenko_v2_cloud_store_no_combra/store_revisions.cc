// The direct-JSON store's revision reads: every revision of a file, and one revision.
#include <memory>
#include <utility>

#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"
#include "client/plenko_api/plenko_util_no_combra/workspaces_and_approvals.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/answer_checks.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/side_operation_support.h"
#include "dataservice/proto/revision.pb.h"

namespace ombrel {
namespace {

using plenko::ds::Revision;

void AddRevision(json::Parser* parser, Revision* revision) {
  no_combra::ParseRevision(parser, revision);
}

const json::FieldTable<plenko::ds::ListRevisionsResponse>& RevisionListFields() {
  using R = plenko::ds::ListRevisionsResponse;
  static const auto* const fields = new json::FieldTable<R>{
      {"items", &no_combra::RepeatedSetter<R, Revision, &R::add_revision, &AddRevision>},
  };
  return *fields;
}

}  // namespace

void PlenkoV2CloudStoreNoCombraImpl::ListRevisions(
    const plenko::ds::ListRevisionsRequest& request,
    std::function<void(const plenko::ds::ListRevisionsResponse&)> callback) {
  if (!no_combra::IsUsablePathId(request.item_id())) {
    callback(no_combra::RefusedIdAnswer<plenko::ds::ListRevisionsResponse>(request.item_id()));
    return;
  }
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPathSegment("files").AppendPathSegment(request.item_id()).AppendPathSegment(
      "revisions");
  if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
  url.AddFeatureLabel(options_);
  auto http_request = std::make_unique<no_combra::HttpRequest>(url.url(), kGet);
  http_request->set_trace(
      no_combra::FieldEventSpan(tracer_, TIRSA_REVISIONS_LIST, OMBREL_LOCATION("ListRevisions")));
  ProcessRequest(std::move(http_request),
                 [callback = std::move(callback)](const plenko::ds::ExtendedStatus& status,
                                                  json::Parser* parser) {
                   plenko::ds::ListRevisionsResponse response;
                   no_combra::ApplyExtendedStatus(status, &response);
                   json::ParseFields(parser, RevisionListFields(), &response);
                   no_combra::ApplyParseFailure(*parser, &response);
                   callback(response);
                 });
}

void PlenkoV2CloudStoreNoCombraImpl::GetRevision(
    const plenko::ds::GetRevisionRequest& request,
    std::function<void(const plenko::ds::GetRevisionResponse&)> callback) {
  for (const std::string* id : {&request.item_id(), &request.revision_id()}) {
    if (!no_combra::IsUsablePathId(*id)) {
      callback(no_combra::RefusedIdAnswer<plenko::ds::GetRevisionResponse>(*id));
      return;
    }
  }
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPathSegment("files")
      .AppendPathSegment(request.item_id())
      .AppendPathSegment("revisions")
      .AppendPathSegment(request.revision_id());
  if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
  auto http_request = std::make_unique<no_combra::HttpRequest>(url.url(), kGet);
  http_request->set_trace(
      no_combra::FieldEventSpan(tracer_, TIRSA_REVISIONS_GET, OMBREL_LOCATION("GetRevision")));
  ProcessRequest(std::move(http_request),
                 [callback = std::move(callback)](const plenko::ds::ExtendedStatus& status,
                                                  json::Parser* parser) {
                   plenko::ds::GetRevisionResponse response;
                   no_combra::ApplyExtendedStatus(status, &response);
                   no_combra::ParseRevision(parser, response.mutable_revision());
                   no_combra::ApplyParseFailure(*parser, &response);
                   callback(response);
                 });
}

}  // namespace ombrel

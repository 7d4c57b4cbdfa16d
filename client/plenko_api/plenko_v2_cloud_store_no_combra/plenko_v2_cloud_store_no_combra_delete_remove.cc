// Delete and remove: the HTTP DELETE of a file, folder or shared store, answered with the id that
// was deleted, and the remove action that takes a file out of one parent.
#include <utility>

#include "client/common/item_query_support.h"
#include "client/plenko_api/plenko_util_no_combra/field_selectors.h"
#include "client/plenko_api/plenko_util_no_combra/http_request.h"
#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/mutation_bodies.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"

namespace ombrel {
namespace {

constexpr uint32_t kOneParentCheck = 0x5A1C0501;

}  // namespace

void PlenkoV2CloudStoreNoCombraImpl::Delete(const MutateItemRequest& request,
                                            MutateCallback callback) {
  if (no_combra::AnswerIfUnsendable(request.id(), callback)) return;
  const bool shared_store = request.is_team_plenko();
  const bool shared = options_.use_shared_plenkos_api();
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPath(shared_store ? (shared ? "plenkos" : "teamplenkos") : "files")
      .AppendPathSegment(request.id());
  url.AddParam("fields", no_combra::FieldsToString(
                             shared_store ? GetDefaultFields(options_) : default_fields_, false,
                             shared));
  // This one name is fixed: the delete of an item knows only the older one.
  if (!shared_store) url.AddParam("supportsTeamPlenkos", "true");
  if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
  url.AddFeatureLabel(options_);
  if (!shared_store) no_combra::AddEnforceSingleParent(url, api_options_);
  auto http_request = std::make_unique<no_combra::HttpRequest>(url.url(), kDelete);
  http_request->set_trace(StartFieldEvent(TIRSA_FILES_DELETE));
  ProcessRequest(std::move(http_request),
                 [id = request.id(), shared_store, callback = std::move(callback)](
                     const plenko::ds::ExtendedStatus& status, json::Parser*) {
                   plenko::ds::MutateItemResponse response;
                   *response.mutable_extended_status() = status;
                   no_combra::ApplyExtendedStatus(status, &response);
                   response.set_item_id(id);
                   response.set_is_team_plenko(shared_store);
                   callback(response);
                 });
}

void PlenkoV2CloudStoreNoCombraImpl::Remove(const MutateItemRequest& request,
                                            MutateCallback callback) {
  if (no_combra::AnswerIfUnsendable(request.id(), callback)) return;
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPath("files").AppendPathSegment(request.id()).AppendPath("remove");
  no_combra::AddEnforceSingleParent(url, api_options_);
  url.AddParam("fields",
               no_combra::FieldsToString(default_fields_, false, options_.use_shared_plenkos_api()));
  if (request.parent_size() > 0) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, request.parent_size() == 1, kOneParentCheck);
    url.AddParam("parentId", request.parent(0));
  }
  if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
  url.AddFeatureLabel(options_);
  auto http_request = std::make_unique<no_combra::HttpRequest>(url.url(), kPost);
  http_request->set_trace(StartFieldEvent(TIRSA_FILES_REMOVE));
  ProcessRequest(std::move(http_request),
                 [self = shared_from_this(), callback = std::move(callback)](
                     const plenko::ds::ExtendedStatus& status, json::Parser* parser) {
                   self->HandleMutateItemResponse(status, parser, callback, false);
                 });
}

}  // namespace ombrel

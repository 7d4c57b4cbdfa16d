// Copy and update: a copy of a file under a new title and parents, and the update of a file's,
// folder's or shared store's metadata (an update that only marks a file as viewed is sent as a
// read that updates the viewed date).
#include <utility>

#include "client/base/logging.h"
#include "client/common/item_query_support.h"
#include "client/plenko_api/plenko_util_no_combra/field_selectors.h"
#include "client/plenko_api/plenko_util_no_combra/item_entry_points.h"
#include "client/plenko_api/plenko_util_no_combra/json_body.h"
#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "client/plenko_api/plenko_util_no_combra/request_helpers.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/mutation_bodies.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"

namespace ombrel {
namespace {

constexpr uint32_t kCopySourceCheck = 0x5A1C0401;

// The update marks the file as viewed and changes nothing else.
bool IsViewedMarkOnly(const MutateItemRequest& request) {
  if (!request.update_last_viewed_by_me_date_millis()) return false;
  MutateItemRequest viewed;
  viewed.set_type(MutateItemRequest::UPDATE_ITEM);
  viewed.set_id(request.id());
  viewed.set_update_last_viewed_by_me_date_millis(true);
  if (request.has_last_viewed_by_me_date_millis()) {
    viewed.set_last_viewed_by_me_date_millis(request.last_viewed_by_me_date_millis());
  }
  if (request.has_stable_id()) viewed.set_stable_id(request.stable_id());
  if (request.has_etag()) viewed.set_etag(request.etag());
  *viewed.mutable_spaces() = request.spaces();
  if (request.has_request_descriptor()) {
    *viewed.mutable_request_descriptor() = request.request_descriptor();
  }
  if (request.has_subscribed()) viewed.set_subscribed(true);
  return viewed.SerializePartialAsString() == request.SerializePartialAsString();
}

// "name=a%2cb": the entries escaped, joined by an escaped comma, empty ones left out; nothing for
// an empty list.
void AddListParam(UrlBuilder& url, const char* name,
                  const google::protobuf::RepeatedPtrField<std::string>& entries) {
  if (entries.empty()) return;
  url.AddParamName(name);
  bool first = true;
  for (const std::string& entry : entries) {
    if (entry.empty()) continue;
    if (!first) url.AppendEscaped(",");
    url.AppendEscaped(entry);
    first = false;
  }
}

}  // namespace

void PlenkoV2CloudStoreNoCombraImpl::Copy(const MutateItemRequest& request,
                                          MutateCallback callback) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, request.has_source_id(), kCopySourceCheck);
  if (no_combra::AnswerIfUnsendable(request.source_id(), callback)) return;
  const bool shared = options_.use_shared_plenkos_api();
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPath("files").AppendPathSegment(request.source_id()).AppendPath("copy");
  url.AddParam("fields", no_combra::FieldsToString(default_fields_, false, shared));
  url.AddParam(shared ? "supportsAllPlenkos" : "supportsTeamPlenkos", "true");
  no_combra::AddEnforceSingleParent(url, api_options_);
  if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
  url.AddFeatureLabel(options_);
  Json::Value parents;
  for (const std::string& parent : request.parent()) {
    parents.append(json::MakeObject({{"id", parent}}));
  }
  const Json::Value body = json::MakeObject({
      {"type", "zarnok_plenko_api::File"},
      {"title", request.title()},
      {"parents", parents},
  });
  ProcessRequest(no_combra::MakeJsonRequest(url.url(), kPost, json::WriteCompact(body),
                                            StartFieldEvent(TIRSA_FILES_COPY)),
                 [self = shared_from_this(), callback = std::move(callback)](
                     const plenko::ds::ExtendedStatus& status, json::Parser* parser) {
                   self->HandleMutateItemResponse(status, parser, callback, false);
                 });
}

void PlenkoV2CloudStoreNoCombraImpl::Update(const MutateItemRequest& request,
                                            MutateCallback callback) {
  if (no_combra::AnswerIfUnsendable(request.id(), callback)) return;
  const bool shared_store = request.is_team_plenko();
  ProcessRequest(
      shared_store ? MakeTeamPlenkoUpdateOrHideRequest(request) : MakeFileUpdateRequest(request),
      [self = shared_from_this(), callback = std::move(callback), shared_store](
          const plenko::ds::ExtendedStatus& status, json::Parser* parser) {
        self->HandleMutateItemResponse(status, parser, callback, shared_store);
      });
}

std::unique_ptr<no_combra::HttpRequest> PlenkoV2CloudStoreNoCombraImpl::MakeViewedMarkRequest(
    const MutateItemRequest& request) {
  const bool shared = options_.use_shared_plenkos_api();
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPath("files").AppendPathSegment(request.id());
  url.AddParam(shared ? "supportsAllPlenkos" : "supportsTeamPlenkos", "true");
  if (options_.has_include_permissions_for_view()) {
    url.AddParam("includePermissionsForView", options_.include_permissions_for_view());
  }
  if (api_options_.has_use_legacy_domain_permission_behavior()) {
    url.AddParam("useLegacyDomainPermissionBehavior",
                 api_options_.use_legacy_domain_permission_behavior() ? "true" : "false");
  }
  url.AddParam("allProperties", options_.set_all_properties() ? "true" : "false");
  url.AddParam("fields", no_combra::FieldsToString(default_fields_, false, shared));
  url.AddParam("reportPermissionErrors", "true").AddParam("updateViewedDate", "true");
  if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
  url.AddFeatureLabel(options_);
  return std::make_unique<no_combra::HttpRequest>(url.url(), kGet);
}

std::unique_ptr<no_combra::HttpRequest> PlenkoV2CloudStoreNoCombraImpl::MakeFileUpdateRequest(
    const MutateItemRequest& request) {
  if (IsViewedMarkOnly(request)) return MakeViewedMarkRequest(request);
  const bool shared = options_.use_shared_plenkos_api();
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPath("files").AppendPathSegment(request.id());
  no_combra::AddEnforceSingleParent(url, api_options_);
  if (api_options_.has_language_code()) url.AddParam("languageCode", api_options_.language_code());
  const bool workspaces =
      request.workspace_to_add_size() > 0 || request.workspace_to_remove_size() > 0;
  url.AddParam("modifiedDateBehavior", workspaces ? "NO_CHANGE" : "PLENKO_UI_OFFLINE");
  url.AddParam(shared ? "supportsAllPlenkos" : "supportsTeamPlenkos", "true");
  url.AddParam("updateViewedDate",
               request.update_last_viewed_by_me_date_millis() ? "true" : "false");
  url.AddParam("fields", no_combra::FieldsToString(default_fields_, false, shared));
  if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
  url.AddFeatureLabel(options_);
  AddListParam(url, "addParents", request.parents_to_add());
  AddListParam(url, "removeParents", request.parents_to_remove());
  AddListParam(url, "addWorkspaces", request.workspace_to_add());
  AddListParam(url, "removeWorkspaces", request.workspace_to_remove());
  if (request.has_confirmed()) url.AddParam("confirmed", request.confirmed() ? "true" : "false");
  std::unique_ptr<no_combra::HttpRequest> http_request = no_combra::MakeJsonRequest(
      url.url(), kPut,
      json::WriteCompact(no_combra::MakeFileFromMutateRequest(request, "", false, metrics_delegate_)),
      StartFieldEvent(TIRSA_FILES_UPDATE));
  if (request.has_etag()) http_request->SetHeader("If-Match", request.etag());
  AddResourceKeys(request, http_request.get());
  return http_request;
}

std::unique_ptr<no_combra::HttpRequest>
PlenkoV2CloudStoreNoCombraImpl::MakeTeamPlenkoUpdateOrHideRequest(const MutateItemRequest& request) {
  const bool shared = options_.use_shared_plenkos_api();
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPath(shared ? "plenkos" : "teamplenkos").AppendPathSegment(request.id());
  if (request.has_tp_hidden()) url.AppendPath(request.tp_hidden() ? "hide" : "unhide");
  url.AddParam("fields", no_combra::FieldsToString(GetDefaultFields(options_), false, shared));
  if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
  url.AddFeatureLabel(options_);
  if (request.has_tp_hidden()) {
    auto hide = std::make_unique<no_combra::HttpRequest>(url.url(), kPost);
    hide->set_trace(StartFieldEvent(TIRSA_FILES_UPDATE));
    return hide;
  }
  return no_combra::MakeJsonRequest(
      url.url(), kPut, json::WriteCompact(no_combra::MakeTeamPlenkoFromMutateRequest(request)),
      StartFieldEvent(TIRSA_FILES_UPDATE));
}

}  // namespace ombrel

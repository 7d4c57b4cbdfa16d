// Query by ids: one GET of a file resource per id, all in one batch window, the answers gathered
// in the order of the ids; the root of a shared store is read again from the shared-stores
// collection.
#include <set>
#include <utility>

#include "client/base/logging.h"
#include "client/common/item_query_support.h"
#include "client/common/item_util.h"
#include "client/plenko_api/plenko_util_no_combra/field_selectors.h"
#include "client/plenko_api/plenko_util_no_combra/capabilities.h"
#include "client/plenko_api/plenko_util_no_combra/http_request.h"
#include "client/plenko_api/plenko_util_no_combra/item_entry_points.h"
#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "client/plenko_api/plenko_util_no_combra/shared_store.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"

namespace ombrel {
namespace {

// Site codes of this file's checks.
constexpr uint32_t kIdsGivenCheck = 0xa1823a7c;
constexpr uint32_t kSharedRootIdCheck = 0xc7950173;
constexpr uint32_t kSharedRootTitleCheck = 0x21cfe99e;

// The request descriptor's parameters as one run to append; empty without a descriptor.
std::string DescriptorRun(const plenko::ds::FindByIdsRequest& request) {
  if (!request.has_request_descriptor()) return "";
  no_combra::PlenkoV2UrlBuilder run("");
  run.AddRequestDescriptor(request.request_descriptor());
  return run.url();
}

// Fails the collated response with `message`, unless an earlier failure was recorded.
void RecordUnreadable(plenko::ds::ItemQueryResponse* response, const char* message) {
  if (response->has_status() && response->status() != plenko::ds::SUCCESS) return;
  response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  response->set_error_message(message);
}

}  // namespace

void PlenkoV2CloudStoreNoCombraImpl::QueryByIds(const plenko::ds::FindByIdsRequest& request,
                                                ItemQueryCallback callback) {
  auto collator = std::make_shared<ItemCollator>(
      [callback = std::move(callback)](std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
        if (!response->has_status()) response->set_status(plenko::ds::INTERRUPTED);
        // One failed answer fails the whole look-up: partial results would read as deletions.
        if (response->status() != plenko::ds::SUCCESS) response->clear_item();
        callback(std::move(response));
      });
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, request.id_size() > 0, kIdsGivenCheck);
  std::vector<std::string> ids;
  for (const std::string& id : request.id()) {
    if (!IsLocalId(id)) ids.push_back(id);
  }
  if (ids.empty()) {
    collator->response()->set_status(plenko::ds::SUCCESS);
    return;
  }
  std::set<plenko::ds::Field> fields = default_fields_;
  for (int field : request.field()) fields.insert(static_cast<plenko::ds::Field>(field));
  const std::string selector =
      no_combra::FieldsToString(fields, false, options_.use_shared_plenkos_api());
  const std::string descriptor_run = DescriptorRun(request);
  BeginBatch(0);
  for (const std::string& id : ids) {
    const int slot = collator->response()->item_size();
    collator->response()->add_item();
    FetchItemById(request, id, slot, selector, descriptor_run, collator);
  }
  FlushBatch();
}

void PlenkoV2CloudStoreNoCombraImpl::FetchItemById(const plenko::ds::FindByIdsRequest& request,
                                                   const std::string& id, int slot,
                                                   const std::string& fields,
                                                   const std::string& descriptor_run,
                                                   const std::shared_ptr<ItemCollator>& collator) {
  if (!no_combra::IsSendableId(id)) {
    plenko::ds::ExtendedStatus refused;
    refused.set_status(plenko::ds::INVALID_ARGUMENT);
    refused.set_message("Item id refused: " + id);
    no_combra::ApplyExtendedStatus(refused, collator->response());
    return;
  }
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPath("files").AppendPathSegment(id);
  url.AddParam("fields", fields).AddParam("reportPermissionErrors", "true");
  url.AddParam(options_.use_shared_plenkos_api() ? "supportsAllPlenkos" : "supportsTeamPlenkos",
               "true");
  if (options_.has_include_permissions_for_view()) {
    url.AddParam("includePermissionsForView", options_.include_permissions_for_view());
  }
  url.AddParam("allProperties", options_.set_all_properties() ? "true" : "false");
  url.AddFeatureLabel(options_);
  if (!descriptor_run.empty()) url.AddQueryComponent(descriptor_run);
  auto http_request = std::make_unique<no_combra::HttpRequest>(url.url(), kGet);
  http_request->set_trace(StartFieldEvent(TIRSA_FILES_GET));
  if (!options_.disable_sending_resource_keys()) {
    for (const plenko_storage::AuthorizedItemId& linked : request.authorized_item_id()) {
      if (linked.id() != id || !linked.has_resource_key()) continue;
      const std::string entry = no_combra::ResourceKeyEntry(id, linked.resource_key());
      if (entry.empty()) continue;
      http_request->SetHeader(no_combra::kResourceKeysHeader, entry);
      break;
    }
  }
  ProcessRequest(std::move(http_request),
                 [self = shared_from_this(), id, slot, descriptor_run, collator](
                     const plenko::ds::ExtendedStatus& status, json::Parser* parser) {
                   self->OnItemById(id, slot, descriptor_run, collator, status, parser);
                 });
}

void PlenkoV2CloudStoreNoCombraImpl::OnItemById(const std::string& id, int slot,
                                                const std::string& descriptor_run,
                                                const std::shared_ptr<ItemCollator>& collator,
                                                const plenko::ds::ExtendedStatus& status,
                                                json::Parser* parser) {
  plenko::ds::ItemQueryResponse* response = collator->response();
  no_combra::ApplyExtendedStatus(status, response);
  plenko::ds::Item* item = response->mutable_item(slot);
  // A body that is no object would otherwise read as an item without fields.
  if (status.status() == plenko::ds::SUCCESS &&
      (!parser->IsObject() ||
       !no_combra::ParseFileAndAdjust(parser, item, options_.use_shared_plenkos_api()))) {
    RecordUnreadable(response, "Couldn't parse file response.");
  }
  // A shared store's root (and a slot a failed answer left empty) is asked of the shared stores.
  if (item->id() != item->team_plenko_id()) return;
  item->Clear();
  FetchSharedStoreRoot(id, slot, descriptor_run, collator);
}

void PlenkoV2CloudStoreNoCombraImpl::FetchSharedStoreRoot(
    const std::string& id, int slot, const std::string& descriptor_run,
    const std::shared_ptr<ItemCollator>& collator) {
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPath("plenkos").AppendPathSegment(id);
  url.AddParam("fields", no_combra::FieldsToString(GetDefaultFields(options_), false,
                                                   options_.use_shared_plenkos_api()));
  url.AddFeatureLabel(options_);
  if (!descriptor_run.empty()) url.AddQueryComponent(descriptor_run);
  auto http_request = std::make_unique<no_combra::HttpRequest>(url.url(), kGet);
  http_request->set_trace(StartFieldEvent(TIRSA_TEAM_PLENKO_GET));
  ProcessRequest(std::move(http_request),
                 [self = shared_from_this(), slot, collator](
                     const plenko::ds::ExtendedStatus& status, json::Parser* parser) {
                   plenko::ds::ItemQueryResponse* response = collator->response();
                   no_combra::ApplyExtendedStatus(status, response);
                   if (status.status() != plenko::ds::SUCCESS) return;
                   plenko::ds::Item* item = response->mutable_item(slot);
                   no_combra::ParseSharedStore(parser, item);
                   no_combra::AdjustShareCapabilities(item,
                                                      self->options_.use_shared_plenkos_api());
                   OMBREL_CHECK_WITH_CODE(self->metrics_delegate_, item->has_id(),
                                          kSharedRootIdCheck);
                   OMBREL_CHECK_WITH_CODE(self->metrics_delegate_, !item->title().empty(),
                                          kSharedRootTitleCheck);
                   if (parser->failed()) {
                     RecordUnreadable(response, "Couldn't parse shared plenko response.");
                   }
                 });
}

}  // namespace ombrel

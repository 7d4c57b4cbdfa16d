// Item creation, and the reading of mutation answers that every mutation of the direct-JSON store
// shares. Files are created under an id chosen beforehand, so a creation sent twice meets its own
// earlier success (409), which a look-up of the id resolves; shared stores under a request id
// made from the item's stable id and a retry counter.
#include <set>
#include <utility>

#include "absl/strings/str_cat.h"
#include "client/base/logging.h"
#include "client/common/item_query_support.h"
#include "client/common/item_util.h"
#include "client/plenko_api/plenko_util_no_combra/capabilities.h"
#include "client/plenko_api/plenko_util_no_combra/field_selectors.h"
#include "client/plenko_api/plenko_util_no_combra/item_entry_points.h"
#include "client/plenko_api/plenko_util_no_combra/json_body.h"
#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "client/plenko_api/plenko_util_no_combra/request_helpers.h"
#include "client/plenko_api/plenko_util_no_combra/shared_store.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/mutation_bodies.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"

namespace ombrel {
namespace {

constexpr uint32_t kCreateRefusedCheck = 0x5A1C0301;
constexpr uint32_t kStableIdCheck = 0x5A1C0302;
constexpr uint32_t kCreatedStoreIdCheck = 0x5A1C0303;
constexpr uint32_t kCreatedStoreTitleCheck = 0x5A1C0304;
constexpr uint32_t kFoundMimeTypeCheck = 0x5A1C0305;
constexpr uint32_t kMutatedTitleCheck = 0x5A1C0306;

// Answers a creation that cannot be sent, without an exchange.
void RefuseCreate(const char* reason, MetricsDelegate* metrics_delegate,
                  const CloudDataSource::MutateCallback& callback) {
  OMBREL_LOG(ERROR) << reason;
  ReportFailedCheck(metrics_delegate, kCreateRefusedCheck, "false", OMBREL_FROM_HERE);
  plenko::ds::MutateItemResponse response;
  response.set_status(plenko::ds::PLENKO_CLOUD_STORE_CREATE_ERROR);
  callback(response);
}

std::set<std::string> ParentSet(const google::protobuf::RepeatedPtrField<std::string>& parents) {
  return std::set<std::string>(parents.begin(), parents.end());
}

bool IsFolder(const std::string& mime_type) { return mime_type == kFolderMimeType; }

}  // namespace

void PlenkoV2CloudStoreNoCombraImpl::Create(const MutateItemRequest& request,
                                            MutateCallback callback) {
  if (request.is_team_plenko()) {
    CreatePlenko(request, std::move(callback));
  } else {
    CreateFile(request, std::move(callback));
  }
}

void PlenkoV2CloudStoreNoCombraImpl::CreateFile(const MutateItemRequest& request,
                                                MutateCallback callback) {
  if (request.existing_item_id().empty()) {
    return RefuseCreate("Missing existing item ID on create request", metrics_delegate_, callback);
  }
  if (IsLocalId(request.existing_item_id())) {
    return RefuseCreate("Existing item ID is a local ID", metrics_delegate_, callback);
  }
  if (request.title().empty()) {
    return RefuseCreate("Missing title on create request", metrics_delegate_, callback);
  }
  if (request.parent_size() == 0) {
    OMBREL_LOG(ERROR) << "Uploading item to cloud without any parents: "
                      << no_combra::RequestTextForLog(request);
  }
  ProcessRequest(MakeFileCreationRequest(request, ""),
                 [self = shared_from_this(), request, callback = std::move(callback)](
                     const plenko::ds::ExtendedStatus& status, json::Parser* parser) {
                   if (status.http_code() == 409) {
                     self->HandleFileCreationConflict(request, callback);
                   } else {
                     self->HandleMutateItemResponse(status, parser, callback, false);
                   }
                 });
}

std::unique_ptr<no_combra::HttpRequest> PlenkoV2CloudStoreNoCombraImpl::MakeFileCreationRequest(
    const MutateItemRequest& request, const std::string& upload_type) {
  const bool shared = options_.use_shared_plenkos_api();
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(upload_type.empty() ? base_url_ : upload_url_);
  url.AppendPath("files");
  if (!upload_type.empty()) url.AddParam("uploadType", upload_type);
  no_combra::AddEnforceSingleParent(url, api_options_);
  url.AddParam(shared ? "supportsAllPlenkos" : "supportsTeamPlenkos", "true");
  url.AddParam("fields", no_combra::FieldsToString(default_fields_, false, shared));
  if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
  url.AddFeatureLabel(options_);
  std::unique_ptr<no_combra::HttpRequest> http_request = no_combra::MakeJsonRequest(
      url.url(), kPost,
      json::WriteCompact(no_combra::MakeFileFromMutateRequest(request, request.existing_item_id(),
                                                              true, metrics_delegate_)),
      StartFieldEvent(TIRSA_FILES_INSERT));
  AddResourceKeys(request, http_request.get());
  return http_request;
}

void PlenkoV2CloudStoreNoCombraImpl::AddResourceKeys(const MutateItemRequest& request,
                                                     no_combra::HttpRequest* http_request) const {
  if (options_.disable_sending_resource_keys()) return;
  const std::string value = no_combra::GenerateResourceKeyHeaderValue(request);
  if (!value.empty()) http_request->SetHeader(no_combra::kResourceKeysHeader, value);
}

void PlenkoV2CloudStoreNoCombraImpl::CreatePlenko(const MutateItemRequest& request,
                                                  MutateCallback callback) {
  if (request.title().empty()) {
    return RefuseCreate("Missing title on shared plenko create request", metrics_delegate_,
                        callback);
  }
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, request.has_stable_id(), kStableIdCheck);
  const int64_t stable_id = request.stable_id();
  // The separator keeps stable id 4 with retry 20 apart from stable id 42 with retry 0.
  const std::string request_id =
      absl::StrCat(stable_id, "-", shared_store_request_counters_[stable_id]);
  const bool shared = options_.use_shared_plenkos_api();
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPath(shared ? "plenkos" : "teamPlenkos").AppendPathSegment(request_id);
  url.AddParam("fields", no_combra::FieldsToString(GetDefaultFields(options_), false, shared));
  url.AddParam(shared ? "supportsAllPlenkos" : "supportsTeamPlenkos", "true");
  if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
  url.AddFeatureLabel(options_);
  ProcessRequest(
      no_combra::MakeJsonRequest(url.url(), kPost,
                                 json::WriteCompact(no_combra::MakeTeamPlenkoFromMutateRequest(request)),
                                 StartFieldEvent(TIRSA_FILES_INSERT)),
      [self = shared_from_this(), stable_id, callback = std::move(callback)](
          const plenko::ds::ExtendedStatus& status, json::Parser* parser) {
        self->OnSharedStoreCreated(stable_id, status, parser, callback);
      });
}

void PlenkoV2CloudStoreNoCombraImpl::OnSharedStoreCreated(int64_t stable_id,
                                                          const plenko::ds::ExtendedStatus& status,
                                                          json::Parser* parser,
                                                          const MutateCallback& callback) {
  plenko::ds::MutateItemResponse response;
  *response.mutable_extended_status() = status;
  no_combra::ApplyExtendedStatus(status, &response);
  if (status.http_code() == 409) {
    // The sync library's retry then sends the next request id.
    ++shared_store_request_counters_[stable_id];
    response.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  } else if (response.status() == plenko::ds::SUCCESS) {
    plenko::ds::Item* item = response.mutable_item();
    if (!parser->IsObject() || !no_combra::ParseSharedStore(parser, item)) {
      response.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
      response.set_error_message(parser->failed() ? parser->error() : "Answer is no object");
    }
    no_combra::AdjustShareCapabilities(item, options_.use_shared_plenkos_api());
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, response.item().has_id(), kCreatedStoreIdCheck);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, !response.item().title().empty(),
                           kCreatedStoreTitleCheck);
    response.set_item_id(item->id());
  }
  callback(response);
}

void PlenkoV2CloudStoreNoCombraImpl::HandleFileCreationConflict(const MutateItemRequest& request,
                                                                const MutateCallback& callback) {
  plenko::ds::FindByIdsRequest find;
  find.add_id(request.existing_item_id());
  plenko::ds::DataserviceRequestDescriptor* descriptor = find.mutable_request_descriptor();
  descriptor->set_reason(apps::plenko::common::data::RequestDescriptor::CREATE_FILE);
  descriptor->set_sync_type(apps::plenko::common::data::RequestDescriptor::ASYNCHRONOUS);
  descriptor->set_error_recovery(true);
  QueryByIds(find, [self = shared_from_this(), request, callback](
                       std::unique_ptr<plenko::ds::ItemQueryResponse> found) {
    self->OnCreateConflictLookup(request, *found, callback);
  });
}

void PlenkoV2CloudStoreNoCombraImpl::OnCreateConflictLookup(
    const MutateItemRequest& request, const plenko::ds::ItemQueryResponse& found,
    const MutateCallback& callback) {
  plenko::ds::MutateItemResponse response;
  if (found.status() != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to query item " << request.existing_item_id()
                      << " with status Status::" << plenko::ds::Status_Name(found.status());
    metrics_delegate_->RecordCloudQueryFailedAfterCreateConflict(found.status());
    response.set_status(found.status());
    callback(response);
    return;
  }
  if (found.item_size() != 1) {
    OMBREL_LOG(ERROR) << "Expected 1 item, got " << found.item_size();
    response.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    callback(response);
    return;
  }
  const plenko::ds::Item& item = found.item(0);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !item.mime_type().empty(), kFoundMimeTypeCheck);
  plenko::ds::Status verdict = plenko::ds::SUCCESS;
  if (!request.mime_type().empty() && !item.mime_type().empty() &&
      IsFolder(request.mime_type()) != IsFolder(item.mime_type())) {
    OMBREL_LOG(ERROR) << "Unexpected mime-type after 409, request="
                      << no_combra::RequestTextForLog(request)
                      << ", item=" << no_combra::ItemTextForLog(item);
    metrics_delegate_->RecordFolderMimeTypeMismatchAfter409Upload();
    verdict = plenko::ds::DETECTED_ITEM_ID_REUSE;
  }
  if (ParentSet(request.parent()) != ParentSet(item.parent())) {
    OMBREL_LOG(ERROR) << "Unexpected parent after 409, request="
                      << no_combra::RequestTextForLog(request)
                      << ", item=" << no_combra::ItemTextForLog(item);
    metrics_delegate_->RecordParentIdMismatchAfter409Upload();
  }
  response.set_status(verdict);
  response.set_item_id(item.id());
  if (verdict == plenko::ds::SUCCESS) *response.mutable_item() = item;
  callback(response);
}

void PlenkoV2CloudStoreNoCombraImpl::HandleMutateItemResponse(
    const plenko::ds::ExtendedStatus& status, json::Parser* parser, const MutateCallback& callback,
    bool shared_store) {
  plenko::ds::MutateItemResponse response;
  *response.mutable_extended_status() = status;
  no_combra::ApplyExtendedStatus(status, &response);
  if (status.status() == plenko::ds::SUCCESS && !parser->IsObject()) {
    // Without the item the engine could not tell the change apart from one that never happened.
    OMBREL_LOG(ERROR) << "Error parsing response";
    response.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    response.set_error_message(parser->failed() ? parser->error() : "Answer is no object");
  } else if (status.status() == plenko::ds::SUCCESS) {
    plenko::ds::Item* item = response.mutable_item();
    const bool shared = options_.use_shared_plenkos_api();
    if (shared_store) {
      no_combra::ParseSharedStore(parser, item);
      no_combra::AdjustShareCapabilities(item, shared);
    } else {
      no_combra::ParseFileAndAdjust(parser, item, shared);
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, !response.item().title().empty(),
                             kMutatedTitleCheck);
    }
    // An answer without an id leaves it to the caller, who knows which item was meant.
    if (item->has_id()) response.set_item_id(item->id());
  }
  callback(response);
}

}  // namespace ombrel

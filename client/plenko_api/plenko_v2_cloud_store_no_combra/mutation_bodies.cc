// The shared bodies of the direct-JSON store's mutations.
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/mutation_bodies.h"

#include "absl/time/time.h"
#include "client/base/logging.h"
#include "client/plenko_api/log_redaction.h"
#include "client/common/item_util.h"
#include "client/plenko_api/plenko_util_no_combra/json_body.h"
#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"
#include "client/plenko_api/plenko_util_no_combra/request_helpers.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_url_builder.h"

namespace ombrel::no_combra {
namespace {

constexpr uint32_t kLocalParentCheck = 0x5A1C0201;
constexpr uint32_t kLocalShortcutCheck = 0x5A1C0202;

Json::Value TimeText(int64_t millis) {
  std::string text;
  FormatRfc3339Millis(&text, absl::FromUnixMillis(millis));
  return text;
}

Json::Value Labels(const MutateItemRequest& request) {
  return json::MakeObject({
      {"starred", request.has_starred() ? Json::Value(request.starred()) : Json::Value()},
      {"trashed", request.has_trashed() ? Json::Value(request.trashed()) : Json::Value()},
  });
}

Json::Value Parents(const MutateItemRequest& request, MetricsDelegate* metrics_delegate) {
  if (request.parent_size() == 0) return Json::Value();
  Json::Value parents(Json::arrayValue);
  for (const std::string& parent : request.parent()) {
    if (IsLocalId(parent)) {
      OMBREL_LOG(ERROR) << "Mutate request contains local parent ID";
      ReportFailedCheck(metrics_delegate, kLocalParentCheck, "false", OMBREL_FROM_HERE);
    }
    parents.append(json::MakeObject({{"id", parent}}));
  }
  return parents;
}

Json::Value FolderFeatures(const MutateItemRequest& request) {
  if (request.folder_features_size() == 0) return Json::Value();
  Json::Value features(Json::arrayValue);
  for (const std::string& feature : request.folder_features()) features.append(feature);
  return features;
}

Json::Value ShortcutDetails(const MutateItemRequest& request, MetricsDelegate* metrics_delegate) {
  if (!request.has_shortcut_target_id()) return Json::Value();
  if (IsLocalId(request.shortcut_target_id())) {
    OMBREL_LOG(ERROR) << "Mutate request contains local shortcut target ID";
    ReportFailedCheck(metrics_delegate, kLocalShortcutCheck, "false", OMBREL_FROM_HERE);
    return Json::Value();
  }
  return json::MakeObject({{"targetId", request.shortcut_target_id()}});
}

template <typename T>
Json::Value IfPresent(bool present, const T& value) {
  return present ? Json::Value(value) : Json::Value();
}

}  // namespace

Json::Value MakeFileFromMutateRequest(const MutateItemRequest& request, const std::string& id,
                                      bool editable, MetricsDelegate* metrics_delegate) {
  Json::Value file = json::MakeObject({
      {"id", id.empty() ? Json::Value() : Json::Value(id)},
      {"editable", editable ? Json::Value(true) : Json::Value()},
      {"title", request.title().empty() ? Json::Value() : Json::Value(request.title())},
      {"description", IfPresent(request.has_description(), request.description())},
      {"mimeType", IfPresent(request.has_mime_type(), request.mime_type())},
      {"createdDate",
       request.has_create_date_millis() ? TimeText(request.create_date_millis()) : Json::Value()},
      {"modifiedDate",
       request.has_modified_date_millis() ? TimeText(request.modified_date_millis()) : Json::Value()},
      {"lastViewedByMeDate", request.has_last_viewed_by_me_date_millis()
                                 ? TimeText(request.last_viewed_by_me_date_millis())
                                 : Json::Value()},
      {"folderColor",
       IfPresent(request.has_folder_color(), Json::Int64{request.folder_color()})},
      {"subscribed", IfPresent(request.has_subscribed(), request.subscribed())},
      {"folderColorRgb", IfPresent(request.has_folder_color_rgb(),
                                   CheckingIntToRgbString(request.folder_color_rgb()))},
      {"parents", Parents(request, metrics_delegate)},
      {"folderFeatures", FolderFeatures(request)},
      {"shortcutDetails", ShortcutDetails(request, metrics_delegate)},
  });
  if (file.isNull()) file = Json::Value(Json::objectValue);
  // Always a member: the service reads a missing "labels" differently from a null one.
  file["labels"] = Labels(request);
  return file;
}

Json::Value MakeTeamPlenkoFromMutateRequest(const MutateItemRequest& request) {
  return json::MakeObject({
      {"name", request.title()},
      {"themeId", IfPresent(request.has_theme_image_id(), request.theme_image_id())},
      {"restrictions",
       json::MakeObject({
           {"copyRequiresWriterPermission", IfPresent(request.has_copy_requires_writer_permission(),
                                                      request.copy_requires_writer_permission())},
           {"disallowPlenkoDesk",
            IfPresent(request.has_disallow_plenko_desk(), request.disallow_plenko_desk())},
           {"domainUsersOnly",
            IfPresent(request.has_domain_users_only(), request.domain_users_only())},
           {"plenkoMembersOnly",
            IfPresent(request.has_team_members_only(), request.team_members_only())},
       })},
  });
}

bool AnswerIfUnsendable(const std::string& id,
                        const std::function<void(const plenko::ds::MutateItemResponse&)>& callback) {
  if (IsSendableId(id)) return false;
  OMBREL_LOG(ERROR) << "Item id refused as a path segment: \"" << id << "\"";
  plenko::ds::MutateItemResponse response;
  response.set_status(plenko::ds::INVALID_ARGUMENT);
  response.set_error_message("Item id refused");
  response.set_item_id(id);
  callback(response);
  return true;
}

std::string RequestTextForLog(const MutateItemRequest& request) {
  MutateItemRequest masked = request;
  for (plenko_storage::AuthorizedItemId& linked : *masked.mutable_authorized_item_id()) {
    if (linked.has_resource_key()) linked.set_resource_key(std::string(kRedactedText));
  }
  return masked.DebugString();
}

std::string ItemTextForLog(const plenko::ds::Item& item) {
  plenko::ds::Item masked = item;
  // The shortcut target's own record may carry keys as well; the log does not need it.
  for (plenko::ds::Item* current = &masked; current != nullptr;) {
    if (current->has_resource_key()) current->set_resource_key(std::string(kRedactedText));
    if (!current->has_shortcut_details()) break;
    plenko::ds::ShortcutDetails* shortcut = current->mutable_shortcut_details();
    if (shortcut->has_target_resource_key()) {
      shortcut->set_target_resource_key(std::string(kRedactedText));
    }
    current = shortcut->has_target_item() ? shortcut->mutable_target_item() : nullptr;
  }
  return masked.DebugString();
}

UrlBuilder& AddEnforceSingleParent(UrlBuilder& url, const PlenkoApiOptions& options) {
  if (options.has_enforce_single_parent()) {
    url.AddParam("enforceSingleParent", options.enforce_single_parent() ? "true" : "false");
  }
  return url;
}

}  // namespace ombrel::no_combra

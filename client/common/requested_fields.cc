#include "client/common/requested_fields.h"

#include <cstring>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"

namespace ombrel {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using plenko::ds::Field;

const std::vector<Field>& AllFields() {
  static const std::vector<Field>* const fields = [] {
    auto* all = new std::vector<Field>();
    for (int value = 1; value <= 1005; ++value) {
      if (plenko::ds::Field_IsValid(value)) all->push_back(static_cast<Field>(value));
    }
    return all;
  }();
  return *fields;
}

// Clears the field `name` of `message` (to its default, unset). False when there is none.
bool ClearNamed(Message* message, const std::string& name) {
  const FieldDescriptor* field = message->GetDescriptor()->FindFieldByName(name);
  if (field == nullptr) return false;
  message->GetReflection()->ClearField(message, field);
  return true;
}

// The sub-message `name` of `message` when it is present (repeated: every element).
std::vector<Message*> Present(Message* message, const std::string& name) {
  std::vector<Message*> out;
  const FieldDescriptor* field = message->GetDescriptor()->FindFieldByName(name);
  if (field == nullptr || field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) return out;
  const auto* reflection = message->GetReflection();
  if (field->is_repeated()) {
    for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
      out.push_back(reflection->MutableRepeatedMessage(message, field, i));
    }
  } else if (reflection->HasField(*message, field)) {
    out.push_back(reflection->MutableMessage(message, field));
  }
  return out;
}

std::string Lower(const std::string& name) { return absl::AsciiStrToLower(name); }

bool In(const std::set<Field>& set, const std::string& name) {
  Field value;
  return plenko::ds::Field_Parse(name, &value) && set.count(value) != 0;
}

// The person fields, by their Field name, and the Permission fields of their sub-field values.
const char* PersonField(const std::string& name) {
  if (name == "OWNERS") return "owner";
  if (name == "LAST_MODIFYING_USER") return "last_modifying_user";
  if (name == "SHARING_USER") return "sharing_user";
  if (name == "CREATOR") return "creator";
  if (name == "TRASHING_USER") return "trashing_user";
  return nullptr;
}

const char* const kPersonSuffixes[][2] = {
    {"__ID", "id"},
    {"__DISPLAY_NAME", "name"},
    {"__PICTURE__URL", "photo_url"},
    {"__EMAIL_ADDRESS", "email"},
    {"__EMAIL_ADDRESS_FROM_ACCOUNT", "email_from_account"},
    {"__ORGANIZATION_DISPLAY_NAME", "organization_display_name"},
};

void ClearInEach(Message* item, const char* sub_message, const char* field) {
  for (Message* part : Present(item, sub_message)) ClearNamed(part, field);
}

bool ClearSpecial(const std::set<Field>& set, const std::string& name, plenko::ds::Item* item) {
  static const std::set<std::string>* const kNoEffect = new std::set<std::string>{
      "ID", "SHAREABLE", "PERMISSION_SUMMARY", "TEMPLATE_DATA", "SPELL_RESPONSE",
      "SUGGESTED_NLP_QUERIES", "CAPABILITIES", "PLENKO_PRIORITY"};
  if (kNoEffect->count(name) != 0) return true;
  if (name == "TITLE" || name == "NAME") {
    if (In(set, "TITLE") && In(set, "NAME")) item->clear_title();
    return true;
  }
  if (name == "CREATOR_APP") {
    item->clear_creator_app_id();
    item->clear_creator_app_value();
    return true;
  }
  static const std::pair<const char*, const char*> kPlainCapabilities[] = {
      {"COPYABLE", "can_copy"}, {"DOWNLOADABLE", "can_download"},
      {"EDITABLE", "can_edit"}, {"CAN_COMMENT", "can_comment"}};
  const bool capability_rule = In(set, "CAPABILITIES") && item->has_capabilities();
  for (const auto& [field_name, capability] : kPlainCapabilities) {
    if (name != field_name) continue;
    ClearNamed(item, Lower(name));
    if (capability_rule) ClearNamed(item->mutable_capabilities(), capability);
    return true;
  }
  if (absl::StartsWith(name, "CAN_")) {
    if (capability_rule) ClearNamed(item->mutable_capabilities(), Lower(name));
    return true;
  }
  if (const char* person = PersonField(name)) {
    bool all = true;
    for (const auto& suffix : kPersonSuffixes) all = all && In(set, name + suffix[0]);
    if (all) ClearNamed(item, person);
    return true;
  }
  for (const auto& suffix : kPersonSuffixes) {
    if (!absl::EndsWith(name, suffix[0])) continue;
    const std::string owner_name = name.substr(0, name.size() - std::strlen(suffix[0]));
    const char* person = PersonField(owner_name);
    if (person == nullptr) continue;
    if (In(set, owner_name)) ClearInEach(item, person, suffix[1]);
    return true;
  }
  struct SubField {
    const char* value;
    const char* message;
    const char* field;
  };
  static const SubField kSubFields[] = {
      {"IMAGE_DATE_MILLIS", "image", "date_millis"},
      {"IMAGE_WIDTH", "image", "width"},
      {"IMAGE_HEIGHT", "image", "height"},
      {"IMAGE_ROTATION", "image", "rotation"},
      {"VIDEO_WIDTH", "video", "width"},
      {"VIDEO_HEIGHT", "video", "height"},
      {"VIDEO_DURATION_MILLIS", "video", "duration_millis"},
      {"MEMBER_COUNT", "permission_summary", "member_count"},
      {"USER_ENTRY_COUNT", "permission_summary", "user_entry_count"},
      {"GROUP_ENTRY_COUNT", "permission_summary", "group_entry_count"},
      {"COLOR_RGB", "team_plenko_root_data", "theme_color"},
      {"BACKGROUND_IMAGE_LINK", "team_plenko_root_data", "theme_image_url"},
      {"TRUSTED", "team_plenko_root_data", "trusted"},
      {"TP_HIDDEN", "team_plenko_root_data", "hidden"},
      {"LINKED_CATEGORIES", "team_plenko_root_data", "linked_categories"},
      {"SHORTCUT_TARGET_ID", "shortcut_details", "target_id"},
      {"SHORTCUT_TARGET_MIME_TYPE", "shortcut_details", "target_mime_type"},
      {"SHORTCUT_TARGET_LOOKUP_STATUS", "shortcut_details", "target_lookup_status"},
      {"SHORTCUT_TARGET_FILE", "shortcut_details", "target_item"},
      {"SHORTCUT_TARGET_CAN_REQUEST_ACCESS_TO_TARGET", "shortcut_details",
       "can_request_access_to_target"},
      {"SHORTCUT_TARGET_RESOURCE_KEY", "shortcut_details", "target_resource_key"},
      {"CLIENT_ENCRYPTION_DETAILS__ENCRYPTION_STATE", "client_encryption_details",
       "encryption_state"},
      {"CLIENT_ENCRYPTION_DETAILS__DECRYPTION_METADATA", "client_encryption_details",
       "decryption_metadata"},
      {"LINK_SHARE_METADATA__SECURITY_UPDATE_ELIGIBLE", "link_share_metadata",
       "security_update_eligible"},
      {"LINK_SHARE_METADATA__SECURITY_UPDATE_ENABLED", "link_share_metadata",
       "security_update_enabled"},
      {"CONTENT_RESTRICTION_READ_ONLY", "content_restrictions", "read_only"},
      {"CONTENT_RESTRICTION_REASON", "content_restrictions", "reason"},
  };
  for (const SubField& sub : kSubFields) {
    if (name != sub.value) continue;
    ClearInEach(item, sub.message, sub.field);
    return true;
  }
  if (name == "PERMISSION_SUMMARY_VISIBILITY_TYPE" ||
      name == "PERMISSION_SUMMARY_VISIBILITY_WITH_LINK") {
    if (!In(set, "PERMISSION_SUMMARY") || !item->has_permission_summary()) return true;
    for (Message* visibility : Present(item->mutable_permission_summary(), "visibility")) {
      ClearNamed(visibility,
                 name == "PERMISSION_SUMMARY_VISIBILITY_TYPE" ? "type" : "unlisted");
    }
    return true;
  }
  return false;
}

const char* RenamedItemField(const std::string& name) {
  if (name == "PARENTS") return "parent";
  if (name == "VISIBILITIES") return "visibility";
  if (name == "ACTION_ITEMS") return "action_item";
  if (name == "OFFLINE") return "offline_data";
  if (name == "WORKSPACE_IDS") return "workspace_id";
  return nullptr;
}

}  // namespace

void ComputeUnrequestedFields(const plenko::ds::ItemQueryRequest& request,
                              std::set<Field>* unrequested) {
  std::set<int> requested(request.field().begin(), request.field().end());
  for (Field field : AllFields()) {
    if (requested.count(field) == 0) unrequested->insert(field);
  }
}

void ClearUnrequestedFields(const std::set<Field>& unrequested, plenko::ds::Item* item) {
  for (Field value : unrequested) {
    const std::string& name = plenko::ds::Field_Name(value);
    if (ClearSpecial(unrequested, name, item)) continue;
    const char* renamed = RenamedItemField(name);
    ClearNamed(item, renamed != nullptr ? renamed : Lower(name));
  }
}

}  // namespace ombrel

// Account, app list and category metadata conversions.
#include "client/plenko_api/plenko_util_account.h"

#include <algorithm>
#include <utility>

#include "apiclient/util/date_time.h"
#include "client/base/logging.h"

// The service still reports the account's quota in the schema's deprecated byte counters.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ombrel {
namespace {

constexpr size_t kLoggedEdgeBytes = 40;

using zarnok_plenko_api::CategoryAttributeValue;
using zarnok_plenko_api::UserScopedAttributeValue;

// Appends every string element of `array` through `add`.
template <typename Add>
void AppendStrings(const zarnokapis_client::JsonCppArray<std::string>& array, Add add) {
  for (const std::string& element : array) add(element);
}

// Fills an export or import format from its JSON form.
template <typename Format, typename Json>
void ConvertFormat(const Json& json, Format* format) {
  if (json.has_source()) format->set_source(json.get_source());
  if (json.has_targets()) {
    AppendStrings(json.get_targets(), [format](const std::string& t) { format->add_target(t); });
  }
}

void ConvertQuota(const zarnok_plenko_api::About& about, plenko::ds::UserMetadata* metadata) {
  if (about.has_quota_bytes_total()) {
    metadata->mutable_quota()->set_quota_bytes_total(about.get_quota_bytes_total());
  }
  if (about.has_quota_bytes_used()) {
    metadata->mutable_quota()->set_quota_bytes_used(about.get_quota_bytes_used());
  }
  if (about.has_quota_bytes_used_aggregate()) {
    metadata->mutable_quota()->set_quota_bytes_used_aggregate(
        about.get_quota_bytes_used_aggregate());
  }
  if (about.has_quota_type()) {
    metadata->mutable_quota()->set_quota_type(about.get_quota_type() == "UNLIMITED"
                                                  ? plenko::ds::UserMetadata::UNLIMITED
                                                  : plenko::ds::UserMetadata::LIMITED);
  }
}

void ConvertAdditionalRoleInfo(const zarnok_plenko_api::About::AboutAdditionalRoleInfo& json,
                               plenko::ds::UserMetadata::AdditionalRoleInfo* info) {
  if (json.has_type()) info->set_type(json.get_type());
  for (const auto& role_set : json.get_role_sets()) {
    auto* set = info->add_additional_role_info_set();
    if (role_set.has_primary_role()) set->set_primary_role(role_set.get_primary_role());
    AppendStrings(role_set.get_additional_roles(),
                  [set](const std::string& role) { set->add_additional_role(role); });
  }
}

// Sets the bounded text `value` through `set` when it passes `HasValidSize`.
template <typename Set>
void SetBounded(const std::string& value, const char* field_name, Set set) {
  if (HasValidSize(value, field_name)) set(value);
}

// The value members that plain and user-scoped attribute values share, by value type. Answers
// false when the type has no member of that kind here.
template <typename Json, typename Proto>
bool ConvertSharedAttributeMembers(const Json& json, const std::string& text, Proto* proto) {
  switch (proto->value_type()) {
    case plenko::ds::AttributeValue::BOOLEAN:
      proto->set_boolean_value(json.get_boolean());
      return true;
    case plenko::ds::AttributeValue::TEXT:
      proto->set_text_value(text);
      return true;
    case plenko::ds::AttributeValue::TEXT_LIST:
      AppendStrings(json.get_text_list(), [proto](const std::string& t) { proto->add_text_values(t); });
      return true;
    case plenko::ds::AttributeValue::SELECTION:
      proto->set_selection_value(json.get_selection());
      return true;
    case plenko::ds::AttributeValue::SELECTION_LIST:
      AppendStrings(json.get_selection_list(),
                    [proto](const std::string& s) { proto->add_selection_values(s); });
      return true;
    case plenko::ds::AttributeValue::INTEGER:
      proto->set_integer_value(json.get_integer());
      return true;
    case plenko::ds::AttributeValue::INTEGER_LIST:
      for (long long value : json.get_integer_list()) proto->add_integer_values(value);
      return true;
    default:
      return false;
  }
}

template <typename Json, typename Proto>
void ConvertValueType(const Json& json, Proto* proto) {
  if (json.has_value_type()) {
    proto->set_value_type(PlenkoValueTypeToProtoValueType(json.get_value_type()));
  }
}

void PlenkoUserScopedAttributeValueToProtoUserScopedAttributeValue(
    const UserScopedAttributeValue& json, plenko::ds::UserScopedAttributeValue* proto) {
  if (json.has_user()) ConvertUserToPermission(json.get_user(), proto->mutable_user());
  ConvertValueType(json, proto);
  if (!ConvertSharedAttributeMembers(json, json.get_text(), proto)) {
    OMBREL_LOG(ERROR) << "No value found for user scoped attribute value.";
  }
}

// The value members that only plain attribute values have; false when the type has none.
bool ConvertPlainAttributeMembers(const CategoryAttributeValue& json,
                                  plenko::ds::AttributeValue* proto) {
  switch (proto->value_type()) {
    case plenko::ds::AttributeValue::LONG_TEXT:
      proto->set_long_text_value(json.get_long_text());
      return true;
    case plenko::ds::AttributeValue::USER_SCOPED:
      for (const auto& [name, scoped] : json.get_user_scoped()) {
        PlenkoUserScopedAttributeValueToProtoUserScopedAttributeValue(
            scoped, proto->add_user_scoped_values());
      }
      return true;
    case plenko::ds::AttributeValue::USER:
      ConvertUserToPermission(json.get_user(), proto->mutable_user_value());
      return true;
    case plenko::ds::AttributeValue::USER_LIST:
      for (const auto& user : json.get_user_list()) {
        ConvertUserToPermission(user, proto->add_user_values());
      }
      return true;
    case plenko::ds::AttributeValue::DATE:
      proto->set_date_string_value(zarnokapis_client::Date(json.get_date_string()).ToString());
      return true;
    default:
      return false;
  }
}

void ConvertAttributeValue(const CategoryAttributeValue& json, plenko::ds::AttributeValue* proto) {
  if (json.has_id()) proto->set_id(json.get_id());
  ConvertValueType(json, proto);
  if (ConvertSharedAttributeMembers(json, json.get_short_text(), proto)) return;
  if (ConvertPlainAttributeMembers(json, proto)) return;
  OMBREL_LOG(ERROR) << "No value found for category attribute value.";
}

void ConvertApp(const zarnok_plenko_api::App& json, plenko::ds::App* app) {
  if (json.has_id()) app->set_id(json.get_id());
  if (json.has_name()) app->set_name(json.get_name());
  if (json.has_hidden()) app->set_hidden(json.get_hidden());
  if (json.has_supports_create()) app->set_supports_create(json.get_supports_create());
  AppendStrings(json.get_primary_mime_types(),
                [app](const std::string& v) { app->add_primary_mime_type(v); });
  AppendStrings(json.get_secondary_mime_types(),
                [app](const std::string& v) { app->add_secondary_mime_type(v); });
  AppendStrings(json.get_primary_file_extensions(),
                [app](const std::string& v) { app->add_primary_file_extension(v); });
  AppendStrings(json.get_secondary_file_extensions(),
                [app](const std::string& v) { app->add_secondary_file_extension(v); });
}

}  // namespace

bool HasValidSize(const char* text, size_t length, const char* field_name) {
  if (length <= kMaxTextFieldBytes) return true;
  const std::string_view value(text, length);
  OMBREL_LOG(ERROR) << "'" << field_name << "' value ignored: length > " << kMaxTextFieldBytes
                    << ": '" << value.substr(0, kLoggedEdgeBytes) << " ... "
                    << value.substr(length - kLoggedEdgeBytes) << "'";
  return false;
}

std::string CutToMaxTextField(std::string text) {
  text.resize(Utf8PrefixLength(text, kMaxTextFieldBytes));
  return text;
}

void ConvertAboutToUserMetadata(const zarnok_plenko_api::About& about,
                                plenko::ds::UserMetadata* metadata) {
  if (about.has_root_folder_id()) metadata->set_root_folder_id(about.get_root_folder_id());
  ConvertQuota(about, metadata);
  for (const auto& format : about.get_export_formats()) {
    ConvertFormat(format, metadata->add_export_format());
  }
  for (const auto& format : about.get_import_formats()) {
    ConvertFormat(format, metadata->add_import_format());
  }
  for (const auto& size : about.get_max_upload_sizes()) {
    auto* max_upload_size = metadata->add_max_upload_size();
    if (size.has_type()) max_upload_size->set_type(size.get_type());
    if (size.has_size()) max_upload_size->set_size(size.get_size());
  }
  for (const auto& info : about.get_additional_role_info()) {
    ConvertAdditionalRoleInfo(info, metadata->add_additional_role_info());
  }
}

void ConvertUserToPermission(const zarnok_plenko_api::User& user,
                             plenko::ds::Permission* permission) {
  permission->set_type(plenko::ds::Permission::USER);
  if (user.has_id()) permission->set_id(user.get_id());
  if (user.has_display_name()) permission->set_name(CutToMaxTextField(user.get_display_name()));
  if (user.has_picture() && user.get_picture().has_url()) {
    SetBounded(user.get_picture().get_url(), "user.picture.url",
               [permission](const std::string& v) { permission->set_photo_url(v); });
  }
  if (user.has_email_address()) {
    SetBounded(user.get_email_address(), "user.emailAddress",
               [permission](const std::string& v) { permission->set_email(v); });
  }
  if (user.has_email_address_from_account()) {
    SetBounded(user.get_email_address_from_account(), "user.emailAddressFromAccount",
               [permission](const std::string& v) { permission->set_email_from_account(v); });
  }
  if (user.has_domain()) {
    SetBounded(user.get_domain(), "user.domain",
               [permission](const std::string& v) { permission->set_domain(v); });
  }
  if (user.has_customer_id()) {
    SetBounded(user.get_customer_id(), "user.customerId",
               [permission](const std::string& v) { permission->set_customer_id(v); });
  }
  if (user.has_organization_display_name()) {
    SetBounded(user.get_organization_display_name(), "user.organizationDisplayName",
               [permission](const std::string& v) {
                 permission->set_organization_display_name(v);
               });
  }
}

void ConvertAppListToApps(const zarnok_plenko_api::AppList& app_list,
                          plenko::ds::AppSettingsResponse* response) {
  for (const auto& app : app_list.get_items()) ConvertApp(app, response->add_app());
}

void PlenkoCategoryMetadataListToProtoCategoryMetadataResponse(
    const zarnok_plenko_api::CategoryMetadataList& list,
    plenko::ds::CategoryMetadataResponse* response) {
  for (const auto& category : list.get_items()) {
    auto* metadata = response->add_category_metadata();
    if (category.has_category_name()) metadata->set_name(category.get_category_name());
    // jsoncpp keeps an object's members in ascending byte order of their names.
    for (const auto& [name, value] : category.get_attribute_values()) {
      ConvertAttributeValue(value, metadata->add_attribute_value());
    }
  }
}

plenko::ds::AttributeValue::ValueType PlenkoValueTypeToProtoValueType(std::string_view text) {
  static constexpr std::pair<std::string_view, plenko::ds::AttributeValue::ValueType> kTypes[] = {
      {"boolean", plenko::ds::AttributeValue::BOOLEAN},
      {"text", plenko::ds::AttributeValue::TEXT},
      {"textList", plenko::ds::AttributeValue::TEXT_LIST},
      {"longText", plenko::ds::AttributeValue::LONG_TEXT},
      {"selection", plenko::ds::AttributeValue::SELECTION},
      {"selectionList", plenko::ds::AttributeValue::SELECTION_LIST},
      {"integer", plenko::ds::AttributeValue::INTEGER},
      {"integerList", plenko::ds::AttributeValue::INTEGER_LIST},
      {"userScoped", plenko::ds::AttributeValue::USER_SCOPED},
      {"user", plenko::ds::AttributeValue::USER},
      {"userList", plenko::ds::AttributeValue::USER_LIST},
      {"dateString", plenko::ds::AttributeValue::DATE},
  };
  for (const auto& [word, type] : kTypes) {
    if (text == word) return type;
  }
  OMBREL_LOG(ERROR) << "Unknown category attribute value type: " << text;
  return plenko::ds::AttributeValue::UNKNOWN_VALUE_TYPE;
}

plenko::ds::SpaceSpec::Space SpaceFromApiName(std::string_view name) {
  if (name == "plenko") return plenko::ds::SpaceSpec::PLENKO;
  if (name == "appDataFolder") return plenko::ds::SpaceSpec::APP_DATA_FOLDER;
  if (name == "lumbra") return plenko::ds::SpaceSpec::ZARNOK_LUMBRA;
  if (name == "mobrixBackup") return plenko::ds::SpaceSpec::MOBRIX_BACKUP;
  return plenko::ds::SpaceSpec::UNKNOWN;
}

}  // namespace ombrel

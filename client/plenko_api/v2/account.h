// Account-level resources of the REST API: About (the account and its limits), the installed apps,
// user settings, and the enterprise category metadata of a file with its typed attribute values.
#ifndef CLIENT_PLENKO_API_V2_ACCOUNT_H_
#define CLIENT_PLENKO_API_V2_ACCOUNT_H_

#include <string>

#include "client/plenko_api/v2/json_accessors.h"
#include "client/plenko_api/v2/user.h"

namespace zarnok_plenko_api {

class About : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(About)

  class AboutAdditionalRoleInfo : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(AboutAdditionalRoleInfo)

    class AboutAdditionalRoleInfoRoleSets : public zarnokapis_client::JsonCppData {
      ZPA_JSON_CLASS(AboutAdditionalRoleInfoRoleSets)
      ZPA_JSON_STRING(primary_role, "primaryRole")
      ZPA_JSON_ARRAY(std::string, additional_roles, "additionalRoles")
    };

    ZPA_JSON_STRING(type, "type")
    ZPA_JSON_ARRAY(AboutAdditionalRoleInfoRoleSets, role_sets, "roleSets")
  };

  class AboutExportFormats : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(AboutExportFormats)
    ZPA_JSON_STRING(source, "source")
    ZPA_JSON_ARRAY(std::string, targets, "targets")
  };

  class AboutImportFormats : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(AboutImportFormats)
    ZPA_JSON_STRING(source, "source")
    ZPA_JSON_ARRAY(std::string, targets, "targets")
  };

  class AboutMaxUploadSizes : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(AboutMaxUploadSizes)
    ZPA_JSON_STRING(type, "type")
    ZPA_JSON_INT64(size, "size")
  };

  ZPA_JSON_ARRAY(AboutAdditionalRoleInfo, additional_role_info, "additionalRoleInfo")
  ZPA_JSON_ARRAY(AboutExportFormats, export_formats, "exportFormats")
  ZPA_JSON_ARRAY(AboutImportFormats, import_formats, "importFormats")
  ZPA_JSON_STRING(kind, "kind")
  ZPA_JSON_INT64(largest_change_id, "largestChangeId")
  ZPA_JSON_ARRAY(AboutMaxUploadSizes, max_upload_sizes, "maxUploadSizes")
  ZPA_JSON_STRING(name, "name")
  ZPA_JSON_INT64(quota_bytes_total, "quotaBytesTotal")
  ZPA_JSON_INT64(quota_bytes_used, "quotaBytesUsed")
  ZPA_JSON_INT64(quota_bytes_used_aggregate, "quotaBytesUsedAggregate")
  ZPA_JSON_STRING(quota_type, "quotaType")
  ZPA_JSON_STRING(root_folder_id, "rootFolderId")
  ZPA_JSON_OBJECT(User, user, "user")
};

// One installed app.
class App : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(App)
  ZPA_JSON_STRING(id, "id")
  ZPA_JSON_STRING(name, "name")
  ZPA_JSON_BOOL(hidden, "hidden")
  ZPA_JSON_BOOL(supports_create, "supportsCreate")
  ZPA_JSON_BOOL(supports_mobile_browser, "supportsMobileBrowser")
  ZPA_JSON_ARRAY(std::string, primary_mime_types, "primaryMimeTypes")
  ZPA_JSON_ARRAY(std::string, secondary_mime_types, "secondaryMimeTypes")
  ZPA_JSON_ARRAY(std::string, primary_file_extensions, "primaryFileExtensions")
  ZPA_JSON_ARRAY(std::string, secondary_file_extensions, "secondaryFileExtensions")
};

class AppList : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(AppList)
  ZPA_JSON_STRING(kind, "kind")
  ZPA_JSON_ARRAY(App, items, "items")
};

// One user setting (a preference in a namespace).
class Setting : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(Setting)
  ZPA_JSON_STRING(namespace_, "namespace")
  ZPA_JSON_STRING(key, "key")
  ZPA_JSON_STRING(value, "value")
};

class SettingList : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(SettingList)
  ZPA_JSON_STRING(kind, "kind")
  ZPA_JSON_ARRAY(Setting, items, "items")
};

// The members of a category attribute value that both its plain and user-scoped forms carry.
#define ZPA_JSON_ATTRIBUTE_VALUE_COMMON                                  \
  ZPA_JSON_STRING(value_type, "valueType")                               \
  ZPA_JSON_BOOL(boolean, "boolean")                                      \
  ZPA_JSON_ARRAY(std::string, text_list, "textList")                     \
  ZPA_JSON_STRING(selection, "selection")                                \
  ZPA_JSON_ARRAY(std::string, selection_list, "selectionList")           \
  ZPA_JSON_INT64(integer, "integer")                                     \
  ZPA_JSON_ARRAY(long long, integer_list, "integerList")

// A user-scoped value: one person's value of a category attribute.
class UserScopedAttributeValue : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(UserScopedAttributeValue)
  ZPA_JSON_ATTRIBUTE_VALUE_COMMON
  ZPA_JSON_OBJECT(User, user, "user")
  ZPA_JSON_STRING(text, "text")
};

// One attribute value of a category.
class CategoryAttributeValue : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(CategoryAttributeValue)
  ZPA_JSON_ATTRIBUTE_VALUE_COMMON
  ZPA_JSON_STRING(id, "id")
  ZPA_JSON_STRING(short_text, "shortText")
  ZPA_JSON_STRING(long_text, "longText")
  ZPA_JSON_STRING(date_string, "dateString")
  ZPA_JSON_OBJECT(User, user, "user")
  ZPA_JSON_ARRAY(User, user_list, "userList")
  ZPA_JSON_MAP(UserScopedAttributeValue, user_scoped, "userScoped")
};

// The metadata of one category applied to a file.
class CategoryMetadata : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(CategoryMetadata)
  ZPA_JSON_STRING(category_name, "categoryName")
  ZPA_JSON_MAP(CategoryAttributeValue, attribute_values, "attributeValues")
};

class CategoryMetadataList : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(CategoryMetadataList)
  ZPA_JSON_STRING(kind, "kind")
  ZPA_JSON_ARRAY(CategoryMetadata, items, "items")
};

}  // namespace zarnok_plenko_api

#endif  // CLIENT_PLENKO_API_V2_ACCOUNT_H_

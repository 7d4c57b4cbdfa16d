// Account, app list and category metadata conversions over JSON fixtures.
#include "client/plenko_api/plenko_util_account.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "client/base/log_capture_for_test.h"
#include "client/plenko_api/plenko_util_json_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

TEST(ConvertAboutToUserMetadataTest, MapsAccountAndQuota) {
  struct Case {
    const char* json;
    const char* metadata;
  } cases[] = {
      {R"({"rootFolderId": "root", "quotaBytesTotal": "100", "quotaBytesUsed": "-5",
           "quotaBytesUsedAggregate": null, "quotaType": "UNLIMITED"})",
       R"(root_folder_id: "root" quota { quota_bytes_total: 100 quota_bytes_used: -5
          quota_bytes_used_aggregate: 0 quota_type: UNLIMITED })"},
      {R"({"quotaBytesUsed": "12abc", "quotaType": "unlimited"})",
       "quota { quota_bytes_used: 0 quota_type: LIMITED }"},
      {R"({"quotaType": "POOLED"})", "quota { quota_type: LIMITED }"},
      {R"({"quotaType": null})", "quota { quota_type: LIMITED }"},
      {R"({"rootFolderId": null})", R"(root_folder_id: "")"},
      {R"({"exportFormats": [{"source": "a", "targets": ["b", "c"]}],
           "importFormats": [{"targets": ["d"]}],
           "maxUploadSizes": [{"type": "t", "size": "7"}],
           "additionalRoleInfo": [{"type": "x", "roleSets": [
               {"primaryRole": "reader", "additionalRoles": ["commenter"]}]}]})",
       R"(export_format { source: "a" target: "b" target: "c" }
          import_format { target: "d" }
          max_upload_size { type: "t" size: 7 }
          additional_role_info { type: "x" additional_role_info_set {
              primary_role: "reader" additional_role: "commenter" } })"},
      {R"({"exportFormats": {"not": "an array"}, "quotaBytesTotal": {"a": 1}})",
       "quota { quota_bytes_total: 0 }"},
  };
  for (const Case& c : cases) {
    plenko::ds::UserMetadata metadata;
    ConvertAboutToUserMetadata(*ParseJsonFixture<zarnok_plenko_api::About>(c.json), &metadata);
    ExpectMessage(metadata, c.metadata);
  }
}

TEST(ConvertUserToPermissionTest, CutsTheNameAndDropsOverlongBoundedTexts) {
  auto capture = LogCapture::Install();
  const std::string long_name(5000, 'n');
  const std::string email_4001 = std::string(4001 - 4, 'e') + "@x.y";
  const std::string domain_4000(4000, 'd');
  auto user = ParseJsonFixture<zarnok_plenko_api::User>(
      R"({"id": "u1", "displayName": ")" + long_name + R"(", "emailAddress": ")" + email_4001 +
      R"(", "domain": ")" + domain_4000 + R"(", "picture": {"url": "p"},
          "emailAddressFromAccount": "a@b", "customerId": null,
          "organizationDisplayName": "Org"})");
  plenko::ds::Permission permission;
  ConvertUserToPermission(*user, &permission);
  EXPECT_EQ(permission.type(), plenko::ds::Permission::USER);
  EXPECT_EQ(permission.id(), "u1");
  EXPECT_EQ(permission.name(), long_name.substr(0, 4000));
  EXPECT_FALSE(permission.has_email());
  EXPECT_EQ(permission.domain(), domain_4000);
  EXPECT_EQ(permission.photo_url(), "p");
  EXPECT_EQ(permission.email_from_account(), "a@b");
  EXPECT_TRUE(permission.has_customer_id());
  EXPECT_EQ(permission.organization_display_name(), "Org");
  EXPECT_EQ(capture->Count("'user.emailAddress' value ignored: length > 4000: '" +
                           email_4001.substr(0, 40) + " ... " + email_4001.substr(4001 - 40) +
                           "'"),
            1);
}

TEST(ConvertAppListToAppsTest, AppendsOneAppPerItem) {
  plenko::ds::AppSettingsResponse response;
  ConvertAppListToApps(*ParseJsonFixture<zarnok_plenko_api::AppList>(R"({"items": [
      {"id": "a1", "name": "Editor", "hidden": false, "supportsCreate": true,
       "primaryMimeTypes": ["text/plain"], "secondaryMimeTypes": ["text/html", 5],
       "primaryFileExtensions": ["txt"], "secondaryFileExtensions": ["htm"]},
      {"id": "a2"}]})"),
                       &response);
  plenko::ds::AppSettingsResponse expected_apps = response;
  expected_apps.clear_status();
  ExpectMessage(expected_apps, R"(
      app { id: "a1" name: "Editor" hidden: false supports_create: true
            primary_mime_type: "text/plain" secondary_mime_type: "text/html"
            secondary_mime_type: "" primary_file_extension: "txt"
            secondary_file_extension: "htm" }
      app { id: "a2" })");
}

TEST(CategoryMetadataConversionTest, ReadsTheMemberOfEachValueType) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto capture = LogCapture::Install();
  plenko::ds::CategoryMetadataResponse response;
  PlenkoCategoryMetadataListToProtoCategoryMetadataResponse(
      *ParseJsonFixture<zarnok_plenko_api::CategoryMetadataList>(R"({"items": [{
          "categoryName": "c",
          "attributeValues": {
            "b": {"id": "text", "valueType": "text", "shortText": "short", "text": "no"},
            "a": {"id": "ints", "valueType": "integerList", "integerList": ["1", "x", "3"]},
            "c": {"id": "none"},
            "d": {"id": "date", "valueType": "dateString", "dateString": "2021-3-4"},
            "e": {"id": "scoped", "valueType": "userScoped", "userScoped": {
                "z": {"user": {"id": "u2"}, "valueType": "text", "text": "mine"},
                "y": {"valueType": "longText", "longText": "lost"}}},
            "f": {"id": "users", "valueType": "userList", "userList": [{"id": "u3"}]},
            "g": {"id": "odd", "valueType": "Boolean", "boolean": true},
            "h": {"id": "flag", "valueType": "boolean", "boolean": true}}}]})"),
      &response);
  response.clear_status();
  ExpectMessage(response, R"(category_metadata { name: "c"
      attribute_value { id: "ints" value_type: INTEGER_LIST integer_values: [1, 0, 3] }
      attribute_value { id: "text" value_type: TEXT text_value: "short" }
      attribute_value { id: "none" }
      attribute_value { id: "date" value_type: DATE date_string_value: "2021-03-04" }
      attribute_value { id: "scoped" value_type: USER_SCOPED
          user_scoped_values { value_type: LONG_TEXT }
          user_scoped_values { user { type: USER id: "u2" } value_type: TEXT text_value: "mine" } }
      attribute_value { id: "users" value_type: USER_LIST user_values { type: USER id: "u3" } }
      attribute_value { id: "odd" value_type: UNKNOWN_VALUE_TYPE }
      attribute_value { id: "flag" value_type: BOOLEAN boolean_value: true } })");
  EXPECT_EQ(capture->Count("No value found for category attribute value."), 2);
  EXPECT_EQ(capture->Count("No value found for user scoped attribute value."), 1);
  EXPECT_EQ(capture->Count("Unknown category attribute value type: Boolean"), 1);
}

TEST(SpaceFromApiNameTest, KnowsTheFourSpacesExactly) {
  EXPECT_EQ(SpaceFromApiName("plenko"), plenko::ds::SpaceSpec::PLENKO);
  EXPECT_EQ(SpaceFromApiName("appDataFolder"), plenko::ds::SpaceSpec::APP_DATA_FOLDER);
  EXPECT_EQ(SpaceFromApiName("lumbra"), plenko::ds::SpaceSpec::ZARNOK_LUMBRA);
  EXPECT_EQ(SpaceFromApiName("mobrixBackup"), plenko::ds::SpaceSpec::MOBRIX_BACKUP);
  EXPECT_EQ(SpaceFromApiName("Plenko"), plenko::ds::SpaceSpec::UNKNOWN);
  EXPECT_EQ(SpaceFromApiName(""), plenko::ds::SpaceSpec::UNKNOWN);
}

}  // namespace
}  // namespace ombrel

#include "client/plenko_api/plenko_util_no_combra/file_resource.h"

#include <string>

#include "client/plenko_api/plenko_util_no_combra/json_test_util_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace no_combra {
namespace {

using plenko::ds::Item;

// The text form of what ParseFile makes of `json`, and of `expected` plus the empty primary sync
// parent that every parsed item carries.
struct FileCase {
  const char* json;
  const char* expected;
};

void ExpectFile(const FileCase& c) {
  const Item parsed = ReadJson<Item>(
      c.json, [](json::Parser* parser, Item* item) { EXPECT_TRUE(ParseFile(parser, item)); });
  Item expected = ParseTextProto<Item>("primary_sync_parent: ''");
  expected.MergeFrom(ParseTextProto<Item>(c.expected));
  EXPECT_EQ(parsed.ShortDebugString(), expected.ShortDebugString()) << c.json;
}

TEST(FileResourceTest, ScalarMembers) {
  const FileCase kCases[] = {
      {R"({"id":"f1"})", "id: 'f1'"},
      {R"({"title":"Report"})", "title: 'Report'"},
      {R"({"mimeType":"text/plain"})", "mime_type: 'text/plain'"},
      {R"({"customerId":"C"})", "customer_id: 'C'"},
      {R"({"pairedDocType":"gridel"})", "paired_doc_type: GRIDEL"},
      {R"({"pairedDocType":"other"})", "paired_doc_type: DOC_TYPE_UNKNOWN"},
      {R"({"createdDate":"2020-01-02T03:04:05.678Z"})",
       "create_date_millis: 1577934245678 last_viewed_by_me_or_created_date_millis: 1577934245678"},
      {R"({"modifiedDate":"2020-01-02T03:04:05.678Z"})", "modified_date_millis: 1577934245678"},
      {R"({"modifiedByMeDate":"2020-01-02T03:04:05Z"})",
       "modified_by_me_date_millis: 1577934245000"},
      {R"({"lastViewedByMeDate":"2020-01-02T03:04:05Z"})",
       "last_viewed_by_me_date_millis: 1577934245000 "
       "last_viewed_by_me_or_created_date_millis: 1577934245000"},
      {R"({"fileSize":"12345"})", "file_size: 12345"},
      {R"({"fileSize":12345})", "file_size: 12345"},
      {R"({"fileSize":"12a"})", ""},
      {R"({"thumbnailLink":"https://t"})", "thumbnail_url: 'https://t'"},
      {R"({"iconLink":"https://i"})", "icon_url: 'https://i'"},
      {R"({"shared":true})", "shared: true"},
      {R"({"sharedWithMeDate":"2020-01-02T03:04:05Z"})",
       "shared_with_me_date_millis: 1577934245000"},
      {R"({"description":"d"})", "description: 'd'"},
      {R"({"explicitlyTrashed":false})", "explicitly_trashed: false"},
      {R"({"quotaBytesUsed":"7"})", "quota_bytes_used: 7"},
      {R"({"writersCanShare":true})", "shareable: true"},
      {R"({"subscribed":true})", "subscribed: true"},
      {R"({"folderColor":"3"})", "folder_color: 3"},
      {R"({"hasChildFolders":true})", "has_child_folder: true"},
      {R"({"flaggedForAbuse":true})", "flagged_for_abuse: true"},
      {R"({"downloadUrl":"https://d"})", "download_url: 'https://d'"},
      {R"({"thumbnailVersion":"4"})", "thumbnail_version: 4"},
      {R"({"creatorAppId":"app"})", "creator_app_id: 'app'"},
      {R"({"fileExtension":"txt"})", "file_extension: 'txt'"},
      {R"({"primarySyncParentId":"p"})", "primary_sync_parent: 'p'"},
      {R"({"md5Checksum":"abc"})", "md5_checksum: 'abc'"},
      {R"({"folderFeatures":["a",1,"b"]})", "folder_features: 'a' folder_features: 'b'"},
      {R"({"etag":"\"e\""})", "etag: '\"e\"'"},
      {R"({"version":"99"})", "version: 99"},
      {R"({"sourceAppId":"s"})", "source_app_id: 's'"},
      {R"({"ownedByMe":true})", "owned_by_me: true"},
      {R"({"editable":true})", "editable: true"},
      {R"({"canComment":true})", "can_comment: true"},
      {R"({"hasThumbnail":true})", "has_thumbnail: true"},
      {R"({"headRevisionCreationDate":"2020-01-02T03:04:05Z"})",
       "content_modified_millis: 1577934245000"},
      {R"({"serverCreatedDate":"2020-01-02T03:04:05Z"})",
       "server_create_date_millis: 1577934245000"},
      {R"({"recency":"2020-01-02T03:04:05Z"})", "recency_date_millis: 1577934245000"},
      {R"({"recencyReason":"viewedByMe"})", "recency_date_reason: VIEWED_BY_ME"},
      {R"({"recencyReason":"other"})", ""},
      {R"({"headRevisionId":"r"})", "head_revision_id: 'r'"},
      {R"({"recursiveFileSize":"5"})", "recursive_file_size: 5"},
      {R"({"recursiveFileCount":"6"})", "recursive_file_count: 6"},
      {R"({"teamPlenkoId":"t"})", "team_plenko_id: 't'"},
      {R"({"plenkoId":"p"})", "team_plenko_id: 'p'"},
      {R"({"plenkoId":"p","teamPlenkoId":"t"})", "team_plenko_id: 't'"},
      {R"({"folderColorRgb":"#4986e7"})", "folder_color_rgb: 4818663"},
      {R"({"folderColorRgb":"blue"})", ""},
      {R"({"hasAugmentedPermissions":true})", "has_own_permissions: true"},
      {R"({"ancestorHasAugmentedPermissions":true})", "ancestor_has_own_permissions: true"},
      {R"({"primaryDomainName":"d"})", "primary_domain_name: 'd'"},
      {R"({"organizationDisplayName":"o"})", "organization_display_name: 'o'"},
      {R"({"passivelySubscribed":true})", "passively_subscribed: true"},
      {R"({"trashedDate":"2020-01-02T03:04:05Z"})", "trashed_date_millis: 1577934245000"},
      {R"({"hasVisitorPermissions":true})", "has_visitor_permissions: true"},
      {R"({"hasQuilletAddOn":true})", "has_quillet_addon: true"},
      {R"({"detectors":["x"]})", "detectors: 'x'"},
      {R"({"blockingDetectors":["x"]})", "blocking_detectors: 'x'"},
      {R"({"warningDetectors":["x"]})", "warning_detectors: 'x'"},
      {R"({"recursiveQuotaBytesUsed":"8"})", "recursive_quota_bytes_used: 8"},
      {R"({"containsUnsubscribedChildren":true})", "contains_unsubscribed_children: true"},
      {R"({"readersCanSeeComments":true})", "readers_can_see_comments: true"},
      {R"({"defaultOpenWithLink":"https://o"})", "default_open_with_link: 'https://o'"},
      {R"({"alternateLink":"https://a"})", "alternate_link: 'https://a' open_url: 'https://a'"},
      {R"({"hasLegacyBlobComments":true})", "has_legacy_blob_comments: true"},
      {R"({"appliedCategories":["c"]})", "applied_categories: 'c'"},
      {R"({"workspaceIds":["w1","w2"]})", "workspace_id: 'w1' workspace_id: 'w2'"},
      {R"({"authorizedAppIds":["a"]})", "authorized_app_ids: 'a'"},
      {R"({"lumbraStoragePolicy":"p"})", "lumbra_storage_policy: 'p'"},
      {R"({"lumbraCompressionStatus":"s"})", "lumbra_compression_status: 's'"},
      {R"({"resourceKey":"k"})", "resource_key: 'k'"},
      {R"({"starred":true,"Title":"x","kind":"plenko#file","videoMediaMetadata":{}})", ""},
      {R"({"shared":"true","editable":1,"title":5})", ""},
  };
  for (const FileCase& c : kCases) ExpectFile(c);
}

TEST(FileResourceTest, NestedMembers) {
  const FileCase kCases[] = {
      {R"({"parents":[{"id":"a"},{"id":"b"},{}]})", "parent: 'a' parent: 'b'"},
      {R"({"parents":{"id":"a"}})", ""},
      {R"({"parent":{"id":"p"}})", "single_parent_id: 'p'"},
      {R"({"labels":{"starred":true,"hidden":false,"trashed":true,"restricted":false,"viewed":true}})",
       "starred: true hidden: false trashed: true restricted: false viewed: true"},
      {R"({"labels":null})", ""},
      {R"({"owners":[{"displayName":"Ann"},1]})",
       "owner { type: USER name: 'Ann' } owner { type: USER }"},
      {R"({"owners":{}})", ""},
      {R"({"lastModifyingUser":null})", "last_modifying_user { type: USER }"},
      {R"({"sharingUser":{"emailAddress":"s@x"}})", "sharing_user { type: USER email: 's@x' }"},
      {R"({"creator":{"id":"c"}})", "creator { type: USER id: 'c' }"},
      {R"({"trashingUser":{"id":"t"}})", "trashing_user { type: USER id: 't' }"},
      {R"({"userPermission":{"role":"commenter","id":"me"}})", "user_role: COMMENTER"},
      {R"({"userPermission":{"role":"fileOrganizer"}})", ""},
      {R"({"imageMediaMetadata":{"date":"2020-01-02T03:04:05Z","height":480,"width":640,
          "rotation":90}})",
       "image { date_millis: 1577934245000 height: 480 width: 640 rotation: 90 }"},
      {R"({"imageMediaMetadata":null})", "image {}"},
      {R"({"linkShareMetadata":{"securityUpdateEligible":true,"securityUpdateEnabled":false}})",
       "link_share_metadata { security_update_eligible: true security_update_enabled: false }"},
      {R"({"linkShareMetadata":[]})", "link_share_metadata {}"},
      {R"({"contentRestrictions":[{"readOnly":true,"reason":"legal","restrictingUser":{"id":"u"},
          "restrictionDate":"2020-01-02T03:04:05Z"},"x"]})",
       "content_restrictions { read_only: true reason: 'legal' restricting_user { type: USER "
       "id: 'u' } restriction_date_millis: 1577934245000 } content_restrictions {}"},
      {R"({"exportLinks":{"text/plain":"https://e/t","application/pdf":"https://e/p","x":1}})",
       "export_links { mime_type: 'application/pdf' url: 'https://e/p' } "
       "export_links { mime_type: 'text/plain' url: 'https://e/t' }"},
      {R"({"spaces":["plenko","other","appDataFolder","lumbra","mobrixBackup",3]})",
       "spaces { space: PLENKO } spaces { space: APP_DATA_FOLDER } spaces { space: ZARNOK_LUMBRA } "
       "spaces { space: MOBRIX_BACKUP }"},
      {R"({"actionItems":[{"type":"SUGGESTION","id":"a1"},{"type":"mention"},null]})",
       "action_item { type: SUGGESTION id: 'a1' } action_item {} action_item {}"},
      {R"({"publishingInfo":{"published":true,"publishedUrl":"https://pub"}})",
       "published: true published_url: 'https://pub'"},
      {R"({"properties":[{"key":"k","value":"v","visibility":"PUBLIC"},{}]})",
       "properties { key: 'k' value: 'v' visibility: 'PUBLIC' } properties {}"},
      {R"({"approvalMetadata":{"approvalVersion":"12"}})", "approval_version: 12"},
      {R"({"permissionsSummary":{"entryCount":2}})", "permission_summary { entry_count: 2 }"},
      {R"({"capabilities":{"canEdit":true,"canComment":false}})",
       "capabilities { can_edit: true can_comment: false } editable: true can_comment: false"},
      // "canComment" sorts before "capabilities", "editable" after it.
      {R"({"canComment":true,"editable":false,"capabilities":{"canEdit":true,"canComment":false}})",
       "capabilities { can_edit: true can_comment: false } editable: false can_comment: false"},
      {R"({"shortcutDetails":{"targetId":"t","targetMimeType":"text/plain",
          "targetLookupStatus":"notFound","targetResourceKey":"rk"}})",
       "shortcut_details { target_id: 't' target_mime_type: 'text/plain' "
       "target_lookup_status: NOT_FOUND target_resource_key: 'rk' }"},
      {R"({"shortcutDetails":{"targetLookupStatus":"gone","targetFile":{"id":"t",
          "alternateLink":"https://a"}}})",
       "shortcut_details { target_lookup_status: UNKNOWN target_item { id: 't' "
       "primary_sync_parent: '' alternate_link: 'https://a' open_url: 'https://a' } }"},
  };
  for (const FileCase& c : kCases) ExpectFile(c);
}

TEST(FileResourceTest, LongTextsAreCutButMimeTypesKeptWhole) {
  const std::string long_text(5000, 'x');
  const Item item =
      ReadJson<Item>(R"({"title":")" + long_text + R"(","mimeType":")" + long_text +
                         R"(","description":")" + long_text + "\"}",
                     [](json::Parser* parser, Item* target) { ParseFile(parser, target); });
  EXPECT_EQ(item.title().size(), 4000u);
  EXPECT_EQ(item.description().size(), 4000u);
  EXPECT_EQ(item.mime_type().size(), 5000u);
}

TEST(FileResourceTest, FillsInPlaceAndReportsOnlySyntaxErrors) {
  json::Parser parser;
  parser.Parse(R"({"id":"new"})");
  Item item;
  item.set_id("old");
  item.set_title("kept");
  item.set_primary_sync_parent("reset");
  EXPECT_TRUE(ParseFile(&parser, &item));
  EXPECT_EQ(item.ShortDebugString(),
            Canonical<Item>("id: 'new' title: 'kept' primary_sync_parent: ''"));

  parser.Parse("[1]");
  Item from_array;
  EXPECT_TRUE(ParseFile(&parser, &from_array));
  EXPECT_EQ(from_array.ShortDebugString(), Canonical<Item>("primary_sync_parent: ''"));

  parser.Parse(R"({"id":)");
  Item from_garbage;
  EXPECT_FALSE(ParseFile(&parser, &from_garbage));
  EXPECT_EQ(from_garbage.ShortDebugString(), Canonical<Item>("primary_sync_parent: ''"));
}

TEST(FileResourceTest, DeepShortcutChainsEndAtTheNestingLimit) {
  std::string json;
  for (int i = 0; i < 600; ++i) json += R"({"shortcutDetails":{"targetFile":)";
  json += "{}";
  for (int i = 0; i < 600; ++i) json += "}}";
  json::Parser parser;
  parser.Parse(json);
  Item item;
  EXPECT_FALSE(ParseFile(&parser, &item));
  EXPECT_FALSE(item.has_shortcut_details());

  // The deepest chain that still parses: 499 shortcuts, 999 levels of nesting.
  std::string deepest;
  for (int i = 0; i < 499; ++i) deepest += R"({"shortcutDetails":{"targetFile":)";
  deepest += R"({"id":"end"})";
  for (int i = 0; i < 499; ++i) deepest += "}}";
  parser.Parse(deepest);
  Item chained;
  ASSERT_TRUE(ParseFile(&parser, &chained));
  const Item* last = &chained;
  while (last->shortcut_details().has_target_item()) last = &last->shortcut_details().target_item();
  EXPECT_EQ(last->id(), "end");
}

}  // namespace
}  // namespace no_combra
}  // namespace ombrel

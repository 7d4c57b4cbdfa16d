// File resource to item, over JSON fixtures: one table for the value rules and the parts of a
// file, then the texts whose length matters and the log lines.
#include "client/plenko_api/plenko_util_file.h"

#include <pthread.h>

#include <string>

#include "client/base/log_capture_for_test.h"
#include "client/base/logging.h"
#include "client/plenko_api/plenko_util_json_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using zarnok_plenko_api::File;

plenko::ds::Item ConvertFileJson(const std::string& json, bool use_shared_plenkos_api) {
  plenko::ds::Item item;
  ConvertFileToItem(*ParseJsonFixture<File>(json), use_shared_plenkos_api, &item);
  return item;
}

struct FileCase {
  // Members of the file object besides its "id" "f".
  const char* members;
  bool use_shared_plenkos_api;
  // The item besides `id: "f" primary_sync_parent: ""`, in text format.
  const char* item;
};

TEST(ConvertFileToItemTest, MapsEveryPartOfTheFile) {
  const FileCase cases[] = {
      // Decimal numbers are present whatever their text; spaces before the digits are accepted.
      {R"("fileSize": "42")", false, "file_size: 42"},
      {R"("fileSize": " 42")", false, "file_size: 42"},
      {R"("fileSize": "-7", "version": "99999999999999999999")", false,
       "file_size: -7 version: 9223372036854775807"},
      {R"("fileSize": "42abc", "quotaBytesUsed": "", "folderColor": null)", false,
       "file_size: 0 quota_bytes_used: 0 folder_color: 0"},
      {R"("fileSize": true, "thumbnailVersion": {"a": 1})", false,
       "file_size: 0 thumbnail_version: 0"},
      // Dates, with the offset subtracted; the last-viewed-or-created date needs "createdDate".
      {R"("createdDate": "1970-01-01T00:00:00.5Z")", false,
       "create_date_millis: 500 last_viewed_by_me_or_created_date_millis: 500"},
      {R"("createdDate": "1970-01-01T01:00:00.5+01:00", "lastViewedByMeDate": "1970-01-01T00:00:02Z")",
       false,
       "create_date_millis: 500 last_viewed_by_me_date_millis: 2000 "
       "last_viewed_by_me_or_created_date_millis: 2000"},
      {R"("lastViewedByMeDate": "1970-01-01T00:00:02Z")", false,
       "last_viewed_by_me_date_millis: 2000"},
      {R"("createdDate": "yesterday", "trashedDate": null)", false,
       "create_date_millis: -1 last_viewed_by_me_or_created_date_millis: -1 "
       "trashed_date_millis: -1"},
      // Flags, labels and the capabilities that overwrite the top-level flags.
      {R"("labels": {"starred": true, "trashed": null}, "shared": true, "editable": true)", false,
       "starred: true trashed: false shared: true editable: true"},
      {R"("editable": true, "canComment": true,
          "capabilities": {"canEdit": false, "canComment": false})",
       false,
       "editable: false can_comment: false capabilities { can_edit: false can_comment: false }"},
      {R"("capabilities": {"canShare": true})", false,
       "capabilities { can_share: true can_manage_visitors: true }"},
      {R"("capabilities": {"canShare": true, "canManageVisitors": false,
                           "canShareAsReader": true, "canShareAsOwner": false})",
       false,
       "capabilities { can_share: true can_manage_visitors: false "
       "can_share_as { reader: true owner: false } }"},
      // The two vocabularies of shared stores.
      {R"("teamPlenkoId": "old")", true, ""},
      {R"("plenkoId": "new")", false, ""},
      {R"("plenkoId": "new", "teamPlenkoId": "old")", true, R"(team_plenko_id: "new")"},
      {R"("plenkoId": "new", "teamPlenkoId": "old")", false, R"(team_plenko_id: "old")"},
      {R"("capabilities": {"canMoveItemOutOfPlenko": true, "canReadPlenko": true,
                           "canReadTeamPlenko": false})",
       true,
       "capabilities { can_move_item_into_team_plenko: true can_move_item_out_of_team_plenko: "
       "true can_move_item_out_of_plenko: true can_read_team_plenko: true }"},
      {R"("capabilities": {"canMoveItemOutOfPlenko": true, "canReadPlenko": true,
                           "canReadTeamPlenko": false})",
       false,
       "capabilities { can_move_item_out_of_plenko: true can_read_team_plenko: false }"},
      {R"("capabilities": {"canMoveChildrenWithinPlenko": true,
                           "canMoveChildrenWithinTeamPlenko": false})",
       false,
       "capabilities { can_move_children_within_plenko: true "
       "can_move_children_within_team_plenko: false }"},
      {R"("capabilities": {"canMoveChildrenWithinPlenko": true,
                           "canMoveChildrenWithinTeamPlenko": false})",
       true,
       "capabilities { can_move_children_within_plenko: true "
       "can_move_children_within_team_plenko: true }"},
      // Words the parsers know, and words they drop.
      {R"("spaces": ["plenko", "somewhere", 7], "recencyReason": "viewedByMe")", false,
       "spaces { space: PLENKO } recency_date_reason: VIEWED_BY_ME"},
      {R"("recencyReason": "odd", "userPermission": {"role": "fileOrganizer"})", false, ""},
      {R"("userPermission": {"role": "owner"}, "pairedDocType": "gridel")", false,
       "user_role: OWNER paired_doc_type: GRIDEL"},
      {R"("pairedDocType": null)", false, "paired_doc_type: DOC_TYPE_UNKNOWN"},
      {R"("hasQuilletAddOn": true)", false, "has_quillet_addon: true"},
      {R"("actionItems": [{"type": "MENTION", "id": "a"}, {"type": "mention"}])", false,
       R"(action_item { type: MENTION id: "a" } action_item {})"},
      {R"("folderColorRgb": "#ff0000")", false, "folder_color_rgb: 16711680"},
      {R"("folderColorRgb": "zz")", false, ""},
      // Nested parts.
      {R"("imageMediaMetadata": {})", false,
       "image { date_millis: -1 width: 0 height: 0 rotation: 0 }"},
      {R"("imageMediaMetadata": {"date": "2020:01:02 03:04:05", "width": 640, "rotation": "9"})",
       false, "image { date_millis: 1577934245000 width: 640 height: 0 rotation: 0 }"},
      {R"("permissionsSummary": {
            "visibility": [{"type": "domain", "domain": "d", "domainDisplayName": "D",
                            "withLink": true}, {"type": "bogus"}],
            "selectPermissions": [{"type": "user", "userId": "u", "role": "writer",
                                   "emailAddress": "e", "photoLink": null}]})",
       false,
       R"(permission_summary { entry_count: 0
            visibility { type: VELTO_DOMAIN name: "d" organization_display_name: "D"
                         unlisted: true }
            visibility {}
            top_permission { type: USER id: "u" photo_url: "" role: WRITER email: "e" } })"},
      {R"("exportLinks": {"text/plain": "u2", "application/pdf": "u1", "x": 3})", false,
       R"(export_links { mime_type: "application/pdf" url: "u1" }
          export_links { mime_type: "text/plain" url: "u2" }
          export_links { mime_type: "x" url: "" })"},
      {R"("contentRestrictions": [{"readOnly": true, "restrictingUser": {"id": "u"},
                                   "restrictionDate": "1970-01-01T00:00:01Z"}, {}])",
       false,
       R"(content_restrictions { read_only: true restricting_user { type: USER id: "u" }
                                 restriction_date_millis: 1000 }
          content_restrictions {})"},
      {R"("properties": [{"value": "v"}, {"key": "k", "visibility": "PUBLIC"}])", false,
       R"(properties { key: "" value: "v" } properties { key: "k" visibility: "PUBLIC" })"},
      {R"("owners": [{"id": "o1", "displayName": "Ann"}], "trashingUser": {"id": "t"},
          "lastModifyingUser": {})",
       false,
       R"(owner { type: USER id: "o1" name: "Ann" } trashing_user { type: USER id: "t" }
          last_modifying_user { type: USER })"},
      {R"("shortcutDetails": {"targetId": "t", "targetLookupStatus": "weird",
                              "targetFile": {"id": "t", "parents": [{"id": "p"}]}})",
       false,
       R"(shortcut_details { target_id: "t" target_lookup_status: UNKNOWN
            target_item { id: "t" parent: "p" primary_sync_parent: "" } })"},
      {R"("shortcutDetails": {"targetLookupStatus": "notFound"})", false,
       "shortcut_details { target_lookup_status: NOT_FOUND }"},
      {R"("publishingInfo": {"published": true}, "approvalMetadata": {"approvalVersion": "3"},
          "linkShareMetadata": {"securityUpdateEnabled": true})",
       false,
       "published: true approval_version: 3 link_share_metadata { security_update_enabled: true }"},
      {R"("parents": [{"id": "p1"}, {}], "parent": {"id": "p1"},
          "detectors": ["d1", "d2"], "workspaceIds": ["w"], "authorizedAppIds": ["a"])",
       false,
       R"(parent: "p1" parent: "" single_parent_id: "p1" detectors: "d1" detectors: "d2"
          workspace_id: "w" authorized_app_ids: "a")"},
      {R"("parent": {"kind": "x"}, "primarySyncParentId": "psp")", false,
       R"(single_parent_id: "")"},
      // Members of unexpected types read as absent members, or as empty when present.
      {R"("title": 5, "labels": "x", "parents": {"id": "p"}, "capabilities": [true],
          "owners": "o", "imageMediaMetadata": 4)",
       false,
       R"(title: "" capabilities {} image { date_millis: -1 width: 0 height: 0 rotation: 0 })"},
  };
  for (const FileCase& c : cases) {
    const std::string json = std::string(R"({"id": "f", )") + c.members + "}";
    std::string expected = std::string(R"(id: "f" primary_sync_parent: "" )") + c.item;
    if (std::string(c.members).find("primarySyncParentId") != std::string::npos) {
      expected = std::string(R"(id: "f" primary_sync_parent: "psp" )") + c.item;
    }
    SCOPED_TRACE(json);
    ExpectMessage(ConvertFileJson(json, c.use_shared_plenkos_api), expected);
  }
}

TEST(ConvertFileToItemTest, CutsLongTextsAndDropsOverlongBoundedOnes) {
  auto capture = LogCapture::Install();
  const std::string text = std::string(3999, 'a') + "\xc3\xa9";
  const std::string mime_4000(4000, 'm');
  const std::string link_4001 = std::string(4001 - 3, 'l') + "end";
  plenko::ds::Item item = ConvertFileJson(
      R"({"id": "f", "title": ")" + text + R"(", "description": ")" + text +
          R"(", "organizationDisplayName": ")" + text + R"(", "mimeType": ")" + mime_4000 +
          R"(", "alternateLink": ")" + link_4001 + R"("})",
      false);
  // Every cut text keeps whole characters only.
  EXPECT_EQ(item.title(), std::string(3999, 'a'));
  EXPECT_EQ(item.description(), std::string(3999, 'a'));
  EXPECT_EQ(item.organization_display_name(), std::string(3999, 'a'));
  EXPECT_EQ(item.mime_type(), mime_4000);
  EXPECT_FALSE(item.has_open_url());
  EXPECT_FALSE(item.has_alternate_link());
  const std::string logged = "value ignored: length > 4000: '" + link_4001.substr(0, 40) +
                             " ... " + link_4001.substr(4001 - 40) + "'";
  EXPECT_EQ(capture->Count("'file.alternateLink' " + logged), 2);
  EXPECT_EQ(capture->Count("'file.mimeType'"), 0);
}

TEST(ConvertFileToItemTest, ShortcutWithOnlyAnOverlongTargetIdLeavesNoPart) {
  auto capture = LogCapture::Install();
  plenko::ds::Item item = ConvertFileJson(
      R"({"id": "f", "shortcutDetails": {"targetId": ")" + std::string(4001, 't') + R"("}})",
      false);
  EXPECT_FALSE(item.has_shortcut_details());
  EXPECT_EQ(capture->Count("'shortcutDetails.targetId' value ignored"), 1);
}

TEST(ConvertFileToItemTest, LogsFilesWithoutParentsAndBadFolderColors) {
  auto capture = LogCapture::Install();
  const int saved_level = GetGlobalLogLevel();
  SetGlobalLogLevel(static_cast<int>(LogLevel::FINE));
  ConvertFileJson(R"({"id": "lonely"})", false);
  ConvertFileJson(R"({"id": "empty", "parents": []})", false);
  ConvertFileJson(R"({"id": "child", "parents": [{"id": "p"}], "folderColorRgb": "zz"})", false);
  ConvertFileJson(R"({"id": "s", "parents": [{"id": "p"}],
                      "shortcutDetails": {"targetFile": {"id": "target"}}})",
                  false);
  SetGlobalLogLevel(saved_level);
  EXPECT_EQ(capture->Count(
                R"(Item received from cloud without any parents: id: "lonely" primary_sync_parent: "")"),
            1);
  EXPECT_EQ(capture->Count("without any parents: id: \"empty\""), 1);
  EXPECT_EQ(capture->Count("without any parents: id: \"target\""), 1);
  EXPECT_EQ(capture->Count("without any parents"), 3);
  EXPECT_EQ(capture->Count("Bad folder error [zz]"), 1);
}

// A file that fills every part of the item.
constexpr char kRichFile[] = R"({"id": "f", "title": "t", "mimeType": "m", "parents": [{"id": "p"}],
    "parent": {"id": "p"}, "labels": {"starred": true, "viewed": true},
    "createdDate": "2020-01-01T00:00:00Z", "lastViewedByMeDate": "2020-01-01T00:00:00Z",
    "fileSize": "1", "version": "2", "shared": true, "editable": true, "spaces": ["plenko"],
    "owners": [{"id": "o", "displayName": "O", "picture": {"url": "u"}}],
    "sharingUser": {"id": "s"}, "userPermission": {"role": "owner"},
    "imageMediaMetadata": {"date": "2020:01:01 00:00:00", "width": 1, "height": 2, "rotation": 3},
    "permissionsSummary": {"entryCount": 1, "visibility": [{"type": "user", "withLink": true}],
                           "selectPermissions": [{"type": "user", "role": "reader"}]},
    "capabilities": {"canEdit": true, "canShare": true, "canShareAsReader": true,
                     "canReadTeamPlenko": true, "canMoveChildrenWithinPlenko": true},
    "actionItems": [{"type": "MENTION", "id": "a"}], "folderColorRgb": "#010203",
    "contentRestrictions": [{"readOnly": true, "reason": "r", "restrictingUser": {"id": "u"},
                             "restrictionDate": "2020-01-01T00:00:00Z"}],
    "publishingInfo": {"published": true, "publishedUrl": "p"},
    "properties": [{"key": "k", "value": "v"}], "approvalMetadata": {"approvalVersion": "1"},
    "shortcutDetails": {"targetId": "t", "targetLookupStatus": "ok",
                        "targetFile": {"id": "t", "title": "T"}},
    "exportLinks": {"a": "b"}, "detectors": ["d"], "recencyReason": "modified",
    "pairedDocType": "wendal", "linkShareMetadata": {"securityUpdateEnabled": true},
    "teamPlenkoId": "s", "plenkoId": "s"})";

// `value` with every member of every object, and every element of every array, replaced by
// `replacement` at depth `depth` below it (0: the members of `value` itself).
Json::Value Retyped(const Json::Value& value, const Json::Value& replacement, int depth) {
  if (!value.isObject() && !value.isArray()) return value;
  Json::Value result = value;
  for (auto it = result.begin(); it != result.end(); ++it) {
    *it = depth == 0 ? replacement : Retyped(*it, replacement, depth - 1);
  }
  return result;
}

TEST(ConvertFileToItemTest, MembersOfEveryWrongTypeAtEveryDepthNeverStopTheConversion) {
  auto capture = LogCapture::Install();
  auto rich = ParseJsonFixture<File>(kRichFile);
  const Json::Value replacements[] = {
      Json::Value(), Json::Value(true), Json::Value(7), Json::Value(-2.5),
      Json::Value("text"), Json::Value(Json::arrayValue), Json::Value(Json::objectValue),
      rich->Storage()["parents"], rich->Storage()["labels"]};
  for (int depth = 0; depth < 4; ++depth) {
    for (const Json::Value& replacement : replacements) {
      const Json::Value retyped = Retyped(rich->Storage(), replacement, depth);
      for (bool use_shared_plenkos_api : {false, true}) {
        plenko::ds::Item item;
        ConvertFileToItem(File(retyped), use_shared_plenkos_api, &item);
        EXPECT_TRUE(item.has_id()) << depth;
      }
    }
  }
  plenko::ds::Item item;
  ConvertFileToItem(*rich, false, &item);
  EXPECT_EQ(item.shortcut_details().target_item().title(), "T");
  EXPECT_EQ(item.capabilities().can_share_as().reader(), true);
}

// A file whose shortcut targets nest `levels` deep.
std::string ShortcutChain(int levels) {
  std::string json;
  for (int i = 0; i < levels; ++i) {
    json += R"({"id": "s)" + std::to_string(i) + R"(", "shortcutDetails": {"targetFile": )";
  }
  json += R"({"id": "end"})";
  for (int i = 0; i < levels; ++i) json += "}}";
  return json;
}

struct ChainConversion {
  const File* file;
  plenko::ds::Item item;
};

void* ConvertChainOnThread(void* argument) {
  auto* conversion = static_cast<ChainConversion*>(argument);
  ConvertFileToItem(*conversion->file, false, &conversion->item);
  return nullptr;
}

TEST(ConvertFileToItemTest, ShortcutChainsAsDeepAsTheParserAllowsFitASmallStack) {
  auto capture = LogCapture::Install();
  // The deepest chain the JSON parser accepts (two levels of nesting per target).
  auto file = ParseJsonFixture<File>(ShortcutChain(498));
  ChainConversion conversion{file.get(), {}};
  // The stack size of an execution context.
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, ConvertChainOnThread, &conversion), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);

  int depth = 0;
  const plenko::ds::Item* item = &conversion.item;
  while (item->shortcut_details().has_target_item()) {
    item = &item->shortcut_details().target_item();
    ++depth;
  }
  EXPECT_EQ(depth, 16);
  EXPECT_EQ(item->id(), "s16");
  EXPECT_EQ(capture->Count("Shortcut target of s16 nested more than 16 deep; not converted"), 1);

  ConvertFileJson(ShortcutChain(16), false);
  EXPECT_EQ(capture->Count("nested more than"), 1);
}

TEST(ParseRoleTest, KnowsFiveRolesAndLeavesTheOutputOtherwise) {
  struct Case {
    const char* text;
    bool known;
    plenko::ds::Role role;
  } cases[] = {
      {"owner", true, plenko::ds::OWNER},         {"reader", true, plenko::ds::READER},
      {"writer", true, plenko::ds::WRITER},       {"commenter", true, plenko::ds::COMMENTER},
      {"organizer", true, plenko::ds::ORGANIZER}, {"fileOrganizer", false, plenko::ds::FILE_ORGANIZER},
      {"Owner", false, plenko::ds::FILE_ORGANIZER}, {"", false, plenko::ds::FILE_ORGANIZER},
  };
  for (const Case& c : cases) {
    plenko::ds::Role role = plenko::ds::FILE_ORGANIZER;
    EXPECT_EQ(ParseRole(c.text, &role), c.known) << c.text;
    EXPECT_EQ(role, c.role) << c.text;
  }
}

}  // namespace
}  // namespace ombrel

// Tests of the shared-store conversion: JSON fixtures of either generation against the expected
// root item in text form.
#include "client/plenko_api/plenko_v2_cloud_store/shared_store_conversion.h"

#include <sstream>
#include <string>
#include <vector>

#include "google/protobuf/text_format.h"
#include "client/plenko_api/plenko_v2_cloud_store/recording_metrics_delegate_for_test.h"
#include "gtest/gtest.h"
#include "json/json.h"

namespace ombrel {
namespace {

Json::Value ParseJsonFixture(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::Value value;
  std::string errors;
  std::istringstream stream(text);
  EXPECT_TRUE(Json::parseFromStream(builder, stream, &value, &errors)) << errors;
  return value;
}

plenko::ds::Item ItemFromText(const std::string& text) {
  plenko::ds::Item item;
  google::protobuf::TextFormat::Parser parser;
  parser.AllowPartialMessage(true);
  EXPECT_TRUE(parser.ParseFromString(text, &item)) << text;
  return item;
}

// What every converted item holds besides the case's own fields.
constexpr char kFolder[] =
    R"(mime_type: "application/vnd.zarnok-apps.folder" editable: false )";

struct ConversionCase {
  const char* name;
  std::string json;
  // The item after conversion as the current generation, and as the older one (empty: the same).
  std::string current;
  std::string older;
  size_t failed_checks = 0;
};

TEST(SharedStoreConversionTest, ResourcesOfBothGenerationsBecomeRootItems) {
  const std::string long_text(5000, 'x');
  const std::string cut_text(4000, 'x');
  const std::string plain_root = R"(team_plenko_root_data { trusted: true hidden: false })";
  const std::vector<ConversionCase> cases = {
      {"only an id", R"({"id":"s1"})",
       std::string(R"(id: "s1" team_plenko_id: "s1" )") + kFolder + plain_root, "", 1},
      {"no id", R"({"name":"N"})",
       std::string(R"(id: "" team_plenko_id: "" title: "N" )") + kFolder + plain_root, "", 1},
      {"empty capabilities and shared capabilities",
       R"({"id":"s","name":"N","capabilities":{"canShare":true,"canMoveChildrenWithinPlenko":false}})",
       std::string(R"(id: "s" team_plenko_id: "s" title: "N" capabilities { can_share: true )"
                   R"(can_manage_visitors: true can_move_children_within_plenko: false )"
                   R"(can_move_children_within_team_plenko: false } )") +
           kFolder + plain_root,
       ""},
      {"generation-specific names",
       R"({"id":"s","name":"N","capabilities":{"canDeletePlenko":true,"canDeleteTeamPlenko":false,)"
       R"("canShareToAllUsers":true,"canShareOutsideDomain":false},)"
       R"("restrictions":{"plenkoMembersOnly":true,"teamMembersOnly":false,"domainUsersOnly":true}})",
       std::string(R"(id: "s" team_plenko_id: "s" title: "N" capabilities { can_delete: true )"
                   R"(can_share_outside_domain: true } restrictions { domain_users_only: true )"
                   R"(team_members_only: true } )") +
           kFolder + plain_root,
       std::string(R"(id: "s" team_plenko_id: "s" title: "N" capabilities { can_delete: false )"
                   R"(can_share_outside_domain: false } restrictions { domain_users_only: true )"
                   R"(team_members_only: false } )") +
           kFolder + plain_root},
      {"root data, dates and counts",
       R"({"id":"s","name":"N","createdDate":"2020-01-02T03:04:05.678Z","colorRgb":"#1A2b3C",)"
       R"("backgroundImageLink":"l","trusted":false,"hidden":true,"recursiveFileCount":"12",)"
       R"("recursiveFolderCount":"3x","customerId":"c","organizationDisplayName":"o",)"
       R"("permissionsSummary":{"memberCount":4},"restrictionsOverride":{"domainUsersOnly":"d"}})",
       std::string(R"(id: "s" team_plenko_id: "s" title: "N" )"
                   R"(create_date_millis: 1577934245000 modified_date_millis: 1577934245000 )"
                   R"(team_plenko_root_data { theme_image_url: "l" theme_color: 1715004 )"
                   R"(trusted: false hidden: true } recursive_file_count: 12 )"
                   R"(recursive_folder_count: 0 customer_id: "c" organization_display_name: "o" )"
                   R"(permission_summary { member_count: 4 } )"
                   R"(restrictions_override { domain_users_only: "d" } )") +
           kFolder,
       ""},
      {"unreadable colour and date",
       R"({"id":"s","name":"N","colorRgb":"##1a2b3c","createdDate":"yesterday"})",
       std::string(R"(id: "s" team_plenko_id: "s" title: "N" create_date_millis: -1000 )"
                   R"(modified_date_millis: -1000 )") +
           kFolder + plain_root,
       ""},
      {"long texts", R"({"id":"s","name":")" + long_text + R"(","primaryDomainName":")" +
                         long_text + R"(","backgroundImageLink":")" + long_text + R"("})",
       std::string(R"(id: "s" team_plenko_id: "s" title: ")") + cut_text + "\" " + kFolder +
           plain_root,
       ""},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Json::Value json = ParseJsonFixture(c.json);
    RecordingMetricsDelegate metrics;
    plenko::ds::Item current;
    ConvertPlenkoToItem(zarnok_plenko_api::Plenko(json), &metrics, &current);
    EXPECT_EQ(current.ShortDebugString(), ItemFromText(c.current).ShortDebugString());
    plenko::ds::Item older;
    ConvertPlenkoToItem(zarnok_plenko_api::TeamPlenko(json), &metrics, &older);
    EXPECT_EQ(older.ShortDebugString(),
              ItemFromText(c.older.empty() ? c.current : c.older).ShortDebugString());
    EXPECT_EQ(metrics.failed_checks.size(), 2u * c.failed_checks);
  }
}

TEST(SharedStoreConversionTest, LeavesFieldsItDoesNotNameUntouched) {
  plenko::ds::Item item;
  item.set_stable_id(42);
  item.set_id("old");
  ConvertPlenkoToItem(zarnok_plenko_api::Plenko(ParseJsonFixture(R"({"id":"s","name":"N"})")),
                      nullptr, &item);
  EXPECT_EQ(item.stable_id(), 42);
  EXPECT_EQ(item.id(), "s");
}

}  // namespace
}  // namespace ombrel

#include "client/plenko_api/plenko_util_no_combra/shared_store.h"

#include <memory>
#include <optional>
#include <string>

#include "client/base/fake_instrumentation_provider.h"
#include "client/base/logging.h"
#include "client/plenko_api/plenko_util_no_combra/json_test_util_for_test.h"
#include "gtest/gtest.h"

// The shared store's `editable` and `primary_domain_name` are deprecated in the schema but still
// carried.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ombrel {
namespace no_combra {
namespace {

using plenko::ds::Item;

// Every shared store carries these, whatever its resource says.
constexpr char kDefaults[] =
    "mime_type: 'application/vnd.zarnok-apps.folder' editable: false "
    "team_plenko_root_data { trusted: true hidden: false } capabilities {} ";

// The text form of the defaults with `fields` merged over them.
std::string WithDefaults(const std::string& fields) {
  Item item = ParseTextProto<Item>(kDefaults);
  item.MergeFrom(ParseTextProto<Item>(fields));
  return item.ShortDebugString();
}

Item ReadSharedStore(const std::string& json) {
  return ReadJson<Item>(
      json, [](json::Parser* parser, Item* item) { EXPECT_TRUE(ParseSharedStore(parser, item)); });
}

TEST(SharedStoreTest, MembersAndDerivedFields) {
  const struct {
    const char* json;
    const char* expected;  // Besides the defaults.
  } kCases[] = {
      {R"({"id":"S1","name":"Team"})",
       "id: 'S1' team_plenko_id: 'S1' title: 'Team' modified_date_millis: 0"},
      {R"({"createdDate":"2020-01-02T03:04:05.678Z"})",
       "team_plenko_id: '' create_date_millis: 1577934245000 "
       "modified_date_millis: 1577934245000"},
      {R"({"mimeType":"text/plain","customerId":"C","primaryDomainName":"d.example",
          "organizationDisplayName":"Org","recursiveFileCount":"12","recursiveFolderCount":3})",
       "mime_type: 'text/plain' customer_id: 'C' primary_domain_name: 'd.example' "
       "organization_display_name: 'Org' recursive_file_count: 12 recursive_folder_count: 3 "
       "team_plenko_id: '' modified_date_millis: 0"},
      {R"({"backgroundImageLink":"https://i/1","backgroundImageGridViewLink":"https://i/2",
          "backgroundImageListViewLink":"https://i/3","trusted":false,"hidden":true})",
       "team_plenko_root_data { theme_image_url: 'https://i/1' theme_image_grid_view_url: "
       "'https://i/2' theme_image_list_view_url: 'https://i/3' trusted: false hidden: true } "
       "team_plenko_id: '' modified_date_millis: 0"},
      {R"({"trusted":"false","hidden":1,"backgroundImageLink":7})",
       "team_plenko_id: '' modified_date_millis: 0"},
      {R"({"colorRgb":"#4986e7"})",
       "team_plenko_root_data { theme_color: 4818663 } team_plenko_id: '' modified_date_millis: 0"},
      {R"({"capabilities":{"canRenamePlenko":true,"canRemoveChildren":true}})",
       "capabilities { can_rename_team_plenko: true } team_plenko_id: '' modified_date_millis: 0"},
      {R"({"permissionsSummary":{"memberCount":2}})",
       "permission_summary { member_count: 2 } team_plenko_id: '' modified_date_millis: 0"},
      // Shared-store resources have no "title" or "starred"; a file's members are ignored.
      {R"({"title":"T","starred":true,"kind":"plenko#drive"})",
       "team_plenko_id: '' modified_date_millis: 0"},
      {"[1,2]", "team_plenko_id: '' modified_date_millis: 0"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ReadSharedStore(c.json).ShortDebugString(), WithDefaults(c.expected)) << c.json;
  }
}

TEST(SharedStoreTest, DomainLimitsClearSharingOutsideTheDomain) {
  const struct {
    const char* json;
    std::optional<bool> can_share_outside_domain;
  } kCases[] = {
      {R"({})", std::nullopt},
      {R"({"restrictions":{"domainUsersOnly":false}})", false},
      {R"({"restrictions":{"domainUsersOnly":true}})", false},
      {R"({"restrictions":{"copyRequiresWriterPermission":true}})", std::nullopt},
      {R"({"restrictionsOverride":{"domainUsersOnly":"overriddenToTrue"}})", false},
      {R"({"restrictionsOverride":{"domainUsersOnly":"OverriddenToTrue"}})", std::nullopt},
      {R"({"restrictionsOverride":{"domainUsersOnly":"notOverridden"}})", std::nullopt},
      {R"({"restrictionsOverride":{"domainUsersOnly":"OverriddenToTrue"},
          "restrictions":{"domainUsersOnly":false}})",
       false},
      {R"({"capabilities":{"canShareOutsideDomain":true},"restrictions":{"domainUsersOnly":true},
          "restrictionsOverride":{"domainUsersOnly":"overriddenToTrue"}})",
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    const plenko::ds::Capabilities capabilities = ReadSharedStore(c.json).capabilities();
    EXPECT_EQ(capabilities.has_can_share_outside_domain(), c.can_share_outside_domain.has_value());
    if (c.can_share_outside_domain) {
      EXPECT_EQ(capabilities.can_share_outside_domain(), *c.can_share_outside_domain);
    }
  }
}

TEST(SharedStoreTest, HiddenGoesToTheRootDataOnly) {
  Item item;
  item.set_hidden(true);
  json::Parser parser;
  parser.Parse(R"({"hidden":true})");
  ASSERT_TRUE(ParseSharedStore(&parser, &item));
  EXPECT_TRUE(item.team_plenko_root_data().hidden());
  EXPECT_TRUE(item.hidden());
}

TEST(SharedStoreTest, UnparsedBodyStillGetsDefaultsAndFails) {
  json::Parser parser;
  parser.Parse("{\"id\":");
  Item item;
  EXPECT_FALSE(ParseSharedStore(&parser, &item));
  EXPECT_EQ(item.ShortDebugString(), WithDefaults("team_plenko_id: '' modified_date_millis: 0"));
}

class ColorTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::SetInstrumentationProvider(log_); }
  void TearDown() override { log_.reset(); }

  bool LoggedBadColor(const std::string& text) {
    for (const std::string& line : log_->texts()) {
      if (line.find("Bad folder error [" + text) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<FakeInstrumentationProvider> log_ =
      std::make_shared<FakeInstrumentationProvider>();
};

TEST_F(ColorTest, ParseColorRGB) {
  const struct {
    const char* json;
    std::optional<int64_t> color;
    const char* logged;  // What follows "Bad folder error [" in the error line, for failures.
  } kCases[] = {
      {R"("#4986e7")", 4818663, nullptr},
      {R"("4986e7")", 4818663, nullptr},
      {R"("0x4986e7")", 4818663, nullptr},
      {R"("#4986E7")", 4818663, nullptr},
      {R"(" #4986e7")", std::nullopt, " #4986e7]"},
      {R"("#-ff")", -255, nullptr},
      {R"("##4986e7")", std::nullopt, "##4986e7]"},
      {R"("#ffffffffffffffff")", std::nullopt, "#ffffffffffffffff]"},
      {R"("#12g")", std::nullopt, "#12g]"},
      {R"("")", std::nullopt, "]"},
      {R"("#ff\u0000zz")", std::nullopt, "#ff"},
      {"4818663", std::nullopt, "]"},
      {"null", std::nullopt, "]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    log_->lines.clear();
    json::Parser parser;
    parser.Parse(c.json);
    int64_t color = 99;
    EXPECT_EQ(ParseColorRGB(&parser, &color), c.color.has_value());
    EXPECT_EQ(color, c.color.value_or(99));
    if (c.logged) {
      EXPECT_TRUE(LoggedBadColor(c.logged));
    } else {
      EXPECT_TRUE(log_->texts().empty());
    }
  }
}

TEST_F(ColorTest, ThemeColorOnlyForColorsThatParse) {
  EXPECT_FALSE(ReadJson<Item>(R"("nope")", &ThemeColorSetter).has_team_plenko_root_data());
  EXPECT_EQ(ReadJson<Item>(R"("#000010")", &ThemeColorSetter).team_plenko_root_data().theme_color(),
            16);
}

}  // namespace
}  // namespace no_combra
}  // namespace ombrel

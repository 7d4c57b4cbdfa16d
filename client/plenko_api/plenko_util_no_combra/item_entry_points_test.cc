#include "client/plenko_api/plenko_util_no_combra/item_entry_points.h"

#include <string>

#include "client/plenko_api/plenko_util_no_combra/json_test_util_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace no_combra {
namespace {

using plenko::ds::Item;

TEST(ItemEntryPointsTest, AdjustMoveCapabilities) {
  const struct {
    const char* item;
    const char* adjusted;
  } kCases[] = {
      {"capabilities { can_move_item_within_plenko: false can_move_item_within_team_plenko: true }",
       "capabilities { can_move_item_within_plenko: false can_move_item_within_team_plenko: false "
       "}"},
      {"capabilities { can_move_item_out_of_plenko: true }",
       "capabilities { can_move_item_out_of_plenko: true can_move_item_out_of_team_plenko: true "
       "can_move_item_into_team_plenko: true }"},
      {"capabilities { can_move_item_out_of_team_plenko: false can_move_item_into_team_plenko: "
       "true }",
       "capabilities { can_move_item_out_of_team_plenko: false can_move_item_into_team_plenko: "
       "true }"},
      {"capabilities {}", "capabilities {}"},
      {"title: 't'", "title: 't'"},
      {"shortcut_details { target_id: 'x' }", "shortcut_details { target_id: 'x' }"},
      {"shortcut_details { target_item { id: 't' capabilities { can_move_item_within_plenko: true "
       "} "
       "shortcut_details { target_item { id: 'u' capabilities { can_move_item_out_of_plenko: false "
       "} "
       "} } } }",
       "shortcut_details { target_item { id: 't' capabilities { can_move_item_within_plenko: true "
       "can_move_item_within_team_plenko: true } shortcut_details { target_item { id: 'u' "
       "capabilities { can_move_item_out_of_plenko: false can_move_item_out_of_team_plenko: false "
       "can_move_item_into_team_plenko: false } } } } }"},
  };
  for (const auto& c : kCases) {
    Item item = ParseTextProto<Item>(c.item);
    AdjustMoveCapabilities(&item);
    EXPECT_EQ(item.ShortDebugString(), Canonical<Item>(c.adjusted)) << c.item;
  }
}

TEST(ItemEntryPointsTest, ParseFileAndAdjust) {
  constexpr char kShortcut[] =
      R"({"capabilities":{"canMoveItemWithinPlenko":false,"canMoveItemWithinTeamPlenko":true},
          "shortcutDetails":{"targetFile":{"capabilities":{"canMoveItemOutOfPlenko":true}}}})";
  const struct {
    bool adjust;
    const char* expected;
  } kCases[] = {
      {true,
       "primary_sync_parent: '' capabilities { can_move_item_within_plenko: false "
       "can_move_item_within_team_plenko: false } shortcut_details { target_item { "
       "primary_sync_parent: '' capabilities { can_move_item_out_of_plenko: true "
       "can_move_item_out_of_team_plenko: true can_move_item_into_team_plenko: true } } }"},
      {false,
       "primary_sync_parent: '' capabilities { can_move_item_within_plenko: false "
       "can_move_item_within_team_plenko: true } shortcut_details { target_item { "
       "primary_sync_parent: '' capabilities { can_move_item_out_of_plenko: true } } }"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.adjust);
    json::Parser parser;
    parser.Parse(kShortcut);
    Item item;
    EXPECT_TRUE(ParseFileAndAdjust(&parser, &item, c.adjust));
    EXPECT_EQ(item.ShortDebugString(), Canonical<Item>(c.expected));
  }
}

TEST(ItemEntryPointsTest, FailedParseIsNotAdjusted) {
  json::Parser parser;
  parser.Parse("{\"capabilities\":");
  Item item = ParseTextProto<Item>("capabilities { can_move_item_within_plenko: true }");
  EXPECT_FALSE(ParseFileAndAdjust(&parser, &item, true));
  EXPECT_EQ(item.ShortDebugString(),
            Canonical<Item>(
                "primary_sync_parent: '' capabilities { can_move_item_within_plenko: true }"));
}

}  // namespace
}  // namespace no_combra
}  // namespace ombrel

#include "fs/core/default_item_fields.h"

#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

TEST(AddDefaultItemFieldsTest, AppendsItemFieldsAndShortcutFieldsOnlyWithShortcuts) {
  options::InitializeOptions options;
  options.add_default_field(plenko::ds::TITLE);
  CoreFeatureConfig config;
  AddDefaultItemFields(&options, config);
  ASSERT_EQ(options.default_field_size(), 1 + 50);
  EXPECT_EQ(options.default_field(0), plenko::ds::TITLE);
  EXPECT_EQ(options.default_field(1), plenko::ds::CAN_ADD_CHILDREN);
  EXPECT_EQ(options.default_field(50), plenko::ds::CAN_MOVE_CHILDREN_WITHIN_PLENKO);
  ASSERT_EQ(options.default_team_plenko_field_size(), 1);
  EXPECT_EQ(options.default_team_plenko_field(0), plenko::ds::CUSTOMER_ID);

  config.mutable_account()->set_shortcut_support(true);
  AddDefaultItemFields(&options, config);
  ASSERT_EQ(options.default_field_size(), 1 + 50 + 54);
  EXPECT_EQ(options.default_field(1 + 50 + 50), plenko::ds::SHORTCUT_TARGET_ID);
  EXPECT_EQ(options.default_field(1 + 50 + 53), plenko::ds::SHORTCUT_TARGET_FILE);
  EXPECT_EQ(options.default_team_plenko_field_size(), 2);
}

}  // namespace
}  // namespace ombrel::fs

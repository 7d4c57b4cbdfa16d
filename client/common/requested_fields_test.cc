#include "client/common/requested_fields.h"

#include <functional>
#include <vector>

#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Field;
using plenko::ds::Item;

Item Projected(std::initializer_list<Field> requested, const Item& item) {
  plenko::ds::ItemQueryRequest request;
  for (Field field : requested) request.add_field(field);
  std::set<Field> unrequested;
  ComputeUnrequestedFields(request, &unrequested);
  Item copy = item;
  ClearUnrequestedFields(unrequested, &copy);
  return copy;
}

Item FullItem() {
  Item item;
  item.set_id("i");
  item.set_stable_id(5);
  item.set_title("t");
  item.set_mime_type("text/plain");
  item.add_parent("p");
  item.add_parent_stable_id(4);
  plenko::ds::Permission* owner = item.add_owner();
  owner->set_email("o@example.test");
  owner->set_name("Owner");
  item.mutable_capabilities()->set_can_copy(true);
  item.mutable_capabilities()->set_can_edit(true);
  plenko::ds::LocalOnlyProperty* pinned = item.add_property();
  pinned->set_key("pinned");
  pinned->set_bool_value(true);
  return item;
}

TEST(RequestedFieldsTest, AllFieldsAreKnownAndAnEmptyRequestStripsAlmostEverything) {
  plenko::ds::ItemQueryRequest request;
  std::set<Field> unrequested;
  ComputeUnrequestedFields(request, &unrequested);
  EXPECT_EQ(unrequested.size(), 212u);
  Item item = Projected({}, FullItem());
  EXPECT_EQ(item.id(), "i");
  EXPECT_EQ(item.stable_id(), 5);
  EXPECT_EQ(item.parent_stable_id_size(), 1);
  EXPECT_EQ(item.property_size(), 1);
  EXPECT_FALSE(item.has_title());
  EXPECT_FALSE(item.has_mime_type());
  EXPECT_EQ(item.parent_size(), 0);
  EXPECT_EQ(item.owner_size(), 0);
  // Capabilities stay as a message, with every listed capability cleared.
  EXPECT_TRUE(item.has_capabilities());
  EXPECT_FALSE(item.capabilities().has_can_copy());
  EXPECT_FALSE(item.capabilities().has_can_edit());
}

TEST(RequestedFieldsTest, PersonSubFieldsAndTitleAliases) {
  Item email_only = Projected({plenko::ds::OWNERS__EMAIL_ADDRESS}, FullItem());
  ASSERT_EQ(email_only.owner_size(), 1);
  EXPECT_EQ(email_only.owner(0).email(), "o@example.test");
  EXPECT_FALSE(email_only.owner(0).has_name());

  Item owners = Projected({plenko::ds::OWNERS}, FullItem());
  ASSERT_EQ(owners.owner_size(), 1);
  EXPECT_EQ(owners.owner(0).name(), "Owner");

  EXPECT_TRUE(Projected({plenko::ds::NAME}, FullItem()).has_title());
  EXPECT_TRUE(Projected({plenko::ds::TITLE}, FullItem()).has_title());
  EXPECT_TRUE(Projected({plenko::ds::CAPABILITIES, plenko::ds::COPYABLE}, FullItem())
                  .capabilities()
                  .can_copy());
}


// An item carrying every nested record that the projection reaches into.
Item NestedItem() {
  Item item = FullItem();
  item.mutable_image()->set_date_millis(7);
  item.mutable_image()->set_width(640);
  item.mutable_image()->set_height(480);
  item.mutable_image()->set_rotation(90);
  item.mutable_video()->set_width(1920);
  item.mutable_video()->set_height(1080);
  item.mutable_video()->set_duration_millis(3000);
  plenko::ds::TeamPlenkoRootData* root = item.mutable_team_plenko_root_data();
  root->set_theme_color(0xff0000);
  root->set_theme_image_url("https://example.test/theme");
  root->set_theme_image_id("theme-id");
  root->set_trusted(true);
  root->set_hidden(true);
  root->add_linked_categories()->set_category_name("c");
  plenko::ds::PermissionSummary* summary = item.mutable_permission_summary();
  summary->set_entry_count(3);
  summary->set_member_count(4);
  summary->set_user_entry_count(5);
  summary->set_group_entry_count(6);
  plenko::ds::Permission* anyone = summary->add_visibility();
  anyone->set_type(plenko::ds::Permission::ANYONE);
  anyone->set_unlisted(true);
  plenko::ds::ShortcutDetails* shortcut = item.mutable_shortcut_details();
  shortcut->set_target_id("target");
  shortcut->set_target_stable_id(99);
  shortcut->set_target_mime_type("text/plain");
  shortcut->set_target_lookup_status(plenko::ds::ShortcutDetails::OK);
  shortcut->mutable_target_item()->set_id("target");
  shortcut->set_can_request_access_to_target(true);
  shortcut->set_target_resource_key("rk");
  item.mutable_client_encryption_details()->set_encryption_state(
      plenko::ds::ClientEncryptionDetails::ENCRYPTED);
  item.mutable_client_encryption_details()->mutable_decryption_metadata()->set_jwt("jwt");
  item.mutable_link_share_metadata()->set_security_update_eligible(true);
  item.mutable_link_share_metadata()->set_security_update_enabled(true);
  plenko::ds::ContentRestriction* restriction = item.add_content_restrictions();
  restriction->set_read_only(true);
  restriction->set_reason("locked");
  item.mutable_content_restriction()->set_read_only(true);
  item.mutable_last_modifying_user()->set_name("Modifier");
  item.mutable_creator()->set_name("Creator");
  item.set_user_role(plenko::ds::READER);
  item.set_creator_app_id("app");
  item.set_creator_app_value("value");
  item.add_workspace_id("w");
  item.add_workspace_stable_id(8);
  item.mutable_capabilities()->mutable_can_share_as()->set_reader(true);
  item.mutable_capabilities()->set_can_share(true);
  item.set_copyable(true);
  return item;
}

// One row per rule of the nested records: what a request keeps and what it strips.
TEST(RequestedFieldsTest, NestedRecordsKeepExactlyTheRequestedParts) {
  using plenko::ds::Permission;
  struct Case {
    const char* name;
    std::vector<Field> requested;
    std::function<void(const Item&)> check;
  };
  const Case cases[] = {
      {"image sub-fields", {plenko::ds::IMAGE_WIDTH},
       [](const Item& i) {
         ASSERT_TRUE(i.has_image());
         EXPECT_EQ(i.image().width(), 640);
         EXPECT_FALSE(i.image().has_height());
         EXPECT_FALSE(i.image().has_date_millis());
         EXPECT_FALSE(i.image().has_rotation());
       }},
      {"video sub-fields", {plenko::ds::VIDEO_DURATION_MILLIS},
       [](const Item& i) {
         ASSERT_TRUE(i.has_video());
         EXPECT_EQ(i.video().duration_millis(), 3000);
         EXPECT_FALSE(i.video().has_width());
         EXPECT_FALSE(i.video().has_height());
       }},
      {"root data", {plenko::ds::TRUSTED, plenko::ds::LINKED_CATEGORIES},
       [](const Item& i) {
         const auto& root = i.team_plenko_root_data();
         EXPECT_TRUE(root.trusted());
         EXPECT_EQ(root.linked_categories_size(), 1);
         EXPECT_FALSE(root.has_theme_color());
         EXPECT_FALSE(root.has_theme_image_url());
         EXPECT_FALSE(root.has_hidden());
         EXPECT_EQ(root.theme_image_id(), "theme-id");  // has no value of its own
       }},
      {"summary without its own value", {plenko::ds::MEMBER_COUNT},
       [](const Item& i) {
         ASSERT_TRUE(i.has_permission_summary());
         const auto& summary = i.permission_summary();
         EXPECT_EQ(summary.member_count(), 4);
         EXPECT_FALSE(summary.has_user_entry_count());
         EXPECT_FALSE(summary.has_group_entry_count());
         EXPECT_EQ(summary.entry_count(), 3);
         ASSERT_EQ(summary.visibility_size(), 1);
         EXPECT_FALSE(summary.visibility(0).has_type());
         EXPECT_EQ(summary.visibility(0).type(), Permission::USER);
         EXPECT_FALSE(summary.visibility(0).has_unlisted());
       }},
      {"summary requested keeps visibility", {plenko::ds::PERMISSION_SUMMARY},
       [](const Item& i) {
         const auto& summary = i.permission_summary();
         EXPECT_FALSE(summary.has_member_count());
         ASSERT_EQ(summary.visibility_size(), 1);
         EXPECT_EQ(summary.visibility(0).type(), Permission::ANYONE);
         EXPECT_TRUE(summary.visibility(0).unlisted());
       }},
      {"shortcut details", {plenko::ds::SHORTCUT_TARGET_MIME_TYPE},
       [](const Item& i) {
         ASSERT_TRUE(i.has_shortcut_details());
         const auto& shortcut = i.shortcut_details();
         EXPECT_EQ(shortcut.target_mime_type(), "text/plain");
         EXPECT_EQ(shortcut.target_stable_id(), 99);
         EXPECT_FALSE(shortcut.has_target_id());
         EXPECT_FALSE(shortcut.has_target_lookup_status());
         EXPECT_EQ(shortcut.target_lookup_status(), 0);
         EXPECT_FALSE(shortcut.has_target_item());
         EXPECT_FALSE(shortcut.has_can_request_access_to_target());
         EXPECT_FALSE(shortcut.has_target_resource_key());
       }},
      {"encryption", {plenko::ds::CLIENT_ENCRYPTION_DETAILS__DECRYPTION_METADATA},
       [](const Item& i) {
         ASSERT_TRUE(i.has_client_encryption_details());
         EXPECT_FALSE(i.client_encryption_details().has_encryption_state());
         EXPECT_EQ(i.client_encryption_details().decryption_metadata().jwt(), "jwt");
       }},
      {"link share", {plenko::ds::LINK_SHARE_METADATA__SECURITY_UPDATE_ENABLED},
       [](const Item& i) {
         ASSERT_TRUE(i.has_link_share_metadata());
         EXPECT_TRUE(i.link_share_metadata().security_update_enabled());
         EXPECT_FALSE(i.link_share_metadata().has_security_update_eligible());
       }},
      {"content restrictions", {plenko::ds::CONTENT_RESTRICTIONS, plenko::ds::CONTENT_RESTRICTION_REASON},
       [](const Item& i) {
         ASSERT_EQ(i.content_restrictions_size(), 1);
         EXPECT_EQ(i.content_restrictions(0).reason(), "locked");
         EXPECT_FALSE(i.content_restrictions(0).has_read_only());
         EXPECT_TRUE(i.has_content_restriction());
       }},
      {"content restriction entry without the list", {plenko::ds::CONTENT_RESTRICTION_READ_ONLY},
       [](const Item& i) {
         EXPECT_EQ(i.content_restrictions_size(), 0);
         EXPECT_TRUE(i.content_restriction().read_only());  // the singular record stays
       }},
      {"single person field", {plenko::ds::CREATOR},
       [](const Item& i) {
         EXPECT_EQ(i.creator().name(), "Creator");
         EXPECT_FALSE(i.has_last_modifying_user());
       }},
      {"role, creator app and workspaces", {},
       [](const Item& i) {
         EXPECT_FALSE(i.has_user_role());
         EXPECT_EQ(i.user_role(), plenko::ds::OWNER);
         EXPECT_FALSE(i.has_creator_app_id());
         EXPECT_FALSE(i.has_creator_app_value());
         EXPECT_EQ(i.workspace_id_size(), 0);
         EXPECT_EQ(i.workspace_stable_id_size(), 1);
         EXPECT_FALSE(i.capabilities().has_can_share_as());
         EXPECT_FALSE(i.has_copyable());
         EXPECT_TRUE(i.has_shortcut_details());  // as a record, it has no value of its own
       }},
      {"a capability by name", {plenko::ds::CAN_SHARE_AS},
       [](const Item& i) {
         EXPECT_TRUE(i.capabilities().can_share_as().reader());
         EXPECT_FALSE(i.capabilities().has_can_share());
         EXPECT_FALSE(i.capabilities().has_can_copy());
       }},
      {"capabilities requested keeps every capability", {plenko::ds::CAPABILITIES},
       [](const Item& i) {
         EXPECT_TRUE(i.capabilities().has_can_share_as());
         EXPECT_TRUE(i.capabilities().can_share());
         EXPECT_TRUE(i.capabilities().can_copy());
         EXPECT_FALSE(i.has_copyable());  // the item's own flag still goes
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plenko::ds::ItemQueryRequest request;
    for (Field field : c.requested) request.add_field(field);
    std::set<Field> unrequested;
    ComputeUnrequestedFields(request, &unrequested);
    Item item = NestedItem();
    ClearUnrequestedFields(unrequested, &item);
    EXPECT_EQ(item.id(), "i");
    c.check(item);
  }
}

// Clearing a nested record's fields never creates the record on an item that lacks it.
TEST(RequestedFieldsTest, AbsentNestedRecordsStayAbsent) {
  Item item = Projected({}, FullItem());
  EXPECT_FALSE(item.has_image());
  EXPECT_FALSE(item.has_video());
  EXPECT_FALSE(item.has_team_plenko_root_data());
  EXPECT_FALSE(item.has_permission_summary());
  EXPECT_FALSE(item.has_shortcut_details());
  EXPECT_FALSE(item.has_client_encryption_details());
  EXPECT_FALSE(item.has_link_share_metadata());
  EXPECT_FALSE(item.has_last_modifying_user());
  EXPECT_FALSE(item.has_creator());
  EXPECT_EQ(item.ByteSizeLong(), Projected({}, item).ByteSizeLong());
}

}  // namespace
}  // namespace ombrel

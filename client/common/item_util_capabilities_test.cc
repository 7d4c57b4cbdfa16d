#include <string>

#include "client/common/item_util.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

// The tests read and write deprecated capabilities on purpose: stored items still carry them.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ombrel {
namespace {

using plenko::ds::Capabilities;
using plenko::ds::Item;

template <typename T>
T Parse(const std::string& text) {
  T message;
  google::protobuf::TextFormat::Parser parser;
  parser.AllowPartialMessage(true);
  EXPECT_TRUE(parser.ParseFromString(text, &message)) << text;
  return message;
}

std::string Text(const google::protobuf::Message& message) { return message.ShortDebugString(); }

constexpr char kFolderItem[] = R"pb(id: "f" mime_type: "application/vnd.zarnok-apps.folder")pb";
constexpr char kFile[] = R"pb(id: "x" mime_type: "text/plain")pb";
constexpr char kTeamRoot[] =
    R"pb(id: "r"
         stable_id: 4
         team_plenko_stable_id: 4
         team_plenko_id: "r"
         mime_type: "application/vnd.zarnok-apps.folder")pb";

TEST(DefaultCapabilitiesTest, ByKindOfItem) {
  const std::string common =
      "can_comment: true can_copy: true can_delete: true can_download: true can_edit: true "
      "can_share: true can_trash: true can_manage_visitors: true can_rename: true "
      "can_share_to_all_users: false can_modify_content: true ";
  const std::string tail =
      "can_read_category_metadata: true can_edit_category_metadata: true "
      "can_move_item_within_plenko: true can_move_item_out_of_plenko: true ";

  Item file = Parse<Item>(kFile);
  SetDefaultCapabilities(&file);
  EXPECT_EQ(Text(file.capabilities()), common + "can_request_approval: true " + tail +
                                           "can_add_folder_from_another_plenko: true");
  EXPECT_FALSE(file.capabilities().has_can_add_children());

  Item folder = Parse<Item>(kFolderItem);
  SetDefaultCapabilities(&folder);
  EXPECT_TRUE(folder.capabilities().can_add_children());
  EXPECT_TRUE(folder.capabilities().can_remove_children());
  EXPECT_TRUE(folder.capabilities().can_list_children());
  EXPECT_TRUE(folder.capabilities().can_move_children_within_plenko());
  EXPECT_FALSE(folder.capabilities().has_can_request_approval());
  EXPECT_FALSE(folder.capabilities().has_can_manage_members());

  Item root = Parse<Item>(kTeamRoot);
  SetDefaultCapabilities(&root);
  const Capabilities& caps = root.capabilities();
  EXPECT_TRUE(caps.can_manage_members());
  EXPECT_TRUE(caps.can_rename_team_plenko());
  EXPECT_TRUE(caps.can_delete_children());
  EXPECT_TRUE(caps.can_trash_children());
  EXPECT_TRUE(caps.has_can_share_outside_domain());
  EXPECT_FALSE(caps.can_share_outside_domain());
  EXPECT_TRUE(caps.has_can_change_team_members_only_restriction());
  EXPECT_FALSE(caps.can_change_team_members_only_restriction());
  EXPECT_FALSE(caps.has_can_request_approval());

  // A team-plenko root that is not a folder still gets no approval right.
  Item file_root = Parse<Item>(R"pb(id: "r" team_plenko_id: "r" mime_type: "text/plain")pb");
  SetDefaultCapabilities(&file_root);
  EXPECT_FALSE(file_root.capabilities().has_can_request_approval());
}

TEST(DefaultCapabilitiesTest, RestrictionsAndOverride) {
  Item root = Parse<Item>(kTeamRoot);
  SetDefaultRestrictions(&root);
  SetDefaultRestrictionsOverride(&root);
  EXPECT_EQ(Text(root.restrictions()),
            "copy_requires_writer_permission: false disallow_plenko_desk: false "
            "domain_users_only: false team_members_only: false");
  EXPECT_EQ(root.restrictions_override().domain_users_only(), "notOverridden");

  Item file = Parse<Item>(kFile);
  SetDefaultRestrictions(&file);
  SetDefaultRestrictionsOverride(&file);
  EXPECT_TRUE(file.has_restrictions());
  EXPECT_EQ(file.restrictions().ByteSizeLong(), 0u);
  EXPECT_TRUE(file.has_restrictions_override());
  EXPECT_EQ(file.restrictions_override().ByteSizeLong(), 0u);
}

TEST(InheritParentCapabilitiesTest, Cases) {
  struct Case {
    const char* name;
    const char* parent_caps;  // empty: the parent has no capabilities message
    const char* child;
    const char* child_caps;
    const char* expected;
  };
  const Case cases[] = {
      {"parent without capabilities", "", kFile, "can_trash: true",
       "can_trash: true can_delete_children: false can_trash_children: false "
       "can_move_item_within_plenko: false can_move_item_out_of_plenko: false "
       "can_add_folder_from_another_plenko: false"},
      {"children flags override the parent's own", "can_trash: true can_trash_children: false",
       kFile, "",
       "can_trash: false can_move_item_within_team_plenko: false can_delete_children: false "
       "can_trash_children: false can_move_item_within_plenko: false "
       "can_move_item_out_of_plenko: false can_add_folder_from_another_plenko: false"},
      {"own flags when children flags are absent", "can_trash: true can_delete: false", kFile, "",
       "can_delete: false can_trash: true can_delete_children: false can_trash_children: false "
       "can_move_item_within_plenko: false can_move_item_out_of_plenko: false "
       "can_add_folder_from_another_plenko: false"},
      {"folder child inherits the children flags",
       "can_trash_children: true can_delete_children: false", kFolderItem, "",
       "can_delete: false can_trash: true can_move_item_within_team_plenko: true "
       "can_move_item_out_of_team_plenko: false can_move_children_within_team_plenko: true "
       "can_move_children_out_of_team_plenko: false can_delete_children: false "
       "can_trash_children: true can_move_item_within_plenko: true "
       "can_move_item_out_of_plenko: false can_move_children_within_plenko: true "
       "can_add_folder_from_another_plenko: false"},
  };
  for (const Case& c : cases) {
    Item parent = Parse<Item>(R"pb(id: "p")pb");
    if (*c.parent_caps != '\0') {
      *parent.mutable_capabilities() = Parse<Capabilities>(c.parent_caps);
    }
    Item child = Parse<Item>(c.child);
    *child.mutable_capabilities() = Parse<Capabilities>(c.child_caps);
    InheritParentCapabilities(parent, &child);
    EXPECT_EQ(Text(child.capabilities()), c.expected) << c.name;
  }
}

TEST(CapabilityPropagationTest, DiffAndEqualityIgnoreUnpropagatedFields) {
  const Capabilities a = Parse<Capabilities>("can_untrash: true can_edit: true");
  const Capabilities b = Parse<Capabilities>("can_untrash: false can_edit: true");
  EXPECT_TRUE(CapabilitiesEqualForPropagation(a, b));
  EXPECT_EQ(DiffPropagatedCapabilities(a, b).ByteSizeLong(), 0u);

  // Absent counts as false in both.
  const Capabilities absent;
  const Capabilities explicit_false = Parse<Capabilities>("can_edit: false can_read: false");
  EXPECT_TRUE(CapabilitiesEqualForPropagation(absent, explicit_false));
  EXPECT_EQ(DiffPropagatedCapabilities(absent, explicit_false).ByteSizeLong(), 0u);

  const Capabilities old_caps = Parse<Capabilities>(
      "can_edit: true can_trash_children: true can_manage_members: true "
      "can_move_item_within_team_plenko: true");
  const Capabilities new_caps =
      Parse<Capabilities>("can_copy: true can_move_team_plenko_item: true");
  EXPECT_EQ(Text(DiffPropagatedCapabilities(old_caps, new_caps)),
            "can_copy: true can_edit: false can_move_team_plenko_item: true "
            "can_move_item_within_team_plenko: false can_trash_children: false");
  EXPECT_FALSE(CapabilitiesEqualForPropagation(old_caps, new_caps));

  // Compared without being propagated, and the reverse.
  EXPECT_FALSE(CapabilitiesEqualForPropagation(absent, Parse<Capabilities>("can_read: true")));
  EXPECT_TRUE(CapabilitiesEqualForPropagation(
      absent, Parse<Capabilities>("can_move_item_within_team_plenko: true")));
}

TEST(CapabilityPropagationTest, ApplyChanges) {
  struct Case {
    const char* name;
    const char* changes;
    const char* child;
    const char* child_caps;
    const char* expected;
  };
  const Case cases[] = {
      {"remove children outside a team plenko", "can_remove_children: false", kFile,
       "can_trash: true can_delete: true",
       "can_delete: false can_trash: false can_move_team_plenko_item: false "
       "can_move_item_into_team_plenko: false"},
      {"remove children inside a team plenko", "can_remove_children: false",
       R"pb(id: "x" mime_type: "text/plain" team_plenko_stable_id: 4)pb",
       "can_trash: true can_delete: true",
       "can_delete: true can_trash: true can_move_team_plenko_item: false "
       "can_move_item_into_team_plenko: false"},
      {"own trash right wins", "can_trash_children: false can_trash: true", kFile, "",
       "can_trash: true can_move_item_within_team_plenko: false"},
      {"folder takes children flags", "can_trash_children: true can_add_children: false", kFolderItem,
       "",
       "can_add_children: false can_trash: true can_move_item_within_team_plenko: true "
       "can_move_children_within_team_plenko: true can_trash_children: true"},
      {"file takes copy, folder does not", "can_copy: false", kFile, "", "can_copy: false"},
      {"folder ignores copy", "can_copy: false", kFolderItem, "can_copy: true", "can_copy: true"},
      {"plain fields", "can_edit: false can_manage_members: true can_print: true", kFile, "",
       "can_edit: false can_manage_members: true"},
  };
  for (const Case& c : cases) {
    Item child = Parse<Item>(c.child);
    *child.mutable_capabilities() = Parse<Capabilities>(c.child_caps);
    ApplyCapabilityChanges(Parse<Capabilities>(c.changes), &child);
    EXPECT_EQ(Text(child.capabilities()), c.expected) << c.name;
  }
}

TEST(CapabilityPropagationTest, RestrictionsEquality) {
  using plenko::ds::Restrictions;
  using plenko::ds::RestrictionsOverride;
  EXPECT_TRUE(RestrictionsEqual(Restrictions(), Parse<Restrictions>("domain_users_only: false")));
  EXPECT_FALSE(RestrictionsEqual(Restrictions(), Parse<Restrictions>("team_members_only: true")));
  EXPECT_TRUE(RestrictionsOverrideEqual(RestrictionsOverride(),
                                        Parse<RestrictionsOverride>("domain_users_only: \"\"")));
  EXPECT_FALSE(RestrictionsOverrideEqual(
      RestrictionsOverride(), Parse<RestrictionsOverride>("domain_users_only: \"notOverridden\"")));
}

}  // namespace
}  // namespace ombrel

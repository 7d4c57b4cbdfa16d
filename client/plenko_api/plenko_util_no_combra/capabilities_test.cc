#include "client/plenko_api/plenko_util_no_combra/capabilities.h"

#include <string>

#include "client/plenko_api/plenko_util_no_combra/json_test_util_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace no_combra {
namespace {

using plenko::ds::Item;

struct CapabilityCase {
  const char* json;      // The "capabilities" object.
  const char* expected;  // The item's capabilities, as text.
};

std::string FileCapabilities(const char* json) {
  return ReadJson<Item>(json, &ParseFileCapabilities).capabilities().ShortDebugString();
}

std::string SharedStoreCapabilities(const char* json) {
  return ReadJson<Item>(json, &ParseSharedStoreCapabilities).capabilities().ShortDebugString();
}

TEST(CapabilitiesTest, EveryFileMemberFillsItsField) {
  const CapabilityCase kCases[] = {
      {R"({"canAddChildren":true})", "can_add_children: true"},
      {R"({"canComment":false})", "can_comment: false"},
      {R"({"canCopy":true})", "can_copy: true"},
      {R"({"canDownload":true})", "can_download: true"},
      {R"({"canEdit":true})", "can_edit: true"},
      {R"({"canManageMembers":true})", "can_manage_members: true"},
      {R"({"canManageVisitors":true})", "can_manage_visitors: true"},
      {R"({"canRename":true})", "can_rename: true"},
      {R"({"canPrint":true})", "can_print: true"},
      {R"({"canListChildren":true})", "can_list_children: true"},
      {R"({"canTrashChildren":true})", "can_trash_children: true"},
      {R"({"canDeleteChildren":true})", "can_delete_children: true"},
      {R"({"canAddFolderFromAnotherPlenko":true})", "can_add_folder_from_another_plenko: true"},
      {R"({"canMoveChildrenOutOfPlenko":true})", "can_move_children_out_of_team_plenko: true"},
      {R"({"canRemoveChildren":true})", "can_remove_children: true"},
      {R"({"canDelete":true})", "can_delete: true"},
      {R"({"canTrash":true})", "can_trash: true"},
      {R"({"canReadTeamPlenko":true})", "can_read_team_plenko: true"},
      {R"({"canReadPlenko":true})", "can_read_team_plenko: true"},
      {R"({"canMoveTeamPlenkoItem":true})", "can_move_team_plenko_item: true"},
      {R"({"canMovePlenkoItem":true})", "can_move_team_plenko_item: true"},
      {R"({"canShareAsCommenter":true})", "can_share_as { commenter: true }"},
      {R"({"canShareAsFileOrganizer":true})", "can_share_as { file_organizer: true }"},
      {R"({"canShareAsOrganizer":true})", "can_share_as { organizer: true }"},
      {R"({"canShareAsOwner":true})", "can_share_as { owner: true }"},
      {R"({"canShareAsReader":true})", "can_share_as { reader: true }"},
      {R"({"canShareAsWriter":true})", "can_share_as { writer: true }"},
      {R"({"canSharePublishedViewAsReader":true})",
       "can_share_as { published_view_as_reader: true }"},
      {R"({"canMoveItemIntoTeamPlenko":true})", "can_move_item_into_team_plenko: true"},
      {R"({"canMoveItemIntoPlenko":true})", "can_move_item_into_team_plenko: true"},
      {R"({"canUntrash":true})", "can_untrash: true"},
      {R"({"canModifyContent":true})", "can_modify_content: true"},
      {R"({"canModifyContentRestriction":true})", "can_modify_content_restriction: true"},
      {R"({"canShareToAllUsers":true})", "can_share_to_all_users: true"},
      {R"({"canMoveItemWithinTeamPlenko":true})", "can_move_item_within_team_plenko: true"},
      {R"({"canMoveItemWithinPlenko":true})", "can_move_item_within_plenko: true"},
      {R"({"canMoveItemOutOfTeamPlenko":true})", "can_move_item_out_of_team_plenko: true"},
      {R"({"canMoveItemOutOfPlenko":true})", "can_move_item_out_of_plenko: true"},
      {R"({"canMoveChildrenWithinTeamPlenko":true})", "can_move_children_within_team_plenko: true"},
      {R"({"canMoveChildrenOutOfTeamPlenko":true})", "can_move_children_out_of_team_plenko: true"},
      {R"({"canRequestApproval":true})", "can_request_approval: true"},
      {R"({"canReadCategoryMetadata":true})", "can_read_category_metadata: true"},
      {R"({"canEditCategoryMetadata":true})", "can_edit_category_metadata: true"},
      {R"({"canSetMissingRequiredFields":true})", "can_set_missing_required_fields: true"},
      {R"({"canRead":true})", "can_read: true"},
      {R"({"canAddMyPlenkoParent":true})", "can_add_my_plenko_parent: true"},
      {R"({"canRemoveMyPlenkoParent":true})", "can_remove_my_plenko_parent: true"},
      {R"({"canChangeSecurityUpdateEnabled":true})", "can_change_security_update_enabled: true"},
      // Shared-store members mean nothing on a file.
      {R"({"canShareOutsideDomain":true,"canDeletePlenko":true,"canRenameTeamPlenko":true})", ""},
  };
  for (const CapabilityCase& c : kCases) {
    EXPECT_EQ(FileCapabilities(c.json), Canonical<plenko::ds::Capabilities>(c.expected)) << c.json;
  }
}

TEST(CapabilitiesTest, EverySharedStoreMemberFillsItsField) {
  const CapabilityCase kCases[] = {
      {R"({"canDeletePlenko":true})", "can_delete: true"},
      {R"({"canDeleteTeamPlenko":true})", "can_delete: true"},
      {R"({"canChangePlenkoBackground":true})", "can_change_team_plenko_background: true"},
      {R"({"canChangeTeamPlenkoBackground":true})", "can_change_team_plenko_background: true"},
      {R"({"canRenamePlenko":true})", "can_rename_team_plenko: true"},
      {R"({"canRenameTeamPlenko":true})", "can_rename_team_plenko: true"},
      {R"({"canChangePlenkoMembersOnlyRestriction":true})",
       "can_change_team_members_only_restriction: true"},
      {R"({"canChangeTeamMembersOnlyRestriction":true})",
       "can_change_team_members_only_restriction: true"},
      {R"({"canShareOutsideDomain":false})", "can_share_outside_domain: false"},
      {R"({"canShareToAllUsers":true})", "can_share_to_all_users: true"},
      {R"({"canChangeCopyRequiresWriterPermissionRestriction":true})",
       "can_change_copy_requires_writer_permission_restriction: true"},
      {R"({"canChangeDisallowPlenkoDeskRestriction":true})",
       "can_change_disallow_plenko_desk_restriction: true"},
      {R"({"canChangeDomainUsersOnlyRestriction":true})",
       "can_change_domain_users_only_restriction: true"},
      // Common rows.
      {R"({"canAddChildren":true,"canListChildren":false,"canEdit":true})",
       "can_add_children: true can_list_children: false can_edit: true"},
      {R"({"canMoveChildrenWithinPlenko":true})",
       "can_move_children_within_plenko: true can_move_children_within_team_plenko: true"},
      // File members mean nothing on a shared store.
      {R"({"canRemoveChildren":true,"canShareAsReader":true,"canTrash":true})", ""},
  };
  for (const CapabilityCase& c : kCases) {
    EXPECT_EQ(SharedStoreCapabilities(c.json), Canonical<plenko::ds::Capabilities>(c.expected))
        << c.json;
  }
}

TEST(CapabilitiesTest, MembersThatShareOrFillSeveralFields) {
  const CapabilityCase kCases[] = {
      {R"({"canShare":true})", "can_share: true can_manage_visitors: true"},
      {R"({"canShare":true,"canManageVisitors":false})",
       "can_share: true can_manage_visitors: false"},
      {R"({"canShare":"true"})", ""},
      {R"({"canMoveChildrenWithinPlenko":true,"canMoveChildrenWithinTeamPlenko":false})",
       "can_move_children_within_plenko: true can_move_children_within_team_plenko: false"},
      {R"({"canReadPlenko":false,"canReadTeamPlenko":true})", "can_read_team_plenko: true"},
      {R"({"canShareAsReader":null})", "can_share_as {}"},
      {R"({"canCopy":"yes","canEdit":1,"CanCopy":true})", ""},
  };
  for (const CapabilityCase& c : kCases) {
    EXPECT_EQ(FileCapabilities(c.json), Canonical<plenko::ds::Capabilities>(c.expected)) << c.json;
  }
}

TEST(CapabilitiesTest, FileCapabilitiesCopyCommentAndEditIntoTheItem) {
  const struct {
    const char* json;
    const char* item;
  } kCases[] = {
      {R"({"canComment":true,"canEdit":false})",
       "can_comment: true editable: false "
       "capabilities { can_comment: true can_edit: false }"},
      {R"({"canCopy":true})", "capabilities { can_copy: true }"},
      {R"("not an object")", "capabilities {}"},
      {"null", "capabilities {}"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ReadJson<Item>(c.json, &ParseFileCapabilities).ShortDebugString(),
              Canonical<Item>(c.item))
        << c.json;
  }
}

TEST(CapabilitiesTest, AdjustShareCapabilities) {
  const struct {
    const char* item;
    bool use_new_names;
    const char* adjusted;
  } kCases[] = {
      {"capabilities { can_share_to_all_users: true }", true,
       "capabilities { can_share_outside_domain: true }"},
      {"capabilities { can_share_to_all_users: true }", false, "capabilities {}"},
      {"capabilities { can_share_to_all_users: false can_share_outside_domain: true }", false,
       "capabilities { can_share_outside_domain: true }"},
      {"capabilities { can_copy: true }", true,
       "capabilities { can_copy: true can_share_outside_domain: false }"},
      {"title: 'no capabilities'", true, "title: 'no capabilities'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.item);
    Item item = ParseTextProto<Item>(c.item);
    AdjustShareCapabilities(&item, c.use_new_names);
    EXPECT_EQ(item.ShortDebugString(), Canonical<Item>(c.adjusted));
  }
}

}  // namespace
}  // namespace no_combra
}  // namespace ombrel

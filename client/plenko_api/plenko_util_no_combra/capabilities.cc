#include "client/plenko_api/plenko_util_no_combra/capabilities.h"

#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"

// Several capabilities and the item's `editable` and `can_comment` are marked deprecated in the
// schema, yet the service still sends them and stored items carry them.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ombrel {
namespace no_combra {
namespace {

using plenko::ds::CanShareAs;
using plenko::ds::Capabilities;
using CapabilityTable = json::FieldTable<Capabilities>;

// "canShare" fills `can_manage_visitors` too while that is still absent. Members are visited in
// name order, so a "canManageVisitors" member, which sorts first, always wins over it.
void ShareSetter(json::Parser* parser, Capabilities* capabilities) {
  bool value = false;
  if (!parser->GetBool(&value)) return;
  capabilities->set_can_share(value);
  if (!capabilities->has_can_manage_visitors()) capabilities->set_can_manage_visitors(value);
}

// The newer "canMoveChildrenWithinPlenko" fills the older field as well; the older member, which
// sorts after it, wins for the older field when both are present.
void MoveChildrenWithinSetter(json::Parser* parser, Capabilities* capabilities) {
  bool value = false;
  if (!parser->GetBool(&value)) return;
  capabilities->set_can_move_children_within_plenko(value);
  capabilities->set_can_move_children_within_team_plenko(value);
}

// Adds the rows that both tables share; a name the table already holds keeps its own row.
void AddCommonCapabilityFields(CapabilityTable* fields) {
  fields->insert({
      {"canAddChildren", &CapabilitiesSetter<&Capabilities::set_can_add_children>},
      {"canComment", &CapabilitiesSetter<&Capabilities::set_can_comment>},
      {"canCopy", &CapabilitiesSetter<&Capabilities::set_can_copy>},
      {"canDownload", &CapabilitiesSetter<&Capabilities::set_can_download>},
      {"canEdit", &CapabilitiesSetter<&Capabilities::set_can_edit>},
      {"canManageMembers", &CapabilitiesSetter<&Capabilities::set_can_manage_members>},
      {"canShare", &ShareSetter},
      {"canManageVisitors", &CapabilitiesSetter<&Capabilities::set_can_manage_visitors>},
      {"canRename", &CapabilitiesSetter<&Capabilities::set_can_rename>},
      {"canPrint", &CapabilitiesSetter<&Capabilities::set_can_print>},
      {"canListChildren", &CapabilitiesSetter<&Capabilities::set_can_list_children>},
      {"canTrashChildren", &CapabilitiesSetter<&Capabilities::set_can_trash_children>},
      {"canDeleteChildren", &CapabilitiesSetter<&Capabilities::set_can_delete_children>},
      {"canAddFolderFromAnotherPlenko",
       &CapabilitiesSetter<&Capabilities::set_can_add_folder_from_another_plenko>},
      {"canMoveChildrenWithinPlenko", &MoveChildrenWithinSetter},
      {"canMoveChildrenOutOfPlenko",
       &CapabilitiesSetter<&Capabilities::set_can_move_children_out_of_team_plenko>},
  });
}

const CapabilityTable& FileCapabilityFields() {
  static const CapabilityTable* const fields = [] {
    auto* table = new CapabilityTable{
        {"canAddFolderFromAnotherPlenko",
         &CapabilitiesSetter<&Capabilities::set_can_add_folder_from_another_plenko>},
        {"canRemoveChildren", &CapabilitiesSetter<&Capabilities::set_can_remove_children>},
        {"canDelete", &CapabilitiesSetter<&Capabilities::set_can_delete>},
        {"canTrash", &CapabilitiesSetter<&Capabilities::set_can_trash>},
        {"canReadTeamPlenko", &CapabilitiesSetter<&Capabilities::set_can_read_team_plenko>},
        {"canReadPlenko", &CapabilitiesSetter<&Capabilities::set_can_read_team_plenko>},
        {"canMoveTeamPlenkoItem",
         &CapabilitiesSetter<&Capabilities::set_can_move_team_plenko_item>},
        {"canMovePlenkoItem", &CapabilitiesSetter<&Capabilities::set_can_move_team_plenko_item>},
        {"canShareAsCommenter", &CanShareAsSetter<&CanShareAs::set_commenter>},
        {"canShareAsFileOrganizer", &CanShareAsSetter<&CanShareAs::set_file_organizer>},
        {"canShareAsOrganizer", &CanShareAsSetter<&CanShareAs::set_organizer>},
        {"canShareAsOwner", &CanShareAsSetter<&CanShareAs::set_owner>},
        {"canShareAsReader", &CanShareAsSetter<&CanShareAs::set_reader>},
        {"canShareAsWriter", &CanShareAsSetter<&CanShareAs::set_writer>},
        {"canSharePublishedViewAsReader",
         &CanShareAsSetter<&CanShareAs::set_published_view_as_reader>},
        {"canMoveItemIntoTeamPlenko",
         &CapabilitiesSetter<&Capabilities::set_can_move_item_into_team_plenko>},
        {"canMoveItemIntoPlenko",
         &CapabilitiesSetter<&Capabilities::set_can_move_item_into_team_plenko>},
        {"canUntrash", &CapabilitiesSetter<&Capabilities::set_can_untrash>},
        {"canModifyContent", &CapabilitiesSetter<&Capabilities::set_can_modify_content>},
        {"canModifyContentRestriction",
         &CapabilitiesSetter<&Capabilities::set_can_modify_content_restriction>},
        {"canShareToAllUsers", &CapabilitiesSetter<&Capabilities::set_can_share_to_all_users>},
        {"canMoveItemWithinTeamPlenko",
         &CapabilitiesSetter<&Capabilities::set_can_move_item_within_team_plenko>},
        {"canMoveItemWithinPlenko",
         &CapabilitiesSetter<&Capabilities::set_can_move_item_within_plenko>},
        {"canMoveItemOutOfTeamPlenko",
         &CapabilitiesSetter<&Capabilities::set_can_move_item_out_of_team_plenko>},
        {"canMoveItemOutOfPlenko",
         &CapabilitiesSetter<&Capabilities::set_can_move_item_out_of_plenko>},
        {"canMoveChildrenWithinTeamPlenko",
         &CapabilitiesSetter<&Capabilities::set_can_move_children_within_team_plenko>},
        {"canMoveChildrenOutOfTeamPlenko",
         &CapabilitiesSetter<&Capabilities::set_can_move_children_out_of_team_plenko>},
        {"canRequestApproval", &CapabilitiesSetter<&Capabilities::set_can_request_approval>},
        {"canReadCategoryMetadata",
         &CapabilitiesSetter<&Capabilities::set_can_read_category_metadata>},
        {"canEditCategoryMetadata",
         &CapabilitiesSetter<&Capabilities::set_can_edit_category_metadata>},
        {"canSetMissingRequiredFields",
         &CapabilitiesSetter<&Capabilities::set_can_set_missing_required_fields>},
        {"canRead", &CapabilitiesSetter<&Capabilities::set_can_read>},
        {"canAddMyPlenkoParent", &CapabilitiesSetter<&Capabilities::set_can_add_my_plenko_parent>},
        {"canRemoveMyPlenkoParent",
         &CapabilitiesSetter<&Capabilities::set_can_remove_my_plenko_parent>},
        {"canChangeSecurityUpdateEnabled",
         &CapabilitiesSetter<&Capabilities::set_can_change_security_update_enabled>},
    };
    AddCommonCapabilityFields(table);
    return table;
  }();
  return *fields;
}

const CapabilityTable& SharedStoreCapabilityFields() {
  static const CapabilityTable* const fields = [] {
    auto* table = new CapabilityTable{
        {"canDeletePlenko", &CapabilitiesSetter<&Capabilities::set_can_delete>},
        {"canDeleteTeamPlenko", &CapabilitiesSetter<&Capabilities::set_can_delete>},
        {"canChangePlenkoBackground",
         &CapabilitiesSetter<&Capabilities::set_can_change_team_plenko_background>},
        {"canChangeTeamPlenkoBackground",
         &CapabilitiesSetter<&Capabilities::set_can_change_team_plenko_background>},
        {"canRenamePlenko", &CapabilitiesSetter<&Capabilities::set_can_rename_team_plenko>},
        {"canRenameTeamPlenko", &CapabilitiesSetter<&Capabilities::set_can_rename_team_plenko>},
        {"canChangePlenkoMembersOnlyRestriction",
         &CapabilitiesSetter<&Capabilities::set_can_change_team_members_only_restriction>},
        {"canChangeTeamMembersOnlyRestriction",
         &CapabilitiesSetter<&Capabilities::set_can_change_team_members_only_restriction>},
        {"canShareOutsideDomain", &CapabilitiesSetter<&Capabilities::set_can_share_outside_domain>},
        {"canShareToAllUsers", &CapabilitiesSetter<&Capabilities::set_can_share_to_all_users>},
        {"canChangeCopyRequiresWriterPermissionRestriction",
         &CapabilitiesSetter<
             &Capabilities::set_can_change_copy_requires_writer_permission_restriction>},
        {"canChangeDisallowPlenkoDeskRestriction",
         &CapabilitiesSetter<&Capabilities::set_can_change_disallow_plenko_desk_restriction>},
        {"canChangeDomainUsersOnlyRestriction",
         &CapabilitiesSetter<&Capabilities::set_can_change_domain_users_only_restriction>},
    };
    AddCommonCapabilityFields(table);
    return table;
  }();
  return *fields;
}

}  // namespace

void ParseFileCapabilities(json::Parser* parser, plenko::ds::Item* item) {
  Capabilities* capabilities = item->mutable_capabilities();
  json::ParseFields(parser, FileCapabilityFields(), capabilities);
  if (capabilities->has_can_comment()) item->set_can_comment(capabilities->can_comment());
  if (capabilities->has_can_edit()) item->set_editable(capabilities->can_edit());
}

void ParseSharedStoreCapabilities(json::Parser* parser, plenko::ds::Item* item) {
  json::ParseFields(parser, SharedStoreCapabilityFields(), item->mutable_capabilities());
}

void AdjustShareCapabilities(plenko::ds::Item* item, bool use_new_names) {
  if (!item->has_capabilities()) return;
  Capabilities* capabilities = item->mutable_capabilities();
  if (use_new_names) {
    capabilities->set_can_share_outside_domain(capabilities->can_share_to_all_users());
  }
  capabilities->clear_can_share_to_all_users();
}

}  // namespace no_combra
}  // namespace ombrel

// The shared-store resource of the REST API in its two generations: `Plenko` (the "plenkos"
// resource) and the older `TeamPlenko` ("teamplenkos"). They share their layout and differ in the
// names of a few capability and restriction members.
#ifndef CLIENT_PLENKO_API_V2_SHARED_STORE_H_
#define CLIENT_PLENKO_API_V2_SHARED_STORE_H_

#include "client/plenko_api/v2/file.h"
#include "client/plenko_api/v2/json_accessors.h"

// The members of a shared store that both generations name alike, below its class boilerplate.
#define ZPA_JSON_SHARED_STORE_COMMON                                                     \
  ZPA_JSON_STRING(id, "id")                                                              \
  ZPA_JSON_STRING(kind, "kind")                                                          \
  ZPA_JSON_STRING(name, "name")                                                          \
  ZPA_JSON_DATE_TIME(created_date, "createdDate")                                        \
  ZPA_JSON_STRING(background_image_link, "backgroundImageLink")                          \
  ZPA_JSON_STRING(background_image_grid_view_link, "backgroundImageGridViewLink")        \
  ZPA_JSON_STRING(background_image_list_view_link, "backgroundImageListViewLink")        \
  ZPA_JSON_STRING(color_rgb, "colorRgb")                                                 \
  ZPA_JSON_STRING(theme_id, "themeId")                                                   \
  ZPA_JSON_BOOL(trusted, "trusted")                                                      \
  ZPA_JSON_BOOL(hidden, "hidden")                                                        \
  ZPA_JSON_INT64(recursive_file_count, "recursiveFileCount")                             \
  ZPA_JSON_INT64(recursive_folder_count, "recursiveFolderCount")                         \
  ZPA_JSON_STRING(primary_domain_name, "primaryDomainName")                              \
  ZPA_JSON_STRING(organization_display_name, "organizationDisplayName")                  \
  ZPA_JSON_STRING(customer_id, "customerId")

// Capability members of a shared store that both generations name alike.
#define ZPA_JSON_SHARED_STORE_CAPABILITIES                                                \
  ZPA_JSON_COMMON_CAPABILITIES                                                            \
  ZPA_JSON_BOOL(can_move_children_out_of_plenko, "canMoveChildrenOutOfPlenko")           \
  ZPA_JSON_BOOL(can_change_copy_requires_writer_permission_restriction,                   \
                "canChangeCopyRequiresWriterPermissionRestriction")                       \
  ZPA_JSON_BOOL(can_change_disallow_plenko_desk_restriction,                              \
                "canChangeDisallowPlenkoDeskRestriction")                                 \
  ZPA_JSON_BOOL(can_change_domain_users_only_restriction, "canChangeDomainUsersOnlyRestriction")

#define ZPA_JSON_SHARED_STORE_RESTRICTIONS                                                \
  ZPA_JSON_BOOL(copy_requires_writer_permission, "copyRequiresWriterPermission")          \
  ZPA_JSON_BOOL(disallow_plenko_desk, "disallowPlenkoDesk")                               \
  ZPA_JSON_BOOL(domain_users_only, "domainUsersOnly")

#define ZPA_JSON_SHARED_STORE_PERMISSIONS_SUMMARY                                         \
  ZPA_JSON_INT32(member_count, "memberCount")                                             \
  ZPA_JSON_INT32(user_entry_count, "userEntryCount")                                      \
  ZPA_JSON_INT32(group_entry_count, "groupEntryCount")

namespace zarnok_plenko_api {

class Plenko : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(Plenko)

  class PlenkoCapabilities : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(PlenkoCapabilities)
    ZPA_JSON_SHARED_STORE_CAPABILITIES
    ZPA_JSON_BOOL(can_delete_plenko, "canDeletePlenko")
    ZPA_JSON_BOOL(can_change_plenko_background, "canChangePlenkoBackground")
    ZPA_JSON_BOOL(can_rename_plenko, "canRenamePlenko")
    ZPA_JSON_BOOL(can_change_plenko_members_only_restriction,
                  "canChangePlenkoMembersOnlyRestriction")
    ZPA_JSON_BOOL(can_share_to_all_users, "canShareToAllUsers")
  };

  class PlenkoRestrictions : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(PlenkoRestrictions)
    ZPA_JSON_SHARED_STORE_RESTRICTIONS
    ZPA_JSON_BOOL(plenko_members_only, "plenkoMembersOnly")
  };

  class PlenkoRestrictionsOverride : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(PlenkoRestrictionsOverride)
    ZPA_JSON_STRING(domain_users_only, "domainUsersOnly")
  };

  class PlenkoPermissionsSummary : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(PlenkoPermissionsSummary)
    ZPA_JSON_SHARED_STORE_PERMISSIONS_SUMMARY
  };

  ZPA_JSON_SHARED_STORE_COMMON
  ZPA_JSON_OBJECT(PlenkoCapabilities, capabilities, "capabilities")
  ZPA_JSON_OBJECT(PlenkoRestrictions, restrictions, "restrictions")
  ZPA_JSON_OBJECT(PlenkoRestrictionsOverride, restrictions_override, "restrictionsOverride")
  ZPA_JSON_OBJECT(PlenkoPermissionsSummary, permissions_summary, "permissionsSummary")
};

class PlenkoList : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(PlenkoList)
  ZPA_JSON_STRING(kind, "kind")
  ZPA_JSON_ARRAY(Plenko, items, "items")
  ZPA_JSON_STRING(next_page_token, "nextPageToken")
};

class TeamPlenko : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(TeamPlenko)

  class TeamPlenkoCapabilities : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(TeamPlenkoCapabilities)
    ZPA_JSON_SHARED_STORE_CAPABILITIES
    ZPA_JSON_BOOL(can_delete_team_plenko, "canDeleteTeamPlenko")
    ZPA_JSON_BOOL(can_change_team_plenko_background, "canChangeTeamPlenkoBackground")
    ZPA_JSON_BOOL(can_rename_team_plenko, "canRenameTeamPlenko")
    ZPA_JSON_BOOL(can_change_team_members_only_restriction,
                  "canChangeTeamMembersOnlyRestriction")
    ZPA_JSON_BOOL(can_share_outside_domain, "canShareOutsideDomain")
  };

  class TeamPlenkoRestrictions : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(TeamPlenkoRestrictions)
    ZPA_JSON_SHARED_STORE_RESTRICTIONS
    ZPA_JSON_BOOL(team_members_only, "teamMembersOnly")
  };

  class TeamPlenkoRestrictionsOverride : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(TeamPlenkoRestrictionsOverride)
    ZPA_JSON_STRING(domain_users_only, "domainUsersOnly")
  };

  class TeamPlenkoPermissionsSummary : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(TeamPlenkoPermissionsSummary)
    ZPA_JSON_SHARED_STORE_PERMISSIONS_SUMMARY
  };

  ZPA_JSON_SHARED_STORE_COMMON
  ZPA_JSON_OBJECT(TeamPlenkoCapabilities, capabilities, "capabilities")
  ZPA_JSON_OBJECT(TeamPlenkoRestrictions, restrictions, "restrictions")
  ZPA_JSON_OBJECT(TeamPlenkoRestrictionsOverride, restrictions_override, "restrictionsOverride")
  ZPA_JSON_OBJECT(TeamPlenkoPermissionsSummary, permissions_summary, "permissionsSummary")
};

class TeamPlenkoList : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(TeamPlenkoList)
  ZPA_JSON_STRING(kind, "kind")
  ZPA_JSON_ARRAY(TeamPlenko, items, "items")
  ZPA_JSON_STRING(next_page_token, "nextPageToken")
};

}  // namespace zarnok_plenko_api

#endif  // CLIENT_PLENKO_API_V2_SHARED_STORE_H_

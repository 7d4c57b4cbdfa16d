// The file resource of the REST API and the resources around it: its parts (parents, permissions,
// properties, action items, content restrictions), the file list, the change feed, generated ids
// and revisions. Each class gives typed access to the keys the client reads or writes; the
// conversion to items lives in plenko_util_file.
#ifndef CLIENT_PLENKO_API_V2_FILE_H_
#define CLIENT_PLENKO_API_V2_FILE_H_

#include <string>

#include "client/plenko_api/v2/json_accessors.h"
#include "client/plenko_api/v2/user.h"

namespace zarnok_plenko_api {

// The capability members that files and both generations of shared stores share.
#define ZPA_JSON_COMMON_CAPABILITIES                                                      \
  ZPA_JSON_BOOL(can_add_children, "canAddChildren")                                       \
  ZPA_JSON_BOOL(can_add_folder_from_another_plenko, "canAddFolderFromAnotherPlenko")      \
  ZPA_JSON_BOOL(can_comment, "canComment")                                                \
  ZPA_JSON_BOOL(can_copy, "canCopy")                                                      \
  ZPA_JSON_BOOL(can_delete_children, "canDeleteChildren")                                 \
  ZPA_JSON_BOOL(can_download, "canDownload")                                              \
  ZPA_JSON_BOOL(can_edit, "canEdit")                                                      \
  ZPA_JSON_BOOL(can_list_children, "canListChildren")                                     \
  ZPA_JSON_BOOL(can_manage_members, "canManageMembers")                                   \
  ZPA_JSON_BOOL(can_move_children_within_plenko, "canMoveChildrenWithinPlenko")           \
  ZPA_JSON_BOOL(can_print, "canPrint")                                                    \
  ZPA_JSON_BOOL(can_rename, "canRename")                                                  \
  ZPA_JSON_BOOL(can_share, "canShare")                                                    \
  ZPA_JSON_BOOL(can_trash_children, "canTrashChildren")

// One parent of a file.
class ParentReference : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(ParentReference)
  ZPA_JSON_STRING(id, "id")
  ZPA_JSON_STRING(kind, "kind")
  ZPA_JSON_BOOL(is_root, "isRoot")
};

// One permission of a file: the caller's own ("userPermission") or a summary entry.
class Permission : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(Permission)
  ZPA_JSON_STRING(id, "id")
  ZPA_JSON_STRING(type, "type")
  ZPA_JSON_STRING(role, "role")
  ZPA_JSON_STRING(user_id, "userId")
  ZPA_JSON_STRING(name, "name")
  ZPA_JSON_STRING(photo_link, "photoLink")
  ZPA_JSON_STRING(email_address, "emailAddress")
  ZPA_JSON_STRING(audience_id, "audienceId")
  ZPA_JSON_STRING(customer_id, "customerId")
  ZPA_JSON_STRING(domain, "domain")
  ZPA_JSON_BOOL(with_link, "withLink")
};

// One custom property of a file.
class Property : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(Property)
  ZPA_JSON_STRING(key, "key")
  ZPA_JSON_STRING(value, "value")
  ZPA_JSON_STRING(visibility, "visibility")
};

class ActionItem : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(ActionItem)
  ZPA_JSON_STRING(id, "id")
  ZPA_JSON_STRING(type, "type")
};

class ContentRestriction : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(ContentRestriction)
  ZPA_JSON_BOOL(read_only, "readOnly")
  ZPA_JSON_STRING(reason, "reason")
  ZPA_JSON_OBJECT(User, restricting_user, "restrictingUser")
  ZPA_JSON_DATE_TIME(restriction_date, "restrictionDate")
  ZPA_JSON_STRING(type, "type")
};

class File : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(File)

  class FileLabels : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(FileLabels)
    ZPA_JSON_BOOL(starred, "starred")
    ZPA_JSON_BOOL(hidden, "hidden")
    ZPA_JSON_BOOL(trashed, "trashed")
    ZPA_JSON_BOOL(restricted, "restricted")
    ZPA_JSON_BOOL(viewed, "viewed")
  };

  class FileCapabilities : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(FileCapabilities)
    ZPA_JSON_COMMON_CAPABILITIES
    ZPA_JSON_BOOL(can_add_my_plenko_parent, "canAddMyPlenkoParent")
    ZPA_JSON_BOOL(can_change_security_update_enabled, "canChangeSecurityUpdateEnabled")
    ZPA_JSON_BOOL(can_delete, "canDelete")
    ZPA_JSON_BOOL(can_edit_category_metadata, "canEditCategoryMetadata")
    ZPA_JSON_BOOL(can_manage_visitors, "canManageVisitors")
    ZPA_JSON_BOOL(can_modify_content, "canModifyContent")
    ZPA_JSON_BOOL(can_modify_content_restriction, "canModifyContentRestriction")
    ZPA_JSON_BOOL(can_move_children_out_of_plenko, "canMoveChildrenOutOfPlenko")
    ZPA_JSON_BOOL(can_move_children_out_of_team_plenko, "canMoveChildrenOutOfTeamPlenko")
    ZPA_JSON_BOOL(can_move_children_within_team_plenko, "canMoveChildrenWithinTeamPlenko")
    ZPA_JSON_BOOL(can_move_item_into_team_plenko, "canMoveItemIntoTeamPlenko")
    ZPA_JSON_BOOL(can_move_item_out_of_plenko, "canMoveItemOutOfPlenko")
    ZPA_JSON_BOOL(can_move_item_out_of_team_plenko, "canMoveItemOutOfTeamPlenko")
    ZPA_JSON_BOOL(can_move_item_within_plenko, "canMoveItemWithinPlenko")
    ZPA_JSON_BOOL(can_move_item_within_team_plenko, "canMoveItemWithinTeamPlenko")
    ZPA_JSON_BOOL(can_move_team_plenko_item, "canMoveTeamPlenkoItem")
    ZPA_JSON_BOOL(can_read, "canRead")
    ZPA_JSON_BOOL(can_read_category_metadata, "canReadCategoryMetadata")
    ZPA_JSON_BOOL(can_read_plenko, "canReadPlenko")
    ZPA_JSON_BOOL(can_read_team_plenko, "canReadTeamPlenko")
    ZPA_JSON_BOOL(can_remove_children, "canRemoveChildren")
    ZPA_JSON_BOOL(can_remove_my_plenko_parent, "canRemoveMyPlenkoParent")
    ZPA_JSON_BOOL(can_request_approval, "canRequestApproval")
    ZPA_JSON_BOOL(can_set_missing_required_fields, "canSetMissingRequiredFields")
    ZPA_JSON_BOOL(can_share_as_commenter, "canShareAsCommenter")
    ZPA_JSON_BOOL(can_share_as_file_organizer, "canShareAsFileOrganizer")
    ZPA_JSON_BOOL(can_share_as_organizer, "canShareAsOrganizer")
    ZPA_JSON_BOOL(can_share_as_owner, "canShareAsOwner")
    ZPA_JSON_BOOL(can_share_as_reader, "canShareAsReader")
    ZPA_JSON_BOOL(can_share_as_writer, "canShareAsWriter")
    ZPA_JSON_BOOL(can_share_published_view_as_reader, "canSharePublishedViewAsReader")
    ZPA_JSON_BOOL(can_share_to_all_users, "canShareToAllUsers")
    ZPA_JSON_BOOL(can_trash, "canTrash")
    ZPA_JSON_BOOL(can_untrash, "canUntrash")
  };

  class FileImageMediaMetadata : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(FileImageMediaMetadata)
    // An EXIF-style "YYYY:MM:DD HH:MM:SS" text, not RFC 3339.
    ZPA_JSON_STRING(date, "date")
    ZPA_JSON_INT32(height, "height")
    ZPA_JSON_INT32(width, "width")
    ZPA_JSON_INT32(rotation, "rotation")
  };

  class FilePermissionsSummary : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(FilePermissionsSummary)

    class FilePermissionsSummaryVisibility : public zarnokapis_client::JsonCppData {
      ZPA_JSON_CLASS(FilePermissionsSummaryVisibility)
      ZPA_JSON_STRING(type, "type")
      ZPA_JSON_STRING(domain, "domain")
      ZPA_JSON_STRING(domain_display_name, "domainDisplayName")
      ZPA_JSON_BOOL(with_link, "withLink")
    };

    ZPA_JSON_INT32(entry_count, "entryCount")
    ZPA_JSON_ARRAY(FilePermissionsSummaryVisibility, visibility, "visibility")
    ZPA_JSON_ARRAY(Permission, select_permissions, "selectPermissions")
  };

  class FilePublishingInfo : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(FilePublishingInfo)
    ZPA_JSON_BOOL(published, "published")
    ZPA_JSON_STRING(published_url, "publishedUrl")
  };

  class FileApprovalMetadata : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(FileApprovalMetadata)
    ZPA_JSON_INT64(approval_version, "approvalVersion")
  };

  class FileShortcutDetails : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(FileShortcutDetails)
    ZPA_JSON_STRING(target_id, "targetId")
    ZPA_JSON_STRING(target_mime_type, "targetMimeType")
    ZPA_JSON_STRING(target_lookup_status, "targetLookupStatus")
    ZPA_JSON_STRING(target_resource_key, "targetResourceKey")
    // The target's whole file resource.
    ZPA_JSON_HAS(target_file, "targetFile")
    File get_target_file() const;
  };

  class FileLinkShareMetadata : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(FileLinkShareMetadata)
    ZPA_JSON_BOOL(security_update_eligible, "securityUpdateEligible")
    ZPA_JSON_BOOL(security_update_enabled, "securityUpdateEnabled")
  };

  ZPA_JSON_ARRAY(ActionItem, action_items, "actionItems")
  ZPA_JSON_STRING(alternate_link, "alternateLink")
  ZPA_JSON_BOOL(ancestor_has_augmented_permissions, "ancestorHasAugmentedPermissions")
  ZPA_JSON_ARRAY(std::string, applied_categories, "appliedCategories")
  ZPA_JSON_OBJECT(FileApprovalMetadata, approval_metadata, "approvalMetadata")
  ZPA_JSON_ARRAY(std::string, authorized_app_ids, "authorizedAppIds")
  ZPA_JSON_ARRAY(std::string, blocking_detectors, "blockingDetectors")
  ZPA_JSON_BOOL(can_comment, "canComment")
  ZPA_JSON_OBJECT(FileCapabilities, capabilities, "capabilities")
  ZPA_JSON_BOOL(contains_unsubscribed_children, "containsUnsubscribedChildren")
  ZPA_JSON_ARRAY(ContentRestriction, content_restrictions, "contentRestrictions")
  ZPA_JSON_DATE_TIME(created_date, "createdDate")
  ZPA_JSON_OBJECT(User, creator, "creator")
  ZPA_JSON_STRING(creator_app_id, "creatorAppId")
  ZPA_JSON_STRING(customer_id, "customerId")
  ZPA_JSON_STRING(default_open_with_link, "defaultOpenWithLink")
  ZPA_JSON_STRING(description, "description")
  ZPA_JSON_ARRAY(std::string, detectors, "detectors")
  ZPA_JSON_STRING(download_url, "downloadUrl")
  ZPA_JSON_BOOL(editable, "editable")
  ZPA_JSON_STRING(etag, "etag")
  ZPA_JSON_BOOL(explicitly_trashed, "explicitlyTrashed")
  ZPA_JSON_MAP(std::string, export_links, "exportLinks")
  ZPA_JSON_STRING(file_extension, "fileExtension")
  ZPA_JSON_INT64(file_size, "fileSize")
  ZPA_JSON_BOOL(flagged_for_abuse, "flaggedForAbuse")
  ZPA_JSON_INT64(folder_color, "folderColor")
  ZPA_JSON_STRING(folder_color_rgb, "folderColorRgb")
  ZPA_JSON_ARRAY(std::string, folder_features, "folderFeatures")
  ZPA_JSON_BOOL(has_augmented_permissions, "hasAugmentedPermissions")
  ZPA_JSON_BOOL(has_child_folders, "hasChildFolders")
  ZPA_JSON_BOOL(has_legacy_blob_comments, "hasLegacyBlobComments")
  ZPA_JSON_BOOL(has_thumbnail, "hasThumbnail")
  ZPA_JSON_BOOL(has_quillet_add_on, "hasQuilletAddOn")
  ZPA_JSON_BOOL(has_visitor_permissions, "hasVisitorPermissions")
  ZPA_JSON_DATE_TIME(head_revision_creation_date, "headRevisionCreationDate")
  ZPA_JSON_STRING(head_revision_id, "headRevisionId")
  ZPA_JSON_STRING(icon_link, "iconLink")
  ZPA_JSON_STRING(id, "id")
  ZPA_JSON_OBJECT(FileImageMediaMetadata, image_media_metadata, "imageMediaMetadata")
  ZPA_JSON_STRING(kind, "kind")
  ZPA_JSON_OBJECT(FileLabels, labels, "labels")
  ZPA_JSON_OBJECT(User, last_modifying_user, "lastModifyingUser")
  ZPA_JSON_DATE_TIME(last_viewed_by_me_date, "lastViewedByMeDate")
  ZPA_JSON_OBJECT(FileLinkShareMetadata, link_share_metadata, "linkShareMetadata")
  ZPA_JSON_STRING(lumbra_compression_status, "lumbraCompressionStatus")
  ZPA_JSON_STRING(lumbra_storage_policy, "lumbraStoragePolicy")
  ZPA_JSON_STRING(md5_checksum, "md5Checksum")
  ZPA_JSON_STRING(mime_type, "mimeType")
  ZPA_JSON_DATE_TIME(modified_by_me_date, "modifiedByMeDate")
  ZPA_JSON_DATE_TIME(modified_date, "modifiedDate")
  ZPA_JSON_STRING(organization_display_name, "organizationDisplayName")
  ZPA_JSON_STRING(original_filename, "originalFilename")
  ZPA_JSON_BOOL(owned_by_me, "ownedByMe")
  ZPA_JSON_ARRAY(User, owners, "owners")
  ZPA_JSON_STRING(paired_doc_type, "pairedDocType")
  ZPA_JSON_OBJECT(ParentReference, parent, "parent")
  ZPA_JSON_ARRAY(ParentReference, parents, "parents")
  ZPA_JSON_BOOL(passively_subscribed, "passivelySubscribed")
  ZPA_JSON_OBJECT(FilePermissionsSummary, permissions_summary, "permissionsSummary")
  ZPA_JSON_STRING(plenko_id, "plenkoId")
  ZPA_JSON_STRING(primary_domain_name, "primaryDomainName")
  ZPA_JSON_STRING(primary_sync_parent_id, "primarySyncParentId")
  ZPA_JSON_ARRAY(Property, properties, "properties")
  ZPA_JSON_OBJECT(FilePublishingInfo, publishing_info, "publishingInfo")
  ZPA_JSON_INT64(quota_bytes_used, "quotaBytesUsed")
  ZPA_JSON_BOOL(readers_can_see_comments, "readersCanSeeComments")
  ZPA_JSON_DATE_TIME(recency, "recency")
  ZPA_JSON_STRING(recency_reason, "recencyReason")
  ZPA_JSON_INT64(recursive_file_count, "recursiveFileCount")
  ZPA_JSON_INT64(recursive_file_size, "recursiveFileSize")
  ZPA_JSON_INT64(recursive_quota_bytes_used, "recursiveQuotaBytesUsed")
  ZPA_JSON_STRING(resource_key, "resourceKey")
  ZPA_JSON_DATE_TIME(server_created_date, "serverCreatedDate")
  ZPA_JSON_BOOL(shared, "shared")
  ZPA_JSON_DATE_TIME(shared_with_me_date, "sharedWithMeDate")
  ZPA_JSON_OBJECT(User, sharing_user, "sharingUser")
  ZPA_JSON_OBJECT(FileShortcutDetails, shortcut_details, "shortcutDetails")
  ZPA_JSON_STRING(source_app_id, "sourceAppId")
  ZPA_JSON_ARRAY(std::string, spaces, "spaces")
  ZPA_JSON_BOOL(subscribed, "subscribed")
  ZPA_JSON_STRING(team_plenko_id, "teamPlenkoId")
  ZPA_JSON_STRING(thumbnail_link, "thumbnailLink")
  ZPA_JSON_INT64(thumbnail_version, "thumbnailVersion")
  ZPA_JSON_STRING(title, "title")
  ZPA_JSON_DATE_TIME(trashed_date, "trashedDate")
  ZPA_JSON_OBJECT(User, trashing_user, "trashingUser")
  ZPA_JSON_OBJECT(Permission, user_permission, "userPermission")
  ZPA_JSON_INT64(version, "version")
  ZPA_JSON_ARRAY(std::string, warning_detectors, "warningDetectors")
  ZPA_JSON_ARRAY(std::string, workspace_ids, "workspaceIds")
  ZPA_JSON_BOOL(writers_can_share, "writersCanShare")
};

// Spelling suggestions that a file search returns beside its page.
class SpellResponseTemplate : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(SpellResponseTemplate)

  class SpellResponseTemplateSpellCorrections : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(SpellResponseTemplateSpellCorrections)

    class SpellResponseTemplateSpellCorrectionsSpellFragments
        : public zarnokapis_client::JsonCppData {
      ZPA_JSON_CLASS(SpellResponseTemplateSpellCorrectionsSpellFragments)
      ZPA_JSON_STRING(original, "original")
      ZPA_JSON_STRING(correction, "correction")
      ZPA_JSON_STRING(status, "status")
    };

    ZPA_JSON_ARRAY(SpellResponseTemplateSpellCorrectionsSpellFragments, spell_fragments,
                   "spellFragments")
  };

  ZPA_JSON_ARRAY(SpellResponseTemplateSpellCorrections, spell_corrections, "spellCorrections")
};

// One page of a file listing.
class FileList : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(FileList)
  ZPA_JSON_STRING(kind, "kind")
  ZPA_JSON_STRING(etag, "etag")
  ZPA_JSON_ARRAY(File, items, "items")
  ZPA_JSON_STRING(next_page_token, "nextPageToken")
  ZPA_JSON_BOOL(incomplete_search, "incompleteSearch")
  ZPA_JSON_OBJECT(SpellResponseTemplate, spell_response, "spellResponse")
  ZPA_JSON_ARRAY(std::string, suggested_nlp_queries, "suggestedNlpQueries")
};

// Forward declarations of the shared-store resources that a change may carry.
class Plenko;
class TeamPlenko;

// One change of the change feed.
class Change : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(Change)
  ZPA_JSON_STRING(kind, "kind")
  ZPA_JSON_INT64(id, "id")
  ZPA_JSON_STRING(file_id, "fileId")
  ZPA_JSON_BOOL(deleted, "deleted")
  ZPA_JSON_DATE_TIME(modification_date, "modificationDate")
  ZPA_JSON_OBJECT(File, file, "file")
  ZPA_JSON_STRING(plenko_id, "plenkoId")
  ZPA_JSON_STRING(team_plenko_id, "teamPlenkoId")
  ZPA_JSON_HAS(plenko, "plenko")
  Plenko get_plenko() const;
  ZPA_JSON_HAS(team_plenko, "teamPlenko")
  TeamPlenko get_team_plenko() const;
};

// One page of the change feed.
class ChangeList : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(ChangeList)
  ZPA_JSON_STRING(kind, "kind")
  ZPA_JSON_ARRAY(Change, items, "items")
  ZPA_JSON_INT64(largest_change_id, "largestChangeId")
  ZPA_JSON_STRING(next_page_token, "nextPageToken")
  ZPA_JSON_STRING(new_start_page_token, "newStartPageToken")
  ZPA_JSON_STRING(self_link, "selfLink")
};

// Ids the service reserved for items the client is about to create.
class GeneratedIds : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(GeneratedIds)
  ZPA_JSON_STRING(kind, "kind")
  ZPA_JSON_ARRAY(std::string, ids, "ids")
  ZPA_JSON_STRING(space, "space")
};

// One stored revision of a file's content.
class Revision : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(Revision)
  ZPA_JSON_STRING(id, "id")
  ZPA_JSON_STRING(mime_type, "mimeType")
  ZPA_JSON_OBJECT(User, last_modifying_user, "lastModifyingUser")
  ZPA_JSON_DATE_TIME(modified_date, "modifiedDate")
  ZPA_JSON_BOOL(pinned, "pinned")
  ZPA_JSON_STRING(original_filename, "originalFilename")
  ZPA_JSON_STRING(download_url, "downloadUrl")
  ZPA_JSON_INT64(file_size, "fileSize")
};

class RevisionList : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(RevisionList)
  ZPA_JSON_ARRAY(Revision, items, "items")
  ZPA_JSON_STRING(next_page_token, "nextPageToken")
};

}  // namespace zarnok_plenko_api

#endif  // CLIENT_PLENKO_API_V2_FILE_H_

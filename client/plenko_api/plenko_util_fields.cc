// The service member names of item fields, as tables: one for names that do not depend on the
// shared-store vocabulary, one for the seven that do, and a rule for the per-user sub-fields.
#include "client/plenko_api/plenko_util_fields.h"

#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "client/base/logging.h"

namespace ombrel {
namespace {

using plenko::ds::Field;

struct FixedFieldName {
  Field field;
  std::string_view text;
};

// Fields whose member names never change. Several paths in one text are sent as they stand.
constexpr FixedFieldName kFixedFieldNames[] = {
    {plenko::ds::PARENTS, "parents/id"},
    {plenko::ds::TITLE, "title"},
    {plenko::ds::MIME_TYPE, "mimeType"},
    {plenko::ds::STARRED, "labels/starred"},
    {plenko::ds::HIDDEN, "labels/hidden"},
    {plenko::ds::TRASHED, "labels/trashed"},
    {plenko::ds::RESTRICTED, "labels/restricted"},
    {plenko::ds::VIEWED, "labels/viewed"},
    {plenko::ds::CREATE_DATE_MILLIS, "createdDate"},
    {plenko::ds::MODIFIED_DATE_MILLIS, "modifiedDate"},
    {plenko::ds::MODIFIED_BY_ME_DATE_MILLIS, "modifiedByMeDate"},
    {plenko::ds::LAST_VIEWED_BY_ME_DATE_MILLIS, "lastViewedByMeDate"},
    {plenko::ds::FILE_SIZE, "fileSize"},
    {plenko::ds::OWNERS, "owners/id,owners/displayName,owners/picture/url,owners/emailAddress"},
    {plenko::ds::LAST_MODIFYING_USER,
     "lastModifyingUser/id,lastModifyingUser/displayName,lastModifyingUser/picture/url"},
    {plenko::ds::OPEN_URL, "alternateLink"},
    {plenko::ds::THUMBNAIL_URL, "thumbnailLink"},
    {plenko::ds::ICON_URL, "iconLink"},
    {plenko::ds::ID, "id"},
    {plenko::ds::SHARED, "shared"},
    {plenko::ds::SHARED_WITH_ME_DATE_MILLIS, "sharedWithMeDate"},
    {plenko::ds::DESCRIPTION, "description"},
    {plenko::ds::USER_ROLE, "userPermission/role"},
    {plenko::ds::EXPLICITLY_TRASHED, "explicitlyTrashed"},
    {plenko::ds::IMAGE_DATE_MILLIS, "imageMediaMetadata/date"},
    {plenko::ds::IMAGE_WIDTH, "imageMediaMetadata/width"},
    {plenko::ds::IMAGE_HEIGHT, "imageMediaMetadata/height"},
    {plenko::ds::QUOTA_BYTES_USED, "quotaBytesUsed"},
    {plenko::ds::COPYABLE, "capabilities/canCopy"},
    {plenko::ds::SUBSCRIBED, "subscribed"},
    {plenko::ds::FOLDER_COLOR, "folderColor"},
    {plenko::ds::HAS_CHILD_FOLDER, "hasChildFolders"},
    {plenko::ds::DOWNLOADABLE, "capabilities/canDownload"},
    {plenko::ds::DOWNLOAD_URL, "downloadUrl"},
    {plenko::ds::CREATOR_APP, "creatorAppId"},
    {plenko::ds::FILE_EXTENSION, "fileExtension"},
    {plenko::ds::PRIMARY_SYNC_PARENT, "primarySyncParentId"},
    {plenko::ds::SHARING_USER,
     "sharingUser/id,sharingUser/displayName,sharingUser/picture/url,sharingUser/emailAddress"},
    {plenko::ds::MD5_CHECKSUM, "md5Checksum"},
    {plenko::ds::FLAGGED_FOR_ABUSE, "flaggedForAbuse"},
    {plenko::ds::FOLDER_FEATURES, "folderFeatures"},
    {plenko::ds::ETAG, "etag"},
    {plenko::ds::EXPORT_LINKS, "exportLinks"},
    {plenko::ds::SPACES, "spaces"},
    {plenko::ds::SOURCE_APP_ID, "sourceAppId"},
    {plenko::ds::OWNED_BY_ME, "ownedByMe"},
    {plenko::ds::EDITABLE, "capabilities/canEdit"},
    {plenko::ds::CAN_COMMENT, "capabilities/canComment"},
    {plenko::ds::HAS_THUMBNAIL, "hasThumbnail"},
    {plenko::ds::CONTENT_MODIFIED_MILLIS, "headRevisionCreationDate"},
    {plenko::ds::SERVER_CREATE_DATE_MILLIS, "serverCreatedDate"},
    {plenko::ds::RECENCY_DATE_MILLIS, "recency"},
    {plenko::ds::RECENCY_DATE_REASON, "recencyReason"},
    {plenko::ds::VERSION, "version"},
    {plenko::ds::RECURSIVE_FILE_SIZE, "recursiveFileSize"},
    {plenko::ds::HEAD_REVISION_ID, "headRevisionId"},
    {plenko::ds::RECURSIVE_FILE_COUNT, "recursiveFileCount"},
    {plenko::ds::ACTION_ITEMS, "actionItems"},
    {plenko::ds::PERMISSION_SUMMARY, "permissionsSummary"},
    {plenko::ds::CAN_ADD_CHILDREN, "capabilities/canAddChildren"},
    {plenko::ds::CAN_DELETE, "capabilities/canDelete"},
    {plenko::ds::CAN_REMOVE_CHILDREN, "capabilities/canRemoveChildren"},
    {plenko::ds::CAN_SHARE, "capabilities/canShare"},
    {plenko::ds::CAN_TRASH, "capabilities/canTrash"},
    {plenko::ds::CAN_MANAGE_MEMBERS, "capabilities/canManageMembers"},
    {plenko::ds::CAN_MANAGE_VISITORS, "capabilities/canManageVisitors"},
    {plenko::ds::TEMPLATE_DATA, "templateData(description,category,galleryState)"},
    {plenko::ds::CAN_RENAME, "capabilities/canRename"},
    {plenko::ds::FOLDER_COLOR_RGB, "folderColorRgb"},
    {plenko::ds::HAS_OWN_PERMISSIONS, "hasAugmentedPermissions"},
    {plenko::ds::CAN_PRINT, "capabilities/canPrint"},
    {plenko::ds::CAN_LIST_CHILDREN, "capabilities/canListChildren"},
    {plenko::ds::CREATOR, "creator/id,creator/displayName,creator/picture/url"},
    {plenko::ds::IMAGE_ROTATION, "imageMediaMetadata/rotation"},
    {plenko::ds::CAN_MOVE_TEAM_PLENKO_ITEM, "capabilities/canMoveTeamPlenkoItem"},
    {plenko::ds::PRIMARY_DOMAIN_NAME, "primaryDomainName"},
    {plenko::ds::ORGANIZATION_DISPLAY_NAME, "organizationDisplayName"},
    {plenko::ds::PASSIVELY_SUBSCRIBED, "passivelySubscribed"},
    {plenko::ds::TRASHING_USER,
     "trashingUser/id,trashingUser/displayName,trashingUser/picture/url"},
    {plenko::ds::TRASHED_DATE_MILLIS, "trashedDate"},
    {plenko::ds::CAN_SHARE_AS,
     "capabilities/canShareAsCommenter,capabilities/canShareAsFileOrganizer,"
     "capabilities/canShareAsOrganizer,capabilities/canShareAsReader,"
     "capabilities/canShareAsWriter,capabilities/canShareAsOwner,"
     "capabilities/canSharePublishedViewAsReader"},
    {plenko::ds::HAS_VISITOR_PERMISSIONS, "hasVisitorPermissions"},
    {plenko::ds::CAN_UNTRASH, "capabilities/canUntrash"},
    {plenko::ds::PAIRED_DOC_TYPE, "pairedDocType"},
    {plenko::ds::HAS_QUILLET_ADDON, "hasQuilletAddOn"},
    {plenko::ds::VIDEO_WIDTH, "videoMediaMetadata/width"},
    {plenko::ds::VIDEO_HEIGHT, "videoMediaMetadata/height"},
    {plenko::ds::VIDEO_DURATION_MILLIS, "videoMediaMetadata/durationMillis"},
    {plenko::ds::DETECTORS, "detectors"},
    {plenko::ds::BLOCKING_DETECTORS, "blockingDetectors"},
    {plenko::ds::WARNING_DETECTORS, "warningDetectors"},
    {plenko::ds::SPELL_RESPONSE, "spellResponse"},
    {plenko::ds::SUGGESTED_NLP_QUERIES, "suggestedNlpQueries"},
    {plenko::ds::RECURSIVE_QUOTA_BYTES_USED, "recursiveQuotaBytesUsed"},
    {plenko::ds::CAN_MODIFY_CONTENT_RESTRICTION, "capabilities/canModifyContentRestriction"},
    {plenko::ds::CONTENT_RESTRICTION_READ_ONLY, "contentRestrictions/readOnly"},
    {plenko::ds::CONTENT_RESTRICTION_REASON, "contentRestrictions/reason"},
    {plenko::ds::READERS_CAN_SEE_COMMENTS, "readersCanSeeComments"},
    {plenko::ds::RECURSIVE_FOLDER_COUNT, "recursiveFolderCount"},
    {plenko::ds::DEFAULT_OPEN_WITH_LINK, "defaultOpenWithLink"},
    {plenko::ds::ALTERNATE_LINK, "alternateLink"},
    {plenko::ds::HAS_LEGACY_BLOB_COMMENTS, "hasLegacyBlobComments"},
    {plenko::ds::RESTRICTIONS, "restrictions"},
    {plenko::ds::CAN_SHARE_TO_ALL_USERS, "capabilities/canShareToAllUsers"},
    {plenko::ds::PUBLISHED, "publishingInfo/published"},
    {plenko::ds::PUBLISHED_URL, "publishingInfo/publishedUrl"},
    {plenko::ds::WORKSPACE_IDS, "workspaceIds"},
    {plenko::ds::PROPERTIES, "properties"},
    {plenko::ds::LAST_VIEWED_BY_ME_OR_CREATED_DATE_MILLIS, "lastViewedByMeDate,createdDate"},
    {plenko::ds::CAN_MODIFY_CONTENT, "capabilities/canModifyContent"},
    {plenko::ds::CAN_DELETE_CHILDREN, "capabilities/canDeleteChildren"},
    {plenko::ds::CAN_TRASH_CHILDREN, "capabilities/canTrashChildren"},
    {plenko::ds::CONTENT_RESTRICTIONS, "contentRestrictions"},
    {plenko::ds::CAN_REQUEST_APPROVAL, "capabilities/canRequestApproval"},
    {plenko::ds::APPROVAL_VERSION, "approvalMetadata/approvalVersion"},
    {plenko::ds::NAME, "name"},
    {plenko::ds::COLOR_RGB, "colorRgb"},
    {plenko::ds::BACKGROUND_IMAGE_LINK, "backgroundImageLink"},
    {plenko::ds::CAPABILITIES, "capabilities"},
    {plenko::ds::RESTRICTIONS_OVERRIDE, "restrictionsOverride"},
    {plenko::ds::TRUSTED, "trusted"},
    {plenko::ds::MEMBER_COUNT, "permissionsSummary/memberCount"},
    {plenko::ds::CAN_READ_CATEGORY_METADATA, "capabilities/canReadCategoryMetadata"},
    {plenko::ds::CAN_EDIT_CATEGORY_METADATA, "capabilities/canEditCategoryMetadata"},
    {plenko::ds::APPROVAL_SUMMARIES, "approvalMetadata/approvalSummaries"},
    {plenko::ds::APPLIED_CATEGORIES, "appliedCategories"},
    {plenko::ds::THUMBNAIL_VERSION, "thumbnailVersion"},
    {plenko::ds::TP_HIDDEN, "hidden"},
    {plenko::ds::USER_ENTRY_COUNT, "permissionsSummary/userEntryCount"},
    {plenko::ds::GROUP_ENTRY_COUNT, "permissionsSummary/groupEntryCount"},
    {plenko::ds::SHORTCUT_TARGET_ID, "shortcutDetails/targetId"},
    {plenko::ds::SHORTCUT_TARGET_MIME_TYPE, "shortcutDetails/targetMimeType"},
    {plenko::ds::SHORTCUT_TARGET_LOOKUP_STATUS, "shortcutDetails/targetLookupStatus"},
    {plenko::ds::SHORTCUT_TARGET_FILE, "shortcutDetails/targetFile"},
    {plenko::ds::LUMBRA_STORAGE_POLICY, "lumbraStoragePolicy"},
    {plenko::ds::LUMBRA_COMPRESSION_STATUS, "lumbraCompressionStatus"},
    {plenko::ds::PERMISSION_SUMMARY_VISIBILITY_TYPE, "permissionsSummary(visibility(type))"},
    {plenko::ds::PERMISSION_SUMMARY_VISIBILITY_WITH_LINK,
     "permissionsSummary(visibility(withLink))"},
    {plenko::ds::AUTHORIZED_APP_IDS, "authorizedAppIds"},
    {plenko::ds::CAN_ADD_MY_PLENKO_PARENT, "capabilities/canAddMyPlenkoParent"},
    {plenko::ds::CAN_REMOVE_MY_PLENKO_PARENT, "capabilities/canRemoveMyPlenkoParent"},
    {plenko::ds::CUSTOMER_ID, "customerId"},
    {plenko::ds::ANCESTOR_HAS_OWN_PERMISSIONS, "ancestorHasAugmentedPermissions"},
    {plenko::ds::CAN_SHARE_CHILD_FILES, "capabilities/canShareChildFiles"},
    {plenko::ds::CAN_SHARE_CHILD_FOLDERS, "capabilities/canShareChildFolders"},
    {plenko::ds::CAN_READ, "capabilities/canRead"},
    {plenko::ds::SHORTCUT_TARGET_CAN_REQUEST_ACCESS_TO_TARGET,
     "shortcutDetails/canRequestAccessToTarget"},
    {plenko::ds::CLIENT_ENCRYPTION_DETAILS__ENCRYPTION_STATE,
     "clientEncryptionDetails/encryptionState"},
    {plenko::ds::CLIENT_ENCRYPTION_DETAILS__DECRYPTION_METADATA,
     "clientEncryptionDetails/decryptionMetadata"},
    {plenko::ds::CAN_MOVE_ITEM_WITHIN_PLENKO, "capabilities/canMoveItemWithinPlenko"},
    {plenko::ds::CAN_MOVE_ITEM_OUT_OF_PLENKO, "capabilities/canMoveItemOutOfPlenko"},
    {plenko::ds::CAN_MOVE_CHILDREN_WITHIN_PLENKO, "capabilities/canMoveChildrenWithinPlenko"},
    {plenko::ds::CAN_ADD_FOLDER_FROM_ANOTHER_PLENKO,
     "capabilities/canAddFolderFromAnotherPlenko"},
    {plenko::ds::CAN_SET_MISSING_REQUIRED_FIELDS, "capabilities/canSetMissingRequiredFields"},
    {plenko::ds::RESOURCE_KEY, "resourceKey"},
    {plenko::ds::LINK_SHARE_METADATA__SECURITY_UPDATE_ELIGIBLE,
     "linkShareMetadata/securityUpdateEligible"},
    {plenko::ds::LINK_SHARE_METADATA__SECURITY_UPDATE_ENABLED,
     "linkShareMetadata/securityUpdateEnabled"},
    {plenko::ds::CAN_CHANGE_SECURITY_UPDATE_ENABLED,
     "capabilities/canChangeSecurityUpdateEnabled"},
    {plenko::ds::SHORTCUT_TARGET_RESOURCE_KEY, "shortcutDetails/targetResourceKey"},
    {plenko::ds::SINGLE_PARENT_ID, "parent/id"},
    {plenko::ds::CONTAINS_UNSUBSCRIBED_CHILDREN, "containsUnsubscribedChildren"},
};

// The shared-store names, older and newer vocabulary. Moving an item "into" a shared store is
// asked as "out of" in the newer vocabulary: the file conversion reads it back the same way.
struct SharedStoreFieldName {
  Field field;
  std::string_view older;
  std::string_view newer;
};

constexpr SharedStoreFieldName kSharedStoreFieldNames[] = {
    {plenko::ds::TEAM_PLENKO_ID, "teamPlenkoId", "plenkoId"},
    {plenko::ds::CAN_READ_TEAM_PLENKO, "capabilities/canReadTeamPlenko",
     "capabilities/canReadPlenko"},
    {plenko::ds::CAN_MOVE_ITEM_INTO_TEAM_PLENKO, "capabilities/canMoveItemIntoTeamPlenko",
     "capabilities/canMoveItemOutOfPlenko"},
    {plenko::ds::CAN_MOVE_ITEM_WITHIN_TEAM_PLENKO, "capabilities/canMoveItemWithinTeamPlenko",
     "capabilities/canMoveItemWithinPlenko"},
    {plenko::ds::CAN_MOVE_ITEM_OUT_OF_TEAM_PLENKO, "capabilities/canMoveItemOutOfTeamPlenko",
     "capabilities/canMoveItemOutOfPlenko"},
    {plenko::ds::CAN_MOVE_CHILDREN_WITHIN_TEAM_PLENKO,
     "capabilities/canMoveChildrenWithinTeamPlenko", "capabilities/canMoveChildrenWithinPlenko"},
    {plenko::ds::CAN_MOVE_CHILDREN_OUT_OF_TEAM_PLENKO,
     "capabilities/canMoveChildrenOutOfTeamPlenko", "capabilities/canMoveChildrenOutOfPlenko"},
};

// One user member and its single sub-fields, in the order of kUserPartNames.
struct UserFields {
  std::string_view user;
  Field parts[6];
};

constexpr std::string_view kUserPartNames[6] = {
    "id",           "displayName",         "picture/url",
    "emailAddress", "emailAddressFromAccount", "organizationDisplayName"};

constexpr UserFields kUserFields[] = {
    {"owners",
     {plenko::ds::OWNERS__ID, plenko::ds::OWNERS__DISPLAY_NAME, plenko::ds::OWNERS__PICTURE__URL,
      plenko::ds::OWNERS__EMAIL_ADDRESS, plenko::ds::OWNERS__EMAIL_ADDRESS_FROM_ACCOUNT,
      plenko::ds::OWNERS__ORGANIZATION_DISPLAY_NAME}},
    {"lastModifyingUser",
     {plenko::ds::LAST_MODIFYING_USER__ID, plenko::ds::LAST_MODIFYING_USER__DISPLAY_NAME,
      plenko::ds::LAST_MODIFYING_USER__PICTURE__URL,
      plenko::ds::LAST_MODIFYING_USER__EMAIL_ADDRESS,
      plenko::ds::LAST_MODIFYING_USER__EMAIL_ADDRESS_FROM_ACCOUNT,
      plenko::ds::LAST_MODIFYING_USER__ORGANIZATION_DISPLAY_NAME}},
    {"sharingUser",
     {plenko::ds::SHARING_USER__ID, plenko::ds::SHARING_USER__DISPLAY_NAME,
      plenko::ds::SHARING_USER__PICTURE__URL, plenko::ds::SHARING_USER__EMAIL_ADDRESS,
      plenko::ds::SHARING_USER__EMAIL_ADDRESS_FROM_ACCOUNT,
      plenko::ds::SHARING_USER__ORGANIZATION_DISPLAY_NAME}},
    {"trashingUser",
     {plenko::ds::TRASHING_USER__ID, plenko::ds::TRASHING_USER__DISPLAY_NAME,
      plenko::ds::TRASHING_USER__PICTURE__URL, plenko::ds::TRASHING_USER__EMAIL_ADDRESS,
      plenko::ds::TRASHING_USER__EMAIL_ADDRESS_FROM_ACCOUNT,
      plenko::ds::TRASHING_USER__ORGANIZATION_DISPLAY_NAME}},
    {"creator",
     {plenko::ds::CREATOR__ID, plenko::ds::CREATOR__DISPLAY_NAME,
      plenko::ds::CREATOR__PICTURE__URL, plenko::ds::CREATOR__EMAIL_ADDRESS,
      plenko::ds::CREATOR__EMAIL_ADDRESS_FROM_ACCOUNT,
      plenko::ds::CREATOR__ORGANIZATION_DISPLAY_NAME}},
};

// The member names of one vocabulary, built once per vocabulary.
using FieldNameMap = absl::flat_hash_map<int, std::string>;

FieldNameMap BuildFieldNames(bool use_shared_plenkos_api) {
  FieldNameMap names;
  for (const FixedFieldName& entry : kFixedFieldNames) {
    names.emplace(entry.field, std::string(entry.text));
  }
  for (const SharedStoreFieldName& entry : kSharedStoreFieldNames) {
    names.emplace(entry.field,
                  std::string(use_shared_plenkos_api ? entry.newer : entry.older));
  }
  for (const UserFields& user : kUserFields) {
    for (int i = 0; i < 6; ++i) {
      names.emplace(user.parts[i], std::string(user.user) + "/" + std::string(kUserPartNames[i]));
    }
  }
  return names;
}

const FieldNameMap& FieldNames(bool use_shared_plenkos_api) {
  static const FieldNameMap* const older = new FieldNameMap(BuildFieldNames(false));
  static const FieldNameMap* const newer = new FieldNameMap(BuildFieldNames(true));
  return use_shared_plenkos_api ? *newer : *older;
}

bool IsListLevelField(Field field) {
  return field == plenko::ds::SPELL_RESPONSE || field == plenko::ds::SUGGESTED_NLP_QUERIES;
}

}  // namespace

std::string GenerateTirsaFieldName(const std::set<Field>& fields, bool list_level,
                                   bool use_shared_plenkos_api) {
  const FieldNameMap& names = FieldNames(use_shared_plenkos_api);
  std::string result = "kind";
  for (Field field : fields) {
    if (IsListLevelField(field) != list_level) continue;
    if (field == plenko::ds::VISIBILITIES) {
      OMBREL_LOG(ERROR) << "file.permissions is deprecated. Use permissionsSummary";
      continue;
    }
    auto it = names.find(field);
    if (it == names.end()) continue;
    result.append(",").append(it->second);
  }
  return result;
}

std::string FieldsToSelector(const std::set<Field>& fields, bool use_shared_plenkos_api) {
  return GenerateTirsaFieldName(fields, /*list_level=*/false, use_shared_plenkos_api);
}

}  // namespace ombrel

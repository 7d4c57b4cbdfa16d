// Field selectors: one static row per plenko::ds::Field that the service can fill, naming the
// selector text and the nested member (if any) that holds it.

#include "client/plenko_api/plenko_util_no_combra/field_selectors.h"

#include <iterator>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/string_view.h"
#include "client/base/logging.h"

namespace ombrel::no_combra {
namespace {

using plenko::ds::Field;

// Where a selector text goes: the top level or one nested member. The nested members are emitted
// in this order.
enum class Group : int {
  kTop,
  kLabels,
  kOwners,
  kLastModifyingUser,
  kImageMediaMetadata,
  kCapabilities,
  kSharingUser,
  kCreator,
  kTrashingUser,
  kVideoMediaMetadata,
  kClientEncryptionDetails,
  kShortcutDetails,
  kPermissionsSummary,
  kApprovalMetadata,
  kPublishingInfo,
  kLinkShareMetadata,
  kCount,
};

constexpr const char* kGroupMembers[] = {
    "",
    "labels",
    "owners",
    "lastModifyingUser",
    "imageMediaMetadata",
    "capabilities",
    "sharingUser",
    "creator",
    "trashingUser",
    "videoMediaMetadata",
    "clientEncryptionDetails",
    "shortcutDetails",
    "permissionsSummary",
    "approvalMetadata",
    "publishingInfo",
    "linkShareMetadata",
};
static_assert(std::size(kGroupMembers) == static_cast<size_t>(Group::kCount));

struct SelectorRow {
  Field field;
  Group group;
  const char* text;
  // The text under the newer shared-store names; null when the name did not change.
  const char* new_names_text = nullptr;
};

constexpr SelectorRow kRows[] = {
    {plenko::ds::PARENTS, Group::kTop, "parents/id"},
    {plenko::ds::TITLE, Group::kTop, "title"},
    {plenko::ds::MIME_TYPE, Group::kTop, "mimeType"},
    {plenko::ds::CREATE_DATE_MILLIS, Group::kTop, "createdDate"},
    {plenko::ds::MODIFIED_DATE_MILLIS, Group::kTop, "modifiedDate"},
    {plenko::ds::MODIFIED_BY_ME_DATE_MILLIS, Group::kTop, "modifiedByMeDate"},
    {plenko::ds::LAST_VIEWED_BY_ME_DATE_MILLIS, Group::kTop, "lastViewedByMeDate"},
    {plenko::ds::FILE_SIZE, Group::kTop, "fileSize"},
    {plenko::ds::OPEN_URL, Group::kTop, "alternateLink"},
    {plenko::ds::THUMBNAIL_URL, Group::kTop, "thumbnailLink"},
    {plenko::ds::ICON_URL, Group::kTop, "iconLink"},
    {plenko::ds::ID, Group::kTop, "id"},
    {plenko::ds::SHARED, Group::kTop, "shared"},
    {plenko::ds::SHARED_WITH_ME_DATE_MILLIS, Group::kTop, "sharedWithMeDate"},
    {plenko::ds::DESCRIPTION, Group::kTop, "description"},
    {plenko::ds::USER_ROLE, Group::kTop, "userPermission/role"},
    {plenko::ds::EXPLICITLY_TRASHED, Group::kTop, "explicitlyTrashed"},
    {plenko::ds::QUOTA_BYTES_USED, Group::kTop, "quotaBytesUsed"},
    {plenko::ds::SUBSCRIBED, Group::kTop, "subscribed"},
    {plenko::ds::FOLDER_COLOR, Group::kTop, "folderColor"},
    {plenko::ds::HAS_CHILD_FOLDER, Group::kTop, "hasChildFolders"},
    {plenko::ds::DOWNLOAD_URL, Group::kTop, "downloadUrl"},
    {plenko::ds::CREATOR_APP, Group::kTop, "creatorAppId"},
    {plenko::ds::FILE_EXTENSION, Group::kTop, "fileExtension"},
    {plenko::ds::PRIMARY_SYNC_PARENT, Group::kTop, "primarySyncParentId"},
    {plenko::ds::MD5_CHECKSUM, Group::kTop, "md5Checksum"},
    {plenko::ds::FLAGGED_FOR_ABUSE, Group::kTop, "flaggedForAbuse"},
    {plenko::ds::FOLDER_FEATURES, Group::kTop, "folderFeatures"},
    {plenko::ds::ETAG, Group::kTop, "etag"},
    {plenko::ds::EXPORT_LINKS, Group::kTop, "exportLinks"},
    {plenko::ds::SPACES, Group::kTop, "spaces"},
    {plenko::ds::SOURCE_APP_ID, Group::kTop, "sourceAppId"},
    {plenko::ds::OWNED_BY_ME, Group::kTop, "ownedByMe"},
    {plenko::ds::HAS_THUMBNAIL, Group::kTop, "hasThumbnail"},
    // Both are derived from the head revision's creation date.
    {plenko::ds::TOTAL_USER_COUNT, Group::kTop, "headRevisionCreationDate"},
    {plenko::ds::CONTENT_MODIFIED_MILLIS, Group::kTop, "headRevisionCreationDate"},
    {plenko::ds::SERVER_CREATE_DATE_MILLIS, Group::kTop, "serverCreatedDate"},
    {plenko::ds::RECENCY_DATE_MILLIS, Group::kTop, "recency"},
    {plenko::ds::RECENCY_DATE_REASON, Group::kTop, "recencyReason"},
    {plenko::ds::VERSION, Group::kTop, "version"},
    {plenko::ds::RECURSIVE_FILE_SIZE, Group::kTop, "recursiveFileSize"},
    {plenko::ds::HEAD_REVISION_ID, Group::kTop, "headRevisionId"},
    {plenko::ds::RECURSIVE_FILE_COUNT, Group::kTop, "recursiveFileCount"},
    {plenko::ds::ACTION_ITEMS, Group::kTop, "actionItems"},
    {plenko::ds::PERMISSION_SUMMARY, Group::kTop, "permissionsSummary"},
    {plenko::ds::TEAM_PLENKO_ID, Group::kTop, "teamPlenkoId", "plenkoId"},
    {plenko::ds::TEMPLATE_DATA, Group::kTop, "templateData(description,category,galleryState)"},
    {plenko::ds::FOLDER_COLOR_RGB, Group::kTop, "folderColorRgb"},
    {plenko::ds::HAS_OWN_PERMISSIONS, Group::kTop, "hasAugmentedPermissions"},
    {plenko::ds::PRIMARY_DOMAIN_NAME, Group::kTop, "primaryDomainName"},
    {plenko::ds::ORGANIZATION_DISPLAY_NAME, Group::kTop, "organizationDisplayName"},
    {plenko::ds::PASSIVELY_SUBSCRIBED, Group::kTop, "passivelySubscribed"},
    {plenko::ds::TRASHED_DATE_MILLIS, Group::kTop, "trashedDate"},
    {plenko::ds::HAS_VISITOR_PERMISSIONS, Group::kTop, "hasVisitorPermissions"},
    {plenko::ds::PAIRED_DOC_TYPE, Group::kTop, "pairedDocType"},
    {plenko::ds::HAS_QUILLET_ADDON, Group::kTop, "hasQuilletAddOn"},
    {plenko::ds::DETECTORS, Group::kTop, "detectors"},
    {plenko::ds::BLOCKING_DETECTORS, Group::kTop, "blockingDetectors"},
    {plenko::ds::WARNING_DETECTORS, Group::kTop, "warningDetectors"},
    {plenko::ds::SPELL_RESPONSE, Group::kTop, "spellResponse"},
    {plenko::ds::SUGGESTED_NLP_QUERIES, Group::kTop, "suggestedNlpQueries"},
    {plenko::ds::RECURSIVE_QUOTA_BYTES_USED, Group::kTop, "recursiveQuotaBytesUsed"},
    {plenko::ds::CONTENT_RESTRICTION_READ_ONLY, Group::kTop, "contentRestrictions/readOnly"},
    {plenko::ds::CONTENT_RESTRICTION_REASON, Group::kTop, "contentRestrictions/reason"},
    {plenko::ds::READERS_CAN_SEE_COMMENTS, Group::kTop, "readersCanSeeComments"},
    {plenko::ds::RECURSIVE_FOLDER_COUNT, Group::kTop, "recursiveFolderCount"},
    {plenko::ds::DEFAULT_OPEN_WITH_LINK, Group::kTop, "defaultOpenWithLink"},
    {plenko::ds::ALTERNATE_LINK, Group::kTop, "alternateLink"},
    {plenko::ds::HAS_LEGACY_BLOB_COMMENTS, Group::kTop, "hasLegacyBlobComments"},
    {plenko::ds::RESTRICTIONS, Group::kTop, "restrictions"},
    {plenko::ds::WORKSPACE_IDS, Group::kTop, "workspaceIds"},
    {plenko::ds::PROPERTIES, Group::kTop, "properties"},
    {plenko::ds::LAST_VIEWED_BY_ME_OR_CREATED_DATE_MILLIS, Group::kTop, "lastViewedByMeDate"},
    {plenko::ds::CONTENT_RESTRICTIONS, Group::kTop, "contentRestrictions"},
    {plenko::ds::NAME, Group::kTop, "name"},
    {plenko::ds::COLOR_RGB, Group::kTop, "colorRgb"},
    {plenko::ds::BACKGROUND_IMAGE_LINK, Group::kTop, "backgroundImageLink"},
    {plenko::ds::CAPABILITIES, Group::kTop, "capabilities"},
    {plenko::ds::RESTRICTIONS_OVERRIDE, Group::kTop, "restrictionsOverride"},
    {plenko::ds::TRUSTED, Group::kTop, "trusted"},
    {plenko::ds::APPLIED_CATEGORIES, Group::kTop, "appliedCategories"},
    {plenko::ds::THUMBNAIL_VERSION, Group::kTop, "thumbnailVersion"},
    {plenko::ds::TP_HIDDEN, Group::kTop, "hidden"},
    {plenko::ds::LUMBRA_STORAGE_POLICY, Group::kTop, "lumbraStoragePolicy"},
    {plenko::ds::LUMBRA_COMPRESSION_STATUS, Group::kTop, "lumbraCompressionStatus"},
    {plenko::ds::PERMISSION_SUMMARY_VISIBILITY_TYPE, Group::kTop,
     "permissionsSummary(visibility(type))"},
    {plenko::ds::PERMISSION_SUMMARY_VISIBILITY_WITH_LINK, Group::kTop,
     "permissionsSummary(visibility(withLink))"},
    {plenko::ds::AUTHORIZED_APP_IDS, Group::kTop, "authorizedAppIds"},
    {plenko::ds::CUSTOMER_ID, Group::kTop, "customerId"},
    {plenko::ds::ANCESTOR_HAS_OWN_PERMISSIONS, Group::kTop, "ancestorHasAugmentedPermissions"},
    {plenko::ds::RESOURCE_KEY, Group::kTop, "resourceKey"},
    {plenko::ds::SINGLE_PARENT_ID, Group::kTop, "parent/id"},
    {plenko::ds::CONTAINS_UNSUBSCRIBED_CHILDREN, Group::kTop, "containsUnsubscribedChildren"},

    {plenko::ds::STARRED, Group::kLabels, "starred"},
    {plenko::ds::HIDDEN, Group::kLabels, "hidden"},
    {plenko::ds::TRASHED, Group::kLabels, "trashed"},
    {plenko::ds::RESTRICTED, Group::kLabels, "restricted"},
    {plenko::ds::VIEWED, Group::kLabels, "viewed"},

    {plenko::ds::IMAGE_DATE_MILLIS, Group::kImageMediaMetadata, "date"},
    {plenko::ds::IMAGE_WIDTH, Group::kImageMediaMetadata, "width"},
    {plenko::ds::IMAGE_HEIGHT, Group::kImageMediaMetadata, "height"},
    {plenko::ds::IMAGE_ROTATION, Group::kImageMediaMetadata, "rotation"},

    {plenko::ds::VIDEO_WIDTH, Group::kVideoMediaMetadata, "width"},
    {plenko::ds::VIDEO_HEIGHT, Group::kVideoMediaMetadata, "height"},
    {plenko::ds::VIDEO_DURATION_MILLIS, Group::kVideoMediaMetadata, "durationMillis"},

    {plenko::ds::COPYABLE, Group::kCapabilities, "canCopy"},
    {plenko::ds::DOWNLOADABLE, Group::kCapabilities, "canDownload"},
    {plenko::ds::EDITABLE, Group::kCapabilities, "canEdit"},
    {plenko::ds::CAN_COMMENT, Group::kCapabilities, "canComment"},
    {plenko::ds::CAN_ADD_CHILDREN, Group::kCapabilities, "canAddChildren"},
    {plenko::ds::CAN_DELETE, Group::kCapabilities, "canDelete"},
    {plenko::ds::CAN_REMOVE_CHILDREN, Group::kCapabilities, "canRemoveChildren"},
    {plenko::ds::CAN_SHARE, Group::kCapabilities, "canShare"},
    {plenko::ds::CAN_TRASH, Group::kCapabilities, "canTrash"},
    {plenko::ds::CAN_MANAGE_MEMBERS, Group::kCapabilities, "canManageMembers"},
    {plenko::ds::CAN_MANAGE_VISITORS, Group::kCapabilities, "canManageVisitors"},
    {plenko::ds::CAN_RENAME, Group::kCapabilities, "canRename"},
    {plenko::ds::CAN_PRINT, Group::kCapabilities, "canPrint"},
    {plenko::ds::CAN_LIST_CHILDREN, Group::kCapabilities, "canListChildren"},
    {plenko::ds::CAN_READ_TEAM_PLENKO, Group::kCapabilities, "canReadTeamPlenko", "canReadPlenko"},
    {plenko::ds::CAN_MOVE_TEAM_PLENKO_ITEM, Group::kCapabilities, "canMoveTeamPlenkoItem"},
    {plenko::ds::CAN_SHARE_AS, Group::kCapabilities,
     "canShareAsCommenter,canShareAsFileOrganizer,canShareAsOrganizer,canShareAsReader,"
     "canShareAsWriter,canShareAsOwner,canSharePublishedViewAsReader"},
    // Under the newer names "into" is derived from "out of" when the item is parsed, so the
    // "out of" member is the one to ask for.
    {plenko::ds::CAN_MOVE_ITEM_INTO_TEAM_PLENKO, Group::kCapabilities, "canMoveItemIntoTeamPlenko",
     "canMoveItemOutOfPlenko"},
    {plenko::ds::CAN_UNTRASH, Group::kCapabilities, "canUntrash"},
    {plenko::ds::CAN_MODIFY_CONTENT_RESTRICTION, Group::kCapabilities,
     "canModifyContentRestriction"},
    {plenko::ds::CAN_SHARE_TO_ALL_USERS, Group::kCapabilities, "canShareToAllUsers"},
    {plenko::ds::CAN_MODIFY_CONTENT, Group::kCapabilities, "canModifyContent"},
    {plenko::ds::CAN_MOVE_ITEM_WITHIN_TEAM_PLENKO, Group::kCapabilities,
     "canMoveItemWithinTeamPlenko", "canMoveItemWithinPlenko"},
    {plenko::ds::CAN_MOVE_ITEM_OUT_OF_TEAM_PLENKO, Group::kCapabilities,
     "canMoveItemOutOfTeamPlenko", "canMoveItemOutOfPlenko"},
    {plenko::ds::CAN_MOVE_CHILDREN_WITHIN_TEAM_PLENKO, Group::kCapabilities,
     "canMoveChildrenWithinTeamPlenko", "canMoveChildrenWithinPlenko"},
    {plenko::ds::CAN_MOVE_CHILDREN_OUT_OF_TEAM_PLENKO, Group::kCapabilities,
     "canMoveChildrenOutOfTeamPlenko", "canMoveChildrenOutOfPlenko"},
    {plenko::ds::CAN_DELETE_CHILDREN, Group::kCapabilities, "canDeleteChildren"},
    {plenko::ds::CAN_TRASH_CHILDREN, Group::kCapabilities, "canTrashChildren"},
    {plenko::ds::CAN_REQUEST_APPROVAL, Group::kCapabilities, "canRequestApproval"},
    {plenko::ds::CAN_READ_CATEGORY_METADATA, Group::kCapabilities, "canReadCategoryMetadata"},
    {plenko::ds::CAN_EDIT_CATEGORY_METADATA, Group::kCapabilities, "canEditCategoryMetadata"},
    {plenko::ds::CAN_ADD_MY_PLENKO_PARENT, Group::kCapabilities, "canAddMyPlenkoParent"},
    {plenko::ds::CAN_REMOVE_MY_PLENKO_PARENT, Group::kCapabilities, "canRemoveMyPlenkoParent"},
    {plenko::ds::CAN_SHARE_CHILD_FILES, Group::kCapabilities, "canShareChildFiles"},
    {plenko::ds::CAN_SHARE_CHILD_FOLDERS, Group::kCapabilities, "canShareChildFolders"},
    {plenko::ds::CAN_READ, Group::kCapabilities, "canRead"},
    {plenko::ds::CAN_MOVE_ITEM_WITHIN_PLENKO, Group::kCapabilities, "canMoveItemWithinPlenko"},
    {plenko::ds::CAN_MOVE_ITEM_OUT_OF_PLENKO, Group::kCapabilities, "canMoveItemOutOfPlenko"},
    {plenko::ds::CAN_MOVE_CHILDREN_WITHIN_PLENKO, Group::kCapabilities,
     "canMoveChildrenWithinPlenko"},
    {plenko::ds::CAN_ADD_FOLDER_FROM_ANOTHER_PLENKO, Group::kCapabilities,
     "canAddFolderFromAnotherPlenko"},
    {plenko::ds::CAN_CHANGE_SECURITY_UPDATE_ENABLED, Group::kCapabilities,
     "canChangeSecurityUpdateEnabled"},

    {plenko::ds::CLIENT_ENCRYPTION_DETAILS__ENCRYPTION_STATE, Group::kClientEncryptionDetails,
     "encryptionState"},
    {plenko::ds::CLIENT_ENCRYPTION_DETAILS__DECRYPTION_METADATA, Group::kClientEncryptionDetails,
     "decryptionMetadata"},

    {plenko::ds::SHORTCUT_TARGET_ID, Group::kShortcutDetails, "targetId"},
    {plenko::ds::SHORTCUT_TARGET_MIME_TYPE, Group::kShortcutDetails, "targetMimeType"},
    {plenko::ds::SHORTCUT_TARGET_LOOKUP_STATUS, Group::kShortcutDetails, "targetLookupStatus"},
    {plenko::ds::SHORTCUT_TARGET_FILE, Group::kShortcutDetails, "targetFile"},
    {plenko::ds::SHORTCUT_TARGET_CAN_REQUEST_ACCESS_TO_TARGET, Group::kShortcutDetails,
     "canRequestAccessToTarget"},
    {plenko::ds::SHORTCUT_TARGET_RESOURCE_KEY, Group::kShortcutDetails, "targetResourceKey"},

    {plenko::ds::MEMBER_COUNT, Group::kPermissionsSummary, "memberCount"},
    {plenko::ds::USER_ENTRY_COUNT, Group::kPermissionsSummary, "userEntryCount"},
    {plenko::ds::GROUP_ENTRY_COUNT, Group::kPermissionsSummary, "groupEntryCount"},

    {plenko::ds::APPROVAL_VERSION, Group::kApprovalMetadata, "approvalVersion"},
    {plenko::ds::APPROVAL_SUMMARIES, Group::kApprovalMetadata, "approvalSummaries"},

    {plenko::ds::PUBLISHED, Group::kPublishingInfo, "published"},
    {plenko::ds::PUBLISHED_URL, Group::kPublishingInfo, "publishedUrl"},

    {plenko::ds::LINK_SHARE_METADATA__SECURITY_UPDATE_ELIGIBLE, Group::kLinkShareMetadata,
     "securityUpdateEligible"},
    {plenko::ds::LINK_SHARE_METADATA__SECURITY_UPDATE_ENABLED, Group::kLinkShareMetadata,
     "securityUpdateEnabled"},
};

// The five person members share their parts; they differ in the field numbers and in whether the
// whole-person field asks for the e-mail address.
struct PersonFields {
  Group group;
  Field whole;
  Field id;
  Field display_name;
  Field picture_url;
  Field email_address;
  Field email_address_from_account;
  Field organization_display_name;
  bool whole_has_email;
};

constexpr PersonFields kPersons[] = {
    {Group::kOwners, plenko::ds::OWNERS, plenko::ds::OWNERS__ID, plenko::ds::OWNERS__DISPLAY_NAME,
     plenko::ds::OWNERS__PICTURE__URL, plenko::ds::OWNERS__EMAIL_ADDRESS,
     plenko::ds::OWNERS__EMAIL_ADDRESS_FROM_ACCOUNT, plenko::ds::OWNERS__ORGANIZATION_DISPLAY_NAME,
     true},
    {Group::kLastModifyingUser, plenko::ds::LAST_MODIFYING_USER,
     plenko::ds::LAST_MODIFYING_USER__ID, plenko::ds::LAST_MODIFYING_USER__DISPLAY_NAME,
     plenko::ds::LAST_MODIFYING_USER__PICTURE__URL, plenko::ds::LAST_MODIFYING_USER__EMAIL_ADDRESS,
     plenko::ds::LAST_MODIFYING_USER__EMAIL_ADDRESS_FROM_ACCOUNT,
     plenko::ds::LAST_MODIFYING_USER__ORGANIZATION_DISPLAY_NAME, false},
    {Group::kSharingUser, plenko::ds::SHARING_USER, plenko::ds::SHARING_USER__ID,
     plenko::ds::SHARING_USER__DISPLAY_NAME, plenko::ds::SHARING_USER__PICTURE__URL,
     plenko::ds::SHARING_USER__EMAIL_ADDRESS, plenko::ds::SHARING_USER__EMAIL_ADDRESS_FROM_ACCOUNT,
     plenko::ds::SHARING_USER__ORGANIZATION_DISPLAY_NAME, true},
    {Group::kCreator, plenko::ds::CREATOR, plenko::ds::CREATOR__ID,
     plenko::ds::CREATOR__DISPLAY_NAME, plenko::ds::CREATOR__PICTURE__URL,
     plenko::ds::CREATOR__EMAIL_ADDRESS, plenko::ds::CREATOR__EMAIL_ADDRESS_FROM_ACCOUNT,
     plenko::ds::CREATOR__ORGANIZATION_DISPLAY_NAME, false},
    {Group::kTrashingUser, plenko::ds::TRASHING_USER, plenko::ds::TRASHING_USER__ID,
     plenko::ds::TRASHING_USER__DISPLAY_NAME, plenko::ds::TRASHING_USER__PICTURE__URL,
     plenko::ds::TRASHING_USER__EMAIL_ADDRESS,
     plenko::ds::TRASHING_USER__EMAIL_ADDRESS_FROM_ACCOUNT,
     plenko::ds::TRASHING_USER__ORGANIZATION_DISPLAY_NAME, false},
};

using SelectorTable = absl::flat_hash_map<int, SelectorRow>;

void AddPersonRows(const PersonFields& person, SelectorTable* table) {
  const SelectorRow rows[] = {
      {person.whole, person.group,
       person.whole_has_email ? "id,displayName,picture/url,emailAddress"
                              : "id,displayName,picture/url"},
      {person.id, person.group, "id"},
      {person.display_name, person.group, "displayName"},
      {person.picture_url, person.group, "picture/url"},
      {person.email_address, person.group, "emailAddress"},
      {person.email_address_from_account, person.group, "emailAddressFromAccount"},
      {person.organization_display_name, person.group, "organizationDisplayName"},
  };
  for (const SelectorRow& row : rows) table->emplace(row.field, row);
}

// Built once, never freed; read-only afterwards.
const SelectorTable& Selectors() {
  static const SelectorTable* const table = [] {
    auto* built = new SelectorTable();
    for (const SelectorRow& row : kRows) built->emplace(row.field, row);
    for (const PersonFields& person : kPersons) AddPersonRows(person, built);
    return built;
  }();
  return *table;
}

// Texts in the order first added, each once.
class UniqueTexts {
 public:
  void Add(absl::string_view text) {
    if (seen_.insert(text).second) texts_.push_back(text);
  }
  bool empty() const { return texts_.empty(); }
  std::string Join() const { return absl::StrJoin(texts_, ","); }

 private:
  std::vector<absl::string_view> texts_;
  absl::flat_hash_set<absl::string_view> seen_;
};

bool IsSearchLevelField(Field field) {
  return field == plenko::ds::SPELL_RESPONSE || field == plenko::ds::SUGGESTED_NLP_QUERIES;
}

}  // namespace

std::string FieldsToString(const std::set<Field>& fields, bool search_level, bool use_new_names) {
  UniqueTexts groups[static_cast<int>(Group::kCount)];
  UniqueTexts& top = groups[static_cast<int>(Group::kTop)];
  top.Add("kind");
  const SelectorTable& table = Selectors();
  for (Field field : fields) {
    if (IsSearchLevelField(field) != search_level) continue;
    if (field == plenko::ds::VISIBILITIES) {
      OMBREL_LOG(ERROR) << "file.permissions is deprecated. Use permissionsSummary";
      continue;
    }
    auto row = table.find(field);
    if (row == table.end()) continue;
    const SelectorRow& selector = row->second;
    const char* text = use_new_names && selector.new_names_text != nullptr
                           ? selector.new_names_text
                           : selector.text;
    groups[static_cast<int>(selector.group)].Add(text);
  }
  std::string result = top.Join();
  for (int group = static_cast<int>(Group::kTop) + 1; group < static_cast<int>(Group::kCount);
       ++group) {
    if (groups[group].empty()) continue;
    absl::StrAppend(&result, ",", kGroupMembers[group], "(", groups[group].Join(), ")");
  }
  return result;
}

std::string SortSpecToOrderBy(const plenko::ds::SortSpec& sort) {
  const bool descending = sort.direction() == plenko::ds::SortSpec::DESCENDING;
  const char* key = nullptr;
  switch (sort.type()) {
    case plenko::ds::SortSpec::LAST_MODIFIED: key = "modifiedDate"; break;
    case plenko::ds::SortSpec::LAST_MODIFIED_BY_ME: key = "modifiedByMeDate"; break;
    case plenko::ds::SortSpec::USER_QUOTA: key = "quotaBytesUsed"; break;
    case plenko::ds::SortSpec::TITLE: key = "title_natural"; break;
    case plenko::ds::SortSpec::LAST_VIEWED_BY_ME: key = "lastViewedByMeDate"; break;
    case plenko::ds::SortSpec::SHARED_DATE: key = "sharedWithMeDate"; break;
    case plenko::ds::SortSpec::STARRED: key = "starred"; break;
    case plenko::ds::SortSpec::CREATED_DATE: key = "createdDate"; break;
    case plenko::ds::SortSpec::RECENT: key = "recency"; break;
    case plenko::ds::SortSpec::TRASHED_DATE: key = "trashedDate"; break;
    case plenko::ds::SortSpec::LAST_VIEWED_BY_ME_OR_CREATED:
      // Two keys, each with the direction; nothing further is appended.
      key = descending ? "lastViewedByMeDate desc,createdDate desc"
                       : "lastViewedByMeDate,createdDate";
      return absl::StrCat(sort.folders_first() ? "folder," : "", key);
    default:
      return "";
  }
  return absl::StrCat(sort.folders_first() ? "folder," : "", key, descending ? " desc" : "");
}

}  // namespace ombrel::no_combra

#include "client/plenko_api/plenko_util_no_combra/file_resource.h"

#include <string>

#include "client/plenko_api/plenko_util_no_combra/capabilities.h"
#include "client/plenko_api/plenko_util_no_combra/permissions.h"
#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"
#include "client/plenko_api/plenko_util_no_combra/shared_store.h"

// `editable`, `can_comment` and `primary_domain_name` are deprecated in the schema; the service
// still sends them and the sync engine still reads them.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ombrel {
namespace no_combra {
namespace {

using plenko::ds::ActionItem;
using plenko::ds::ContentRestriction;
using plenko::ds::Image;
using plenko::ds::Item;
using plenko::ds::LinkShareMetadata;
using plenko::ds::Permission;
using plenko::ds::Property;
using plenko::ds::ShortcutDetails;
using plenko::ds::SpaceSpec;

// A table whose rows write the item itself, walked over an object member ("labels",
// "publishingInfo", "approvalMetadata", "parent").
using ItemFields = json::FieldTable<Item>;

// Walks each element of the current array with the table, against the same target.
template <typename T, const json::FieldTable<T>& (*Table)()>
void EachElementWalker(json::Parser* parser, T* target) {
  parser->ForEachElement([&] { json::ParseFields(parser, Table(), target); });
}

template <Permission* (Item::*Mutable)()>
void PersonSetter(json::Parser* parser, Item* item) {
  SubMessageSetter<Item, Permission, Mutable, &ParseUser>(parser, item);
}

// A shortcut's target is a whole File resource, read with every step of ParseFile.
void ParseTargetFile(json::Parser* parser, Item* target) { ParseFile(parser, target); }

// Each string member of "exportLinks" becomes one link, in member-name order.
void ExportLinksSetter(json::Parser* parser, Item* item) {
  parser->ForEachMember([&](absl::string_view name) {
    std::string url;
    if (!parser->GetString(&url)) return;
    plenko::ds::ExportLink* link = item->add_export_links();
    link->set_mime_type(std::string(name));
    link->set_url(std::move(url));
  });
}

// Each element of "spaces" naming a known space appends one SpaceSpec; others add nothing.
void SpacesSetter(json::Parser* parser, Item* item) {
  static const auto* const spaces = new absl::flat_hash_map<std::string, SpaceSpec::Space>{
      {"plenko", SpaceSpec::PLENKO},
      {"appDataFolder", SpaceSpec::APP_DATA_FOLDER},
      {"lumbra", SpaceSpec::ZARNOK_LUMBRA},
      {"mobrixBackup", SpaceSpec::MOBRIX_BACKUP}};
  parser->ForEachElement([&] {
    const auto found = spaces->find(parser->GetStringOr(""));
    if (found != spaces->end()) item->add_spaces()->set_space(found->second);
  });
}

const ItemFields& ParentReferenceFields() {
  static const auto* const fields = new ItemFields{
      {"id", &json::StrSetter<Item, &Item::add_parent>},
  };
  return *fields;
}

const ItemFields& SingleParentFields() {
  static const auto* const fields = new ItemFields{
      {"id", &json::StrSetter<Item, &Item::set_single_parent_id>},
  };
  return *fields;
}

const ItemFields& LabelFields() {
  static const auto* const fields = new ItemFields{
      {"starred", &json::Setter<Item, bool, &Item::set_starred>},
      {"hidden", &json::Setter<Item, bool, &Item::set_hidden>},
      {"trashed", &json::Setter<Item, bool, &Item::set_trashed>},
      {"restricted", &json::Setter<Item, bool, &Item::set_restricted>},
      {"viewed", &json::Setter<Item, bool, &Item::set_viewed>},
  };
  return *fields;
}

const json::FieldTable<Image>& ImageFields() {
  static const auto* const fields = new json::FieldTable<Image>{
      {"date", &MillisecSetter<Image, &Image::set_date_millis>},
      {"height", &json::Setter<Image, int32_t, &Image::set_height>},
      {"width", &json::Setter<Image, int32_t, &Image::set_width>},
      {"rotation", &json::Setter<Image, int32_t, &Image::set_rotation>},
  };
  return *fields;
}

const json::FieldTable<ShortcutDetails>& ShortcutDetailsFields() {
  static const auto* const fields = new json::FieldTable<ShortcutDetails>{
      {"targetId", &json::StrSetter<ShortcutDetails, &ShortcutDetails::set_target_id>},
      {"targetMimeType", &json::StrSetter<ShortcutDetails, &ShortcutDetails::set_target_mime_type>},
      {"targetLookupStatus",
       &Converter<ShortcutDetails, ShortcutDetails::TargetLookupStatus, &ParseTargetLookupStatus,
                  &ShortcutDetails::set_target_lookup_status>},
      {"targetResourceKey",
       &json::StrSetter<ShortcutDetails, &ShortcutDetails::set_target_resource_key>},
      {"targetFile", &SubMessageSetter<ShortcutDetails, Item, &ShortcutDetails::mutable_target_item,
                                       &ParseTargetFile>},
  };
  return *fields;
}

const json::FieldTable<LinkShareMetadata>& LinkShareMetadataFields() {
  static const auto* const fields = new json::FieldTable<LinkShareMetadata>{
      {"securityUpdateEligible",
       &json::Setter<LinkShareMetadata, bool, &LinkShareMetadata::set_security_update_eligible>},
      {"securityUpdateEnabled",
       &json::Setter<LinkShareMetadata, bool, &LinkShareMetadata::set_security_update_enabled>},
  };
  return *fields;
}

const json::FieldTable<ContentRestriction>& ContentRestrictionFields() {
  static const auto* const fields = new json::FieldTable<ContentRestriction>{
      {"readOnly", &json::Setter<ContentRestriction, bool, &ContentRestriction::set_read_only>},
      {"reason", &StrClamper<ContentRestriction, &ContentRestriction::set_reason>},
      {"restrictingUser",
       &SubMessageSetter<ContentRestriction, Permission,
                         &ContentRestriction::mutable_restricting_user, &ParseUser>},
      {"restrictionDate",
       &MillisecSetter<ContentRestriction, &ContentRestriction::set_restriction_date_millis>},
  };
  return *fields;
}

const json::FieldTable<ActionItem>& ActionItemFields() {
  static const auto* const fields = new json::FieldTable<ActionItem>{
      {"type",
       &Converter<ActionItem, ActionItem::Type, &ParseTirsaActionItemType, &ActionItem::set_type>},
      {"id", &json::StrSetter<ActionItem, &ActionItem::set_id>},
  };
  return *fields;
}

const ItemFields& PublishingInfoFields() {
  static const auto* const fields = new ItemFields{
      {"published", &json::Setter<Item, bool, &Item::set_published>},
      {"publishedUrl", &json::StrSetter<Item, &Item::set_published_url>},
  };
  return *fields;
}

const json::FieldTable<Property>& PropertyFields() {
  static const auto* const fields = new json::FieldTable<Property>{
      {"key", &json::StrSetter<Property, &Property::set_key>},
      {"value", &json::StrSetter<Property, &Property::set_value>},
      {"visibility", &json::StrSetter<Property, &Property::set_visibility>},
  };
  return *fields;
}

const ItemFields& ApprovalMetadataFields() {
  static const auto* const fields = new ItemFields{
      {"approvalVersion", &Protobuf64Setter<Item, &Item::set_approval_version>},
  };
  return *fields;
}

const ItemFields& FileFields() {
  using json::Setter;
  using json::StrSetter;
  static const auto* const fields = new ItemFields{
      {"id", &StrSetter<Item, &Item::set_id>},
      {"parents", &EachElementWalker<Item, &ParentReferenceFields>},
      {"title", &StrClamper<Item, &Item::set_title>},
      {"mimeType", &StrSetter<Item, &Item::set_mime_type>},
      {"customerId", &StrSetter<Item, &Item::set_customer_id>},
      {"authorizedAppIds", &StrArraySetter<Item, &Item::add_authorized_app_ids>},
      {"pairedDocType", &Converter<Item, plenko::ds::PairedDocType, &ParsePairedDocType,
                                   &Item::set_paired_doc_type>},
      {"labels", &TableWalker<Item, &LabelFields>},
      {"createdDate", &MillisecSetter<Item, &Item::set_create_date_millis>},
      {"modifiedDate", &MillisecSetter<Item, &Item::set_modified_date_millis>},
      {"modifiedByMeDate", &MillisecSetter<Item, &Item::set_modified_by_me_date_millis>},
      {"lastViewedByMeDate", &MillisecSetter<Item, &Item::set_last_viewed_by_me_date_millis>},
      {"fileSize", &Protobuf64Setter<Item, &Item::set_file_size>},
      {"owners", &RepeatedSetter<Item, Permission, &Item::add_owner, &ParseUser>},
      {"lastModifyingUser", &PersonSetter<&Item::mutable_last_modifying_user>},
      {"thumbnailLink", &StrSetter<Item, &Item::set_thumbnail_url>},
      {"iconLink", &StrSetter<Item, &Item::set_icon_url>},
      {"shared", &Setter<Item, bool, &Item::set_shared>},
      {"sharedWithMeDate", &MillisecSetter<Item, &Item::set_shared_with_me_date_millis>},
      {"description", &StrClamper<Item, &Item::set_description>},
      {"userPermission", &ParseUserPermission},
      {"explicitlyTrashed", &Setter<Item, bool, &Item::set_explicitly_trashed>},
      {"imageMediaMetadata",
       &SubMessageSetter<Item, Image, &Item::mutable_image, &TableWalker<Image, &ImageFields>>},
      {"quotaBytesUsed", &Protobuf64Setter<Item, &Item::set_quota_bytes_used>},
      {"writersCanShare", &Setter<Item, bool, &Item::set_shareable>},
      {"subscribed", &Setter<Item, bool, &Item::set_subscribed>},
      {"folderColor", &Protobuf64Setter<Item, &Item::set_folder_color>},
      {"hasChildFolders", &Setter<Item, bool, &Item::set_has_child_folder>},
      {"flaggedForAbuse", &Setter<Item, bool, &Item::set_flagged_for_abuse>},
      {"permissionsSummary", &ParsePermissionsSummary},
      {"downloadUrl", &StrSetter<Item, &Item::set_download_url>},
      {"thumbnailVersion", &Protobuf64Setter<Item, &Item::set_thumbnail_version>},
      {"creatorAppId", &StrSetter<Item, &Item::set_creator_app_id>},
      {"fileExtension", &StrSetter<Item, &Item::set_file_extension>},
      {"primarySyncParentId", &StrSetter<Item, &Item::set_primary_sync_parent>},
      {"sharingUser", &PersonSetter<&Item::mutable_sharing_user>},
      {"md5Checksum", &StrSetter<Item, &Item::set_md5_checksum>},
      {"folderFeatures", &StrArraySetter<Item, &Item::add_folder_features>},
      {"etag", &StrSetter<Item, &Item::set_etag>},
      {"version", &Protobuf64Setter<Item, &Item::set_version>},
      {"exportLinks", &ExportLinksSetter},
      {"spaces", &SpacesSetter},
      {"sourceAppId", &StrSetter<Item, &Item::set_source_app_id>},
      {"ownedByMe", &Setter<Item, bool, &Item::set_owned_by_me>},
      {"editable", &Setter<Item, bool, &Item::set_editable>},
      {"canComment", &Setter<Item, bool, &Item::set_can_comment>},
      {"hasThumbnail", &Setter<Item, bool, &Item::set_has_thumbnail>},
      {"headRevisionCreationDate", &MillisecSetter<Item, &Item::set_content_modified_millis>},
      {"serverCreatedDate", &MillisecSetter<Item, &Item::set_server_create_date_millis>},
      {"recency", &MillisecSetter<Item, &Item::set_recency_date_millis>},
      {"recencyReason", &Converter<Item, plenko::ds::RecencyReason, &ParseRecencyReason,
                                   &Item::set_recency_date_reason>},
      {"headRevisionId", &StrSetter<Item, &Item::set_head_revision_id>},
      {"recursiveFileSize", &Protobuf64Setter<Item, &Item::set_recursive_file_size>},
      {"recursiveFileCount", &Protobuf64Setter<Item, &Item::set_recursive_file_count>},
      {"teamPlenkoId", &StrSetter<Item, &Item::set_team_plenko_id>},
      {"plenkoId", &StrSetter<Item, &Item::set_team_plenko_id>},
      {"capabilities", &ParseFileCapabilities},
      {"actionItems", &RepeatedSetter<Item, ActionItem, &Item::add_action_item,
                                      &TableWalker<ActionItem, &ActionItemFields>>},
      {"folderColorRgb", &Converter<Item, int64_t, &ParseColorRGB, &Item::set_folder_color_rgb>},
      {"hasAugmentedPermissions", &Setter<Item, bool, &Item::set_has_own_permissions>},
      {"ancestorHasAugmentedPermissions",
       &Setter<Item, bool, &Item::set_ancestor_has_own_permissions>},
      {"creator", &PersonSetter<&Item::mutable_creator>},
      {"primaryDomainName", &StrSetter<Item, &Item::set_primary_domain_name>},
      {"organizationDisplayName", &StrClamper<Item, &Item::set_organization_display_name>},
      {"passivelySubscribed", &Setter<Item, bool, &Item::set_passively_subscribed>},
      {"trashingUser", &PersonSetter<&Item::mutable_trashing_user>},
      {"trashedDate", &MillisecSetter<Item, &Item::set_trashed_date_millis>},
      {"hasVisitorPermissions", &Setter<Item, bool, &Item::set_has_visitor_permissions>},
      {"hasQuilletAddOn", &Setter<Item, bool, &Item::set_has_quillet_addon>},
      {"detectors", &StrArraySetter<Item, &Item::add_detectors>},
      {"blockingDetectors", &StrArraySetter<Item, &Item::add_blocking_detectors>},
      {"warningDetectors", &StrArraySetter<Item, &Item::add_warning_detectors>},
      {"recursiveQuotaBytesUsed", &Protobuf64Setter<Item, &Item::set_recursive_quota_bytes_used>},
      {"containsUnsubscribedChildren",
       &Setter<Item, bool, &Item::set_contains_unsubscribed_children>},
      {"contentRestrictions",
       &RepeatedSetter<Item, ContentRestriction, &Item::add_content_restrictions,
                       &TableWalker<ContentRestriction, &ContentRestrictionFields>>},
      {"readersCanSeeComments", &Setter<Item, bool, &Item::set_readers_can_see_comments>},
      {"defaultOpenWithLink", &StrSetter<Item, &Item::set_default_open_with_link>},
      {"alternateLink", &StrSetter<Item, &Item::set_alternate_link>},
      {"hasLegacyBlobComments", &Setter<Item, bool, &Item::set_has_legacy_blob_comments>},
      {"publishingInfo", &TableWalker<Item, &PublishingInfoFields>},
      {"properties", &RepeatedSetter<Item, Property, &Item::add_properties,
                                     &TableWalker<Property, &PropertyFields>>},
      {"appliedCategories", &StrArraySetter<Item, &Item::add_applied_categories>},
      {"approvalMetadata", &TableWalker<Item, &ApprovalMetadataFields>},
      {"workspaceIds", &StrArraySetter<Item, &Item::add_workspace_id>},
      {"lumbraStoragePolicy", &StrSetter<Item, &Item::set_lumbra_storage_policy>},
      {"lumbraCompressionStatus", &StrSetter<Item, &Item::set_lumbra_compression_status>},
      {"shortcutDetails", &SubMessageSetter<Item, ShortcutDetails, &Item::mutable_shortcut_details,
                                            &TableWalker<ShortcutDetails, &ShortcutDetailsFields>>},
      {"resourceKey", &StrSetter<Item, &Item::set_resource_key>},
      {"linkShareMetadata",
       &SubMessageSetter<Item, LinkShareMetadata, &Item::mutable_link_share_metadata,
                         &TableWalker<LinkShareMetadata, &LinkShareMetadataFields>>},
      {"parent", &TableWalker<Item, &SingleParentFields>},
  };
  return *fields;
}

void DeriveFileFields(Item* item) {
  if (item->has_alternate_link()) item->set_open_url(item->alternate_link());
  if (item->has_last_viewed_by_me_date_millis()) {
    item->set_last_viewed_by_me_or_created_date_millis(item->last_viewed_by_me_date_millis());
  } else if (item->has_create_date_millis()) {
    item->set_last_viewed_by_me_or_created_date_millis(item->create_date_millis());
  }
}

}  // namespace

bool ParseFile(json::Parser* parser, Item* item) {
  item->set_primary_sync_parent("");
  json::ParseFields(parser, FileFields(), item);
  DeriveFileFields(item);
  return !parser->failed();
}

}  // namespace no_combra
}  // namespace ombrel

// File resource to item. The rows below follow the file resource's keys; plain flags, numbers,
// dates and texts go through tables of member pointers, the nested parts through functions of
// their own. Later rows overwrite earlier ones where both name a field (the capabilities'
// can_comment and can_edit win over the top-level "canComment" and "editable").
#include "client/plenko_api/plenko_util_file.h"

#include <cstdint>
#include <initializer_list>

#include "client/base/hex_color.h"
#include "client/base/logging.h"
#include "client/base/text.h"
#include "client/plenko_api/plenko_util_account.h"
#include "client/plenko_api/plenko_util_query.h"
#include "client/plenko_api/plenko_util_time.h"

// Items still carry fields that the schema marks deprecated (editable, can_comment, the older
// shared-store capabilities, primary_domain_name): the service fills them and the store keeps them.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ombrel {
namespace {

using plenko::ds::Capabilities;
using plenko::ds::Item;
using zarnok_plenko_api::File;
using FileCapabilities = File::FileCapabilities;

// How many shortcut targets deep the conversion follows. Each level costs the conversion about a
// kilobyte and a half of stack, and service JSON may nest a few hundred levels: unbounded, a
// crafted chain would exhaust the small stacks of execution contexts. A real shortcut's target
// is never itself a shortcut with a target of its own, so the bound drops nothing real.
constexpr int kMaxShortcutTargetDepth = 16;

// The conversion of a file found `depth` shortcut targets below the converted file.
void ConvertFileAtDepth(const File& file, bool use_shared_plenkos_api, int depth, Item* item);

template <typename Json, typename Value>
using Getter = Value (Json::*)() const;

template <typename Json, typename Message, typename Value>
struct ScalarRow {
  Getter<Json, bool> has;
  Getter<Json, Value> get;
  void (Message::*set)(Value);
};

template <typename Json, typename Message>
struct TextRow {
  Getter<Json, bool> has;
  Getter<Json, std::string> get;
  std::string* (Message::*mutable_field)();
  // The label `HasValidSize` logs; null for a text without a size limit.
  const char* bounded_label;
};

struct DateRow {
  Getter<File, bool> has;
  Getter<File, zarnokapis_client::DateTime> get;
  void (Item::*set)(int64_t);
};

struct StringArrayRow {
  Getter<File, zarnokapis_client::JsonCppArray<std::string>> get;
  google::protobuf::RepeatedPtrField<std::string>* (Item::*mutable_field)();
};

struct UserRow {
  Getter<File, bool> has;
  Getter<File, zarnok_plenko_api::User> get;
  plenko::ds::Permission* (Item::*mutable_field)();
};

template <typename Json, typename Message, typename Value>
void ApplyScalarRows(const Json& json, std::initializer_list<ScalarRow<Json, Message, Value>> rows,
                     Message* message) {
  for (const auto& row : rows) {
    if ((json.*row.has)()) (message->*row.set)((json.*row.get)());
  }
}

template <typename Json, typename Message>
void ApplyTextRows(const Json& json, std::initializer_list<TextRow<Json, Message>> rows,
                   Message* message) {
  for (const auto& row : rows) {
    if (!(json.*row.has)()) continue;
    std::string value = (json.*row.get)();
    if (row.bounded_label != nullptr && !HasValidSize(value, row.bounded_label)) continue;
    *(message->*row.mutable_field)() = std::move(value);
  }
}

// The title: at most 4000 bytes, and no UTF-8 sequence left open by the cut.
std::string TitleText(std::string title) {
  title = CutToMaxTextField(std::move(title));
  TrimIncompleteUtf8Suffix(&title);
  return title;
}

void ConvertLabels(const File::FileLabels& labels, Item* item) {
  ApplyScalarRows<File::FileLabels, Item, bool>(
      labels,
      {{&File::FileLabels::has_starred, &File::FileLabels::get_starred, &Item::set_starred},
       {&File::FileLabels::has_hidden, &File::FileLabels::get_hidden, &Item::set_hidden},
       {&File::FileLabels::has_trashed, &File::FileLabels::get_trashed, &Item::set_trashed},
       {&File::FileLabels::has_restricted, &File::FileLabels::get_restricted,
        &Item::set_restricted},
       {&File::FileLabels::has_viewed, &File::FileLabels::get_viewed, &Item::set_viewed}},
      item);
}

void ConvertImage(const File::FileImageMediaMetadata& metadata, plenko::ds::Image* image) {
  const std::string date = metadata.get_date();
  image->set_date_millis(ExifDateTimeToMillis(date.data(), date.size()));
  image->set_height(metadata.get_height());
  image->set_width(metadata.get_width());
  image->set_rotation(metadata.get_rotation());
}

void ConvertVisibility(const File::FilePermissionsSummary::FilePermissionsSummaryVisibility& json,
                       plenko::ds::Permission* permission) {
  plenko::ds::Permission::Type type;
  if (json.has_type() && ParsePermissionType(json.get_type(), &type)) permission->set_type(type);
  if (json.has_domain_display_name()) {
    permission->set_organization_display_name(json.get_domain_display_name());
  }
  if (json.has_domain()) permission->set_name(json.get_domain());
  if (json.has_with_link()) permission->set_unlisted(json.get_with_link());
}

void ConvertSelectPermission(const zarnok_plenko_api::Permission& json,
                             plenko::ds::Permission* permission) {
  using zarnok_plenko_api::Permission;
  plenko::ds::Permission::Type type;
  if (json.has_type() && ParsePermissionType(json.get_type(), &type)) permission->set_type(type);
  ApplyTextRows<Permission, plenko::ds::Permission>(
      json,
      {{&Permission::has_user_id, &Permission::get_user_id, &plenko::ds::Permission::mutable_id,
        nullptr},
       {&Permission::has_name, &Permission::get_name, &plenko::ds::Permission::mutable_name,
        "permission.name"},
       {&Permission::has_photo_link, &Permission::get_photo_link,
        &plenko::ds::Permission::mutable_photo_url, "photoLink"}},
      permission);
  plenko::ds::Role role;
  if (json.has_role() && ParseRole(json.get_role(), &role)) permission->set_role(role);
  ApplyTextRows<Permission, plenko::ds::Permission>(
      json,
      {{&Permission::has_email_address, &Permission::get_email_address,
        &plenko::ds::Permission::mutable_email, nullptr},
       {&Permission::has_audience_id, &Permission::get_audience_id,
        &plenko::ds::Permission::mutable_audience_id, "permission.audienceId"},
       {&Permission::has_customer_id, &Permission::get_customer_id,
        &plenko::ds::Permission::mutable_customer_id, "permission.customerId"}},
      permission);
}

void ConvertPermissionsSummary(const File::FilePermissionsSummary& json,
                               plenko::ds::PermissionSummary* summary) {
  summary->set_entry_count(json.get_entry_count());
  for (const auto& visibility : json.get_visibility()) {
    ConvertVisibility(visibility, summary->add_visibility());
  }
  for (const auto& permission : json.get_select_permissions()) {
    ConvertSelectPermission(permission, summary->add_top_permission());
  }
}

// The capabilities whose member names depend on the shared-store vocabulary.
void ConvertVocabularyCapabilities(const FileCapabilities& json, bool use_shared_plenkos_api,
                                   Capabilities* capabilities) {
  struct Row {
    Getter<FileCapabilities, bool> has_older, get_older, has_newer, get_newer;
    void (Capabilities::*set)(bool);
  };
  static constexpr Row kRows[] = {
      {&FileCapabilities::has_can_read_team_plenko, &FileCapabilities::get_can_read_team_plenko,
       &FileCapabilities::has_can_read_plenko, &FileCapabilities::get_can_read_plenko,
       &Capabilities::set_can_read_team_plenko},
      {&FileCapabilities::has_can_move_item_into_team_plenko,
       &FileCapabilities::get_can_move_item_into_team_plenko,
       &FileCapabilities::has_can_move_item_out_of_plenko,
       &FileCapabilities::get_can_move_item_out_of_plenko,
       &Capabilities::set_can_move_item_into_team_plenko},
      {&FileCapabilities::has_can_move_item_within_team_plenko,
       &FileCapabilities::get_can_move_item_within_team_plenko,
       &FileCapabilities::has_can_move_item_within_plenko,
       &FileCapabilities::get_can_move_item_within_plenko,
       &Capabilities::set_can_move_item_within_team_plenko},
      {&FileCapabilities::has_can_move_item_out_of_team_plenko,
       &FileCapabilities::get_can_move_item_out_of_team_plenko,
       &FileCapabilities::has_can_move_item_out_of_plenko,
       &FileCapabilities::get_can_move_item_out_of_plenko,
       &Capabilities::set_can_move_item_out_of_team_plenko},
      {&FileCapabilities::has_can_move_children_within_team_plenko,
       &FileCapabilities::get_can_move_children_within_team_plenko,
       &FileCapabilities::has_can_move_children_within_plenko,
       &FileCapabilities::get_can_move_children_within_plenko,
       &Capabilities::set_can_move_children_within_team_plenko},
      {&FileCapabilities::has_can_move_children_out_of_team_plenko,
       &FileCapabilities::get_can_move_children_out_of_team_plenko,
       &FileCapabilities::has_can_move_children_out_of_plenko,
       &FileCapabilities::get_can_move_children_out_of_plenko,
       &Capabilities::set_can_move_children_out_of_team_plenko},
  };
  for (const Row& row : kRows) {
    const auto has = use_shared_plenkos_api ? row.has_newer : row.has_older;
    const auto get = use_shared_plenkos_api ? row.get_newer : row.get_older;
    if ((json.*has)()) (capabilities->*row.set)((json.*get)());
  }
}

// The sharing roles, in a part of their own created with the first that is present.
void ConvertCanShareAs(const FileCapabilities& json, Capabilities* capabilities) {
  using plenko::ds::CanShareAs;
  static constexpr ScalarRow<FileCapabilities, CanShareAs, bool> kRows[] = {
      {&FileCapabilities::has_can_share_as_commenter, &FileCapabilities::get_can_share_as_commenter,
       &CanShareAs::set_commenter},
      {&FileCapabilities::has_can_share_as_file_organizer,
       &FileCapabilities::get_can_share_as_file_organizer, &CanShareAs::set_file_organizer},
      {&FileCapabilities::has_can_share_as_organizer, &FileCapabilities::get_can_share_as_organizer,
       &CanShareAs::set_organizer},
      {&FileCapabilities::has_can_share_as_owner, &FileCapabilities::get_can_share_as_owner,
       &CanShareAs::set_owner},
      {&FileCapabilities::has_can_share_as_reader, &FileCapabilities::get_can_share_as_reader,
       &CanShareAs::set_reader},
      {&FileCapabilities::has_can_share_as_writer, &FileCapabilities::get_can_share_as_writer,
       &CanShareAs::set_writer},
      {&FileCapabilities::has_can_share_published_view_as_reader,
       &FileCapabilities::get_can_share_published_view_as_reader,
       &CanShareAs::set_published_view_as_reader},
  };
  for (const auto& row : kRows) {
    if ((json.*row.has)()) (capabilities->mutable_can_share_as()->*row.set)((json.*row.get)());
  }
}

void ConvertFileCapabilities(const FileCapabilities& json, bool use_shared_plenkos_api,
                             Capabilities* capabilities) {
  ConvertCommonCapabilities(json, capabilities);
  ApplyScalarRows<FileCapabilities, Capabilities, bool>(
      json,
      {{&FileCapabilities::has_can_remove_children, &FileCapabilities::get_can_remove_children,
        &Capabilities::set_can_remove_children},
       {&FileCapabilities::has_can_manage_visitors, &FileCapabilities::get_can_manage_visitors,
        &Capabilities::set_can_manage_visitors},
       {&FileCapabilities::has_can_delete, &FileCapabilities::get_can_delete,
        &Capabilities::set_can_delete},
       {&FileCapabilities::has_can_share, &FileCapabilities::get_can_share,
        &Capabilities::set_can_share},
       {&FileCapabilities::has_can_trash, &FileCapabilities::get_can_trash,
        &Capabilities::set_can_trash}},
      capabilities);
  ConvertVocabularyCapabilities(json, use_shared_plenkos_api, capabilities);
  if (json.has_can_move_team_plenko_item()) {
    capabilities->set_can_move_team_plenko_item(json.get_can_move_team_plenko_item());
  }
  ConvertCanShareAs(json, capabilities);
  ApplyScalarRows<FileCapabilities, Capabilities, bool>(
      json,
      {{&FileCapabilities::has_can_untrash, &FileCapabilities::get_can_untrash,
        &Capabilities::set_can_untrash},
       {&FileCapabilities::has_can_modify_content, &FileCapabilities::get_can_modify_content,
        &Capabilities::set_can_modify_content},
       {&FileCapabilities::has_can_modify_content_restriction,
        &FileCapabilities::get_can_modify_content_restriction,
        &Capabilities::set_can_modify_content_restriction},
       {&FileCapabilities::has_can_share_to_all_users,
        &FileCapabilities::get_can_share_to_all_users, &Capabilities::set_can_share_to_all_users},
       {&FileCapabilities::has_can_request_approval, &FileCapabilities::get_can_request_approval,
        &Capabilities::set_can_request_approval},
       {&FileCapabilities::has_can_read_category_metadata,
        &FileCapabilities::get_can_read_category_metadata,
        &Capabilities::set_can_read_category_metadata},
       {&FileCapabilities::has_can_edit_category_metadata,
        &FileCapabilities::get_can_edit_category_metadata,
        &Capabilities::set_can_edit_category_metadata},
       {&FileCapabilities::has_can_set_missing_required_fields,
        &FileCapabilities::get_can_set_missing_required_fields,
        &Capabilities::set_can_set_missing_required_fields},
       {&FileCapabilities::has_can_read, &FileCapabilities::get_can_read,
        &Capabilities::set_can_read},
       {&FileCapabilities::has_can_add_my_plenko_parent,
        &FileCapabilities::get_can_add_my_plenko_parent,
        &Capabilities::set_can_add_my_plenko_parent},
       {&FileCapabilities::has_can_remove_my_plenko_parent,
        &FileCapabilities::get_can_remove_my_plenko_parent,
        &Capabilities::set_can_remove_my_plenko_parent},
       {&FileCapabilities::has_can_move_item_within_plenko,
        &FileCapabilities::get_can_move_item_within_plenko,
        &Capabilities::set_can_move_item_within_plenko},
       {&FileCapabilities::has_can_move_item_out_of_plenko,
        &FileCapabilities::get_can_move_item_out_of_plenko,
        &Capabilities::set_can_move_item_out_of_plenko},
       {&FileCapabilities::has_can_change_security_update_enabled,
        &FileCapabilities::get_can_change_security_update_enabled,
        &Capabilities::set_can_change_security_update_enabled}},
      capabilities);
}

void ConvertCapabilities(const File& file, bool use_shared_plenkos_api, Item* item) {
  ConvertFileCapabilities(file.get_capabilities(), use_shared_plenkos_api,
                          item->mutable_capabilities());
  const Capabilities& capabilities = item->capabilities();
  if (capabilities.has_can_comment()) item->set_can_comment(capabilities.can_comment());
  if (capabilities.has_can_edit()) item->set_editable(capabilities.can_edit());
}

void ConvertActionItems(const File& file, Item* item) {
  for (const auto& json : file.get_action_items()) {
    plenko::ds::ActionItem* action_item = item->add_action_item();
    plenko::ds::ActionItem::Type type;
    if (json.has_type() && plenko::ds::ActionItem::Type_Parse(json.get_type(), &type)) {
      action_item->set_type(type);
    }
    if (json.has_id()) action_item->set_id(json.get_id());
  }
}

void ConvertFolderColorRgb(const File& file, Item* item) {
  const std::string text = file.get_folder_color_rgb();
  int64_t color = 0;
  if (ParseHexNumber(text.c_str(), &color)) {
    item->set_folder_color_rgb(color);
  } else {
    OMBREL_LOG(ERROR) << "Bad folder error [" << text << "]";
  }
}

void ConvertContentRestrictions(const File& file, Item* item) {
  for (const auto& json : file.get_content_restrictions()) {
    plenko::ds::ContentRestriction* restriction = item->add_content_restrictions();
    if (json.has_read_only()) restriction->set_read_only(json.get_read_only());
    if (json.has_reason()) {
      const std::string reason = json.get_reason();
      if (HasValidSize(reason, "restriction.reason")) restriction->set_reason(reason);
    }
    if (json.has_restricting_user()) {
      ConvertUserToPermission(json.get_restricting_user(), restriction->mutable_restricting_user());
    }
    if (json.has_restriction_date()) {
      restriction->set_restriction_date_millis(DateTimeToMillis(json.get_restriction_date()));
    }
  }
}

void ConvertPublishingInfo(const File::FilePublishingInfo& json, Item* item) {
  if (json.has_published()) item->set_published(json.get_published());
  if (json.has_published_url()) item->set_published_url(json.get_published_url());
}

void ConvertProperties(const File& file, Item* item) {
  for (const auto& json : file.get_properties()) {
    plenko::ds::Property* property = item->add_properties();
    property->set_key(json.get_key());
    if (json.has_value()) property->set_value(json.get_value());
    if (json.has_visibility()) property->set_visibility(json.get_visibility());
  }
}

plenko::ds::ShortcutDetails::TargetLookupStatus ParseTargetLookupStatus(std::string_view text) {
  if (text == "ok") return plenko::ds::ShortcutDetails::OK;
  if (text == "notFound") return plenko::ds::ShortcutDetails::NOT_FOUND;
  if (text == "permissionDenied") return plenko::ds::ShortcutDetails::PERMISSION_DENIED;
  return plenko::ds::ShortcutDetails::UNKNOWN;
}

// The shortcut part is created with its first field, so that members that set nothing (an
// over-long target id alone) leave no part behind.
void ConvertShortcutDetails(const File::FileShortcutDetails& json, bool use_shared_plenkos_api,
                            int depth, Item* item) {
  using Details = File::FileShortcutDetails;
  auto bounded = [&json, item](Getter<Details, bool> has, Getter<Details, std::string> get,
                               const char* label,
                               std::string* (plenko::ds::ShortcutDetails::*mutable_field)()) {
    if (!(json.*has)()) return;
    std::string value = (json.*get)();
    if (HasValidSize(value, label)) {
      *(item->mutable_shortcut_details()->*mutable_field)() = std::move(value);
    }
  };
  bounded(&Details::has_target_id, &Details::get_target_id, "shortcutDetails.targetId",
          &plenko::ds::ShortcutDetails::mutable_target_id);
  bounded(&Details::has_target_mime_type, &Details::get_target_mime_type,
          "shortcutDetails.mimeType", &plenko::ds::ShortcutDetails::mutable_target_mime_type);
  if (json.has_target_lookup_status()) {
    item->mutable_shortcut_details()->set_target_lookup_status(
        ParseTargetLookupStatus(json.get_target_lookup_status()));
  }
  if (json.has_target_file() && depth >= kMaxShortcutTargetDepth) {
    OMBREL_LOG(ERROR) << "Shortcut target of " << item->id() << " nested more than "
                      << kMaxShortcutTargetDepth << " deep; not converted";
  } else if (json.has_target_file()) {
    ConvertFileAtDepth(json.get_target_file(), use_shared_plenkos_api, depth + 1,
                       item->mutable_shortcut_details()->mutable_target_item());
  }
  bounded(&Details::has_target_resource_key, &Details::get_target_resource_key,
          "shortcutDetails.targetResourceKey",
          &plenko::ds::ShortcutDetails::mutable_target_resource_key);
}

plenko::ds::PairedDocType ParsePairedDocType(std::string_view text) {
  if (text == "wendal") return plenko::ds::WENDAL;
  if (text == "gridel") return plenko::ds::GRIDEL;
  if (text == "presko") return plenko::ds::PRESKO;
  return plenko::ds::DOC_TYPE_UNKNOWN;
}

void ConvertLinkShareMetadata(const File::FileLinkShareMetadata& json, Item* item) {
  if (json.has_security_update_eligible()) {
    item->mutable_link_share_metadata()->set_security_update_eligible(
        json.get_security_update_eligible());
  }
  if (json.has_security_update_enabled()) {
    item->mutable_link_share_metadata()->set_security_update_enabled(
        json.get_security_update_enabled());
  }
}

void AppendStringArrays(const File& file, std::initializer_list<StringArrayRow> rows, Item* item) {
  for (const StringArrayRow& row : rows) {
    for (std::string element : (file.*row.get)()) {
      (item->*row.mutable_field)()->Add(std::move(element));
    }
  }
}

void ConvertUsers(const File& file, std::initializer_list<UserRow> rows, Item* item) {
  for (const UserRow& row : rows) {
    if ((file.*row.has)()) ConvertUserToPermission((file.*row.get)(), (item->*row.mutable_field)());
  }
}

void ConvertDates(const File& file, Item* item) {
  static constexpr DateRow kRows[] = {
      {&File::has_created_date, &File::get_created_date, &Item::set_create_date_millis},
      {&File::has_modified_date, &File::get_modified_date, &Item::set_modified_date_millis},
      {&File::has_modified_by_me_date, &File::get_modified_by_me_date,
       &Item::set_modified_by_me_date_millis},
      {&File::has_last_viewed_by_me_date, &File::get_last_viewed_by_me_date,
       &Item::set_last_viewed_by_me_date_millis},
      {&File::has_shared_with_me_date, &File::get_shared_with_me_date,
       &Item::set_shared_with_me_date_millis},
      {&File::has_head_revision_creation_date, &File::get_head_revision_creation_date,
       &Item::set_content_modified_millis},
      {&File::has_server_created_date, &File::get_server_created_date,
       &Item::set_server_create_date_millis},
      {&File::has_recency, &File::get_recency, &Item::set_recency_date_millis},
      {&File::has_trashed_date, &File::get_trashed_date, &Item::set_trashed_date_millis},
  };
  for (const DateRow& row : kRows) {
    if ((file.*row.has)()) (item->*row.set)(DateTimeToMillis((file.*row.get)()));
  }
  if (file.has_created_date()) {
    item->set_last_viewed_by_me_or_created_date_millis(file.has_last_viewed_by_me_date()
                                                           ? item->last_viewed_by_me_date_millis()
                                                           : item->create_date_millis());
  }
}

void ConvertDecimals(const File& file, Item* item) {
  ApplyScalarRows<File, Item, int64_t>(
      file,
      {{&File::has_file_size, &File::get_file_size, &Item::set_file_size},
       {&File::has_quota_bytes_used, &File::get_quota_bytes_used, &Item::set_quota_bytes_used},
       {&File::has_folder_color, &File::get_folder_color, &Item::set_folder_color},
       {&File::has_thumbnail_version, &File::get_thumbnail_version, &Item::set_thumbnail_version},
       {&File::has_version, &File::get_version, &Item::set_version},
       {&File::has_recursive_file_size, &File::get_recursive_file_size,
        &Item::set_recursive_file_size},
       {&File::has_recursive_file_count, &File::get_recursive_file_count,
        &Item::set_recursive_file_count},
       {&File::has_recursive_quota_bytes_used, &File::get_recursive_quota_bytes_used,
        &Item::set_recursive_quota_bytes_used}},
      item);
}

void ConvertFlags(const File& file, Item* item) {
  ApplyScalarRows<File, Item, bool>(
      file,
      {{&File::has_shared, &File::get_shared, &Item::set_shared},
       {&File::has_explicitly_trashed, &File::get_explicitly_trashed, &Item::set_explicitly_trashed},
       {&File::has_writers_can_share, &File::get_writers_can_share, &Item::set_shareable},
       {&File::has_subscribed, &File::get_subscribed, &Item::set_subscribed},
       {&File::has_has_child_folders, &File::get_has_child_folders, &Item::set_has_child_folder},
       {&File::has_flagged_for_abuse, &File::get_flagged_for_abuse, &Item::set_flagged_for_abuse},
       {&File::has_owned_by_me, &File::get_owned_by_me, &Item::set_owned_by_me},
       {&File::has_editable, &File::get_editable, &Item::set_editable},
       {&File::has_can_comment, &File::get_can_comment, &Item::set_can_comment},
       {&File::has_has_thumbnail, &File::get_has_thumbnail, &Item::set_has_thumbnail},
       {&File::has_has_augmented_permissions, &File::get_has_augmented_permissions,
        &Item::set_has_own_permissions},
       {&File::has_ancestor_has_augmented_permissions,
        &File::get_ancestor_has_augmented_permissions, &Item::set_ancestor_has_own_permissions},
       {&File::has_passively_subscribed, &File::get_passively_subscribed,
        &Item::set_passively_subscribed},
       {&File::has_has_visitor_permissions, &File::get_has_visitor_permissions,
        &Item::set_has_visitor_permissions},
       {&File::has_has_quillet_add_on, &File::get_has_quillet_add_on, &Item::set_has_quillet_addon},
       {&File::has_contains_unsubscribed_children, &File::get_contains_unsubscribed_children,
        &Item::set_contains_unsubscribed_children},
       {&File::has_readers_can_see_comments, &File::get_readers_can_see_comments,
        &Item::set_readers_can_see_comments},
       {&File::has_has_legacy_blob_comments, &File::get_has_legacy_blob_comments,
        &Item::set_has_legacy_blob_comments}},
      item);
}

void ConvertTexts(const File& file, Item* item) {
  ApplyTextRows<File, Item>(
      file,
      {{&File::has_mime_type, &File::get_mime_type, &Item::mutable_mime_type, "file.mimeType"},
       {&File::has_alternate_link, &File::get_alternate_link, &Item::mutable_open_url,
        "file.alternateLink"},
       {&File::has_thumbnail_link, &File::get_thumbnail_link, &Item::mutable_thumbnail_url,
        "file.thumbnailLink"},
       {&File::has_icon_link, &File::get_icon_link, &Item::mutable_icon_url, nullptr},
       {&File::has_download_url, &File::get_download_url, &Item::mutable_download_url,
        "file.downloadUrl"},
       {&File::has_creator_app_id, &File::get_creator_app_id, &Item::mutable_creator_app_id,
        "file.creatorAppId"},
       {&File::has_file_extension, &File::get_file_extension, &Item::mutable_file_extension,
        "file.fileExtension"},
       {&File::has_md5_checksum, &File::get_md5_checksum, &Item::mutable_md5_checksum, nullptr},
       {&File::has_etag, &File::get_etag, &Item::mutable_etag, nullptr},
       {&File::has_source_app_id, &File::get_source_app_id, &Item::mutable_source_app_id, nullptr},
       {&File::has_head_revision_id, &File::get_head_revision_id, &Item::mutable_head_revision_id,
        nullptr},
       {&File::has_primary_domain_name, &File::get_primary_domain_name,
        &Item::mutable_primary_domain_name, "file.primaryDomainName"},
       {&File::has_default_open_with_link, &File::get_default_open_with_link,
        &Item::mutable_default_open_with_link, "file.defaultOpenWithLink"},
       {&File::has_alternate_link, &File::get_alternate_link, &Item::mutable_alternate_link,
        "file.alternateLink"},
       {&File::has_lumbra_storage_policy, &File::get_lumbra_storage_policy,
        &Item::mutable_lumbra_storage_policy, nullptr},
       {&File::has_lumbra_compression_status, &File::get_lumbra_compression_status,
        &Item::mutable_lumbra_compression_status, nullptr}},
      item);
  if (file.has_title()) item->set_title(TitleText(file.get_title()));
  if (file.has_description()) item->set_description(CutToMaxTextField(file.get_description()));
  if (file.has_organization_display_name()) {
    item->set_organization_display_name(CutToMaxTextField(file.get_organization_display_name()));
  }
}

// The parts of the file that are people, parents, spaces and links.
void ConvertRelations(const File& file, bool use_shared_plenkos_api, Item* item) {
  for (const auto& parent : file.get_parents()) item->add_parent(parent.get_id());
  for (const auto& owner : file.get_owners()) ConvertUserToPermission(owner, item->add_owner());
  ConvertUsers(file,
               {{&File::has_last_modifying_user, &File::get_last_modifying_user,
                 &Item::mutable_last_modifying_user},
                {&File::has_sharing_user, &File::get_sharing_user, &Item::mutable_sharing_user},
                {&File::has_creator, &File::get_creator, &Item::mutable_creator},
                {&File::has_trashing_user, &File::get_trashing_user, &Item::mutable_trashing_user}},
               item);
  plenko::ds::Role role;
  if (file.get_user_permission().has_role() &&
      ParseRole(file.get_user_permission().get_role(), &role)) {
    item->set_user_role(role);
  }
  item->set_primary_sync_parent(file.get_primary_sync_parent_id());
  const Json::Value& links = file.get_export_links().Storage();
  if (links.isObject()) {
    for (auto member = links.begin(); member != links.end(); ++member) {
      auto [mime_type, url] = MemberToStringPair(member);
      plenko::ds::ExportLink* link = item->add_export_links();
      link->set_mime_type(std::move(mime_type));
      link->set_url(std::move(url));
    }
  }
  for (const std::string& name : file.get_spaces()) {
    const plenko::ds::SpaceSpec::Space space = SpaceFromApiName(name);
    if (space != plenko::ds::SpaceSpec::UNKNOWN) item->add_spaces()->set_space(space);
  }
  const bool has_store_id =
      use_shared_plenkos_api ? file.has_plenko_id() : file.has_team_plenko_id();
  if (has_store_id) {
    item->set_team_plenko_id(use_shared_plenkos_api ? file.get_plenko_id()
                                                    : file.get_team_plenko_id());
  }
}

// The parts of the file that are nested objects of their own.
void ConvertParts(const File& file, bool use_shared_plenkos_api, int depth, Item* item) {
  if (file.has_labels()) ConvertLabels(file.get_labels(), item);
  if (file.has_image_media_metadata()) {
    ConvertImage(file.get_image_media_metadata(), item->mutable_image());
  }
  if (file.has_permissions_summary()) {
    ConvertPermissionsSummary(file.get_permissions_summary(), item->mutable_permission_summary());
  }
  if (file.has_recency_reason()) {
    const plenko::ds::RecencyReason reason = ParseRecencyReason(file.get_recency_reason());
    if (reason != plenko::ds::UNKNOWN) item->set_recency_date_reason(reason);
  }
  if (file.has_capabilities()) ConvertCapabilities(file, use_shared_plenkos_api, item);
  ConvertActionItems(file, item);
  if (file.has_folder_color_rgb()) ConvertFolderColorRgb(file, item);
  ConvertContentRestrictions(file, item);
  if (file.has_publishing_info()) ConvertPublishingInfo(file.get_publishing_info(), item);
  ConvertProperties(file, item);
  if (file.get_approval_metadata().has_approval_version()) {
    item->set_approval_version(file.get_approval_metadata().get_approval_version());
  }
  if (file.has_shortcut_details()) {
    ConvertShortcutDetails(file.get_shortcut_details(), use_shared_plenkos_api, depth, item);
  }
}

void ConvertFileAtDepth(const File& file, bool use_shared_plenkos_api, int depth, Item* item) {
  item->set_id(file.get_id());
  ConvertTexts(file, item);
  ConvertDates(file, item);
  ConvertDecimals(file, item);
  ConvertFlags(file, item);
  ConvertRelations(file, use_shared_plenkos_api, item);
  AppendStringArrays(file,
                     {{&File::get_folder_features, &Item::mutable_folder_features},
                      {&File::get_detectors, &Item::mutable_detectors},
                      {&File::get_blocking_detectors, &Item::mutable_blocking_detectors},
                      {&File::get_warning_detectors, &Item::mutable_warning_detectors},
                      {&File::get_workspace_ids, &Item::mutable_workspace_id},
                      {&File::get_applied_categories, &Item::mutable_applied_categories}},
                     item);
  ConvertParts(file, use_shared_plenkos_api, depth, item);
  if (file.get_parents().empty()) {
    OMBREL_LOG(FINE) << "Item received from cloud without any parents: "
                     << item->ShortDebugString();
  }
  if (file.has_paired_doc_type()) {
    item->set_paired_doc_type(ParsePairedDocType(file.get_paired_doc_type()));
  }
  AppendStringArrays(file, {{&File::get_authorized_app_ids, &Item::mutable_authorized_app_ids}},
                     item);
  ApplyTextRows<File, Item>(
      file,
      {{&File::has_customer_id, &File::get_customer_id, &Item::mutable_customer_id, nullptr},
       {&File::has_resource_key, &File::get_resource_key, &Item::mutable_resource_key, nullptr}},
      item);
  if (file.has_link_share_metadata()) {
    ConvertLinkShareMetadata(file.get_link_share_metadata(), item);
  }
  if (file.has_parent()) item->set_single_parent_id(file.get_parent().get_id());
}

}  // namespace

void ConvertFileToItem(const File& file, bool use_shared_plenkos_api, Item* item) {
  ConvertFileAtDepth(file, use_shared_plenkos_api, 0, item);
}

bool ParseRole(std::string_view text, plenko::ds::Role* role) {
  static constexpr std::pair<std::string_view, plenko::ds::Role> kRoles[] = {
      {"owner", plenko::ds::OWNER},         {"reader", plenko::ds::READER},
      {"writer", plenko::ds::WRITER},       {"commenter", plenko::ds::COMMENTER},
      {"organizer", plenko::ds::ORGANIZER},
  };
  for (const auto& [word, value] : kRoles) {
    if (text == word) {
      *role = value;
      return true;
    }
  }
  return false;
}

plenko::ds::RecencyReason ParseRecencyReason(std::string_view text) {
  if (text == "createdByMe") return plenko::ds::CREATED_BY_ME;
  if (text == "modifiedByMe") return plenko::ds::MODIFIED_BY_ME;
  if (text == "modified") return plenko::ds::MODIFIED;
  if (text == "viewedByMe") return plenko::ds::VIEWED_BY_ME;
  return plenko::ds::UNKNOWN;
}

std::pair<std::string, std::string> MemberToStringPair(const Json::Value::const_iterator& member) {
  return {member.name(), zarnokapis_client::JsonElementTraits<std::string>::Read(*member)};
}

}  // namespace ombrel

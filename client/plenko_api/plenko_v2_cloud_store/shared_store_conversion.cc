// Conversion of shared-store resources into root folder items.
#include "client/plenko_api/plenko_v2_cloud_store/shared_store_conversion.h"

#include <cstdint>
#include <string>

#include "client/base/hex_color.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/plenko_api/plenko_util_account.h"
#include "client/plenko_api/plenko_util_file.h"

namespace ombrel {
namespace {

using zarnok_plenko_api::Plenko;
using zarnok_plenko_api::TeamPlenko;

// Site codes of the conversion's checks.
constexpr uint32_t kSharedStoreIdCheck = 0x20109001;
constexpr uint32_t kSharedStoreTitleCheck = 0x20109002;

// The capabilities of the store itself whose names differ between the generations.
void ConvertOwnCapabilities(const Plenko::PlenkoCapabilities& json,
                            plenko::ds::Capabilities* capabilities) {
  if (json.has_can_delete_plenko()) capabilities->set_can_delete(json.get_can_delete_plenko());
  if (json.has_can_change_plenko_background()) {
    capabilities->set_can_change_team_plenko_background(json.get_can_change_plenko_background());
  }
  if (json.has_can_rename_plenko()) {
    capabilities->set_can_rename_team_plenko(json.get_can_rename_plenko());
  }
  if (json.has_can_change_plenko_members_only_restriction()) {
    capabilities->set_can_change_team_members_only_restriction(
        json.get_can_change_plenko_members_only_restriction());
  }
  if (json.has_can_share_to_all_users()) {
    capabilities->set_can_share_outside_domain(json.get_can_share_to_all_users());
  }
}

void ConvertOwnCapabilities(const TeamPlenko::TeamPlenkoCapabilities& json,
                            plenko::ds::Capabilities* capabilities) {
  if (json.has_can_delete_team_plenko()) {
    capabilities->set_can_delete(json.get_can_delete_team_plenko());
  }
  if (json.has_can_change_team_plenko_background()) {
    capabilities->set_can_change_team_plenko_background(
        json.get_can_change_team_plenko_background());
  }
  if (json.has_can_rename_team_plenko()) {
    capabilities->set_can_rename_team_plenko(json.get_can_rename_team_plenko());
  }
  if (json.has_can_change_team_members_only_restriction()) {
    capabilities->set_can_change_team_members_only_restriction(
        json.get_can_change_team_members_only_restriction());
  }
  if (json.has_can_share_outside_domain()) {
    capabilities->set_can_share_outside_domain(json.get_can_share_outside_domain());
  }
}

// The capabilities of the store itself that both generations name alike, after the shared ones.
template <typename Json>
void ConvertStoreCapabilities(const Json& json, plenko::ds::Capabilities* capabilities) {
  ConvertCommonCapabilities(json, capabilities);
  ConvertOwnCapabilities(json, capabilities);
  if (json.has_can_move_children_out_of_plenko()) {
    capabilities->set_can_move_children_out_of_team_plenko(
        json.get_can_move_children_out_of_plenko());
  }
  if (json.has_can_change_copy_requires_writer_permission_restriction()) {
    capabilities->set_can_change_copy_requires_writer_permission_restriction(
        json.get_can_change_copy_requires_writer_permission_restriction());
  }
  if (json.has_can_change_disallow_plenko_desk_restriction()) {
    capabilities->set_can_change_disallow_plenko_desk_restriction(
        json.get_can_change_disallow_plenko_desk_restriction());
  }
  if (json.has_can_change_domain_users_only_restriction()) {
    capabilities->set_can_change_domain_users_only_restriction(
        json.get_can_change_domain_users_only_restriction());
  }
}

void ConvertMembersOnly(const Plenko::PlenkoRestrictions& json,
                        plenko::ds::Restrictions* restrictions) {
  if (json.has_plenko_members_only()) {
    restrictions->set_team_members_only(json.get_plenko_members_only());
  }
}

void ConvertMembersOnly(const TeamPlenko::TeamPlenkoRestrictions& json,
                        plenko::ds::Restrictions* restrictions) {
  if (json.has_team_members_only()) {
    restrictions->set_team_members_only(json.get_team_members_only());
  }
}

template <typename Json>
void ConvertRestrictions(const Json& json, plenko::ds::Restrictions* restrictions) {
  if (json.has_copy_requires_writer_permission()) {
    restrictions->set_copy_requires_writer_permission(json.get_copy_requires_writer_permission());
  }
  if (json.has_disallow_plenko_desk()) {
    restrictions->set_disallow_plenko_desk(json.get_disallow_plenko_desk());
  }
  if (json.has_domain_users_only()) {
    restrictions->set_domain_users_only(json.get_domain_users_only());
  }
  ConvertMembersOnly(json, restrictions);
}

// Calls `set` with the member's text when it fits the size limit (a longer one is logged).
template <typename Setter>
void SetIfValidSize(bool present, const std::string& text, const char* field_name, Setter set) {
  if (present && HasValidSize(text, field_name)) set(text);
}

template <typename Resource>
void ConvertRootData(const Resource& plenko, plenko::ds::TeamPlenkoRootData* root) {
  SetIfValidSize(plenko.has_background_image_link(), plenko.get_background_image_link(),
                 "backgroundImageLink",
                 [root](const std::string& text) { root->set_theme_image_url(text); });
  SetIfValidSize(plenko.has_background_image_grid_view_link(),
                 plenko.get_background_image_grid_view_link(), "backgroundImageGridViewLink",
                 [root](const std::string& text) { root->set_theme_image_grid_view_url(text); });
  SetIfValidSize(plenko.has_background_image_list_view_link(),
                 plenko.get_background_image_list_view_link(), "backgroundImageListViewLink",
                 [root](const std::string& text) { root->set_theme_image_list_view_url(text); });
  if (plenko.has_color_rgb()) {
    const std::string text = plenko.get_color_rgb();
    int64_t color = 0;
    if (ParseHexNumber(text.c_str(), &color)) {
      root->set_theme_color(color);
    } else {
      OMBREL_LOG(ERROR) << "Bad theme color [" << text << "]";
    }
  }
  root->set_trusted(plenko.has_trusted() ? plenko.get_trusted() : true);
  root->set_hidden(plenko.has_hidden() ? plenko.get_hidden() : false);
}

template <typename Resource>
void ConvertCountsAndOrganization(const Resource& plenko, plenko::ds::Item* item) {
  if (plenko.has_recursive_file_count()) {
    item->set_recursive_file_count(plenko.get_recursive_file_count());
  }
  if (plenko.has_recursive_folder_count()) {
    item->set_recursive_folder_count(plenko.get_recursive_folder_count());
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  SetIfValidSize(plenko.has_primary_domain_name(), plenko.get_primary_domain_name(),
                 "plenko.primaryDomainName",
                 [item](const std::string& text) { item->set_primary_domain_name(text); });
#pragma GCC diagnostic pop
  if (plenko.has_organization_display_name()) {
    item->set_organization_display_name(CutToMaxTextField(plenko.get_organization_display_name()));
  }
  if (plenko.has_customer_id()) item->set_customer_id(CutToMaxTextField(plenko.get_customer_id()));
  if (plenko.has_permissions_summary()) {
    const auto summary = plenko.get_permissions_summary();
    plenko::ds::PermissionSummary* out = item->mutable_permission_summary();
    if (summary.has_member_count()) out->set_member_count(summary.get_member_count());
    if (summary.has_user_entry_count()) out->set_user_entry_count(summary.get_user_entry_count());
    if (summary.has_group_entry_count()) {
      out->set_group_entry_count(summary.get_group_entry_count());
    }
  }
}

template <typename Resource>
void ConvertSharedStore(const Resource& plenko, MetricsDelegate* metrics_delegate,
                        plenko::ds::Item* item) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate, plenko.has_id(), kSharedStoreIdCheck);
  const std::string id = plenko.get_id();
  item->set_id(id);
  item->set_team_plenko_id(id);
  item->set_mime_type(kFolderMimeType);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  item->set_editable(false);
#pragma GCC diagnostic pop
  const std::string name = plenko.get_name();
  if (name.empty()) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate, false && "Missing shared plenko title",
                           kSharedStoreTitleCheck);
  } else {
    item->set_title(CutToMaxTextField(name));
  }
  if (plenko.has_created_date()) {
    // Whole seconds: the fraction is dropped, and an unreadable date gives -1000.
    const int64_t created = plenko.get_created_date().seconds() * 1000;
    item->set_create_date_millis(created);
    item->set_modified_date_millis(created);
  }
  if (plenko.has_capabilities()) {
    ConvertStoreCapabilities(plenko.get_capabilities(), item->mutable_capabilities());
  }
  if (plenko.has_restrictions()) {
    ConvertRestrictions(plenko.get_restrictions(), item->mutable_restrictions());
  }
  if (plenko.has_restrictions_override()) {
    const auto override_json = plenko.get_restrictions_override();
    plenko::ds::RestrictionsOverride* out = item->mutable_restrictions_override();
    SetIfValidSize(override_json.has_domain_users_only(), override_json.get_domain_users_only(),
                   "restrictionsOverride.domainUsersOnly",
                   [out](const std::string& text) { out->set_domain_users_only(text); });
  }
  ConvertRootData(plenko, item->mutable_team_plenko_root_data());
  ConvertCountsAndOrganization(plenko, item);
}

}  // namespace

void ConvertPlenkoToItem(const Plenko& plenko, MetricsDelegate* metrics_delegate,
                         plenko::ds::Item* item) {
  ConvertSharedStore(plenko, metrics_delegate, item);
}

void ConvertPlenkoToItem(const TeamPlenko& plenko, MetricsDelegate* metrics_delegate,
                         plenko::ds::Item* item) {
  ConvertSharedStore(plenko, metrics_delegate, item);
}

}  // namespace ombrel

// Default capabilities and capability propagation (declared in item_util.h).
//
// Capabilities are optional bools whose presence matters: setting a field marks it present, and a
// rule that copies a field from another message applies only when that field is present there.

#include <initializer_list>
#include <iterator>

#include "client/common/item_util.h"

// The propagation rules cover fields that the schema marks deprecated: stored items still carry
// them.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ombrel {
namespace {

using plenko::ds::Capabilities;
using plenko::ds::Item;

// A capability as a pair of member-function pointers, so that the rules below can name a field once
// and read, test or write it.
struct CapabilityField {
  bool (Capabilities::*get)() const;
  bool (Capabilities::*has)() const;
  void (Capabilities::*set)(bool);
};

#define OMBREL_CAPABILITY(name) \
  CapabilityField { &Capabilities::name, &Capabilities::has_##name, &Capabilities::set_##name }

bool IsFolder(const Item& item) { return item.mime_type() == kFolderMimeType; }

void SetAll(std::initializer_list<CapabilityField> fields, bool value, Capabilities* caps) {
  for (const CapabilityField& field : fields) (caps->*field.set)(value);
}

// Sets each of `targets` to the value of `source` in `from`, when `source` is present there.
void CopyWhenPresent(const Capabilities& from, CapabilityField source,
                     std::initializer_list<CapabilityField> targets, Capabilities* to) {
  if (!(from.*source.has)()) return;
  SetAll(targets, (from.*source.get)(), to);
}

// Copies each field to the field of the same name, when present in `from`.
void CopySameNameWhenPresent(const Capabilities& from,
                             std::initializer_list<CapabilityField> fields, Capabilities* to) {
  for (const CapabilityField& field : fields) CopyWhenPresent(from, field, {field}, to);
}

// The capabilities that shared-store propagation carries from a root to the items below it.
constexpr CapabilityField kPropagatedCapabilities[] = {
    OMBREL_CAPABILITY(can_add_children),
    OMBREL_CAPABILITY(can_comment),
    OMBREL_CAPABILITY(can_copy),
    OMBREL_CAPABILITY(can_delete),
    OMBREL_CAPABILITY(can_download),
    OMBREL_CAPABILITY(can_edit),
    OMBREL_CAPABILITY(can_remove_children),
    OMBREL_CAPABILITY(can_share),
    OMBREL_CAPABILITY(can_trash),
    OMBREL_CAPABILITY(can_manage_visitors),
    OMBREL_CAPABILITY(can_rename),
    OMBREL_CAPABILITY(can_print),
    OMBREL_CAPABILITY(can_list_children),
    OMBREL_CAPABILITY(can_read_team_plenko),
    OMBREL_CAPABILITY(can_move_team_plenko_item),
    OMBREL_CAPABILITY(can_change_team_plenko_background),
    OMBREL_CAPABILITY(can_move_item_into_team_plenko),
    OMBREL_CAPABILITY(can_share_to_all_users),
    OMBREL_CAPABILITY(can_modify_content),
    OMBREL_CAPABILITY(can_move_item_within_plenko),
    OMBREL_CAPABILITY(can_move_item_out_of_plenko),
    OMBREL_CAPABILITY(can_move_item_within_team_plenko),
    OMBREL_CAPABILITY(can_move_item_out_of_team_plenko),
    OMBREL_CAPABILITY(can_move_children_within_plenko),
    OMBREL_CAPABILITY(can_move_children_within_team_plenko),
    OMBREL_CAPABILITY(can_move_children_out_of_team_plenko),
    OMBREL_CAPABILITY(can_trash_children),
    OMBREL_CAPABILITY(can_delete_children),
    OMBREL_CAPABILITY(can_add_folder_from_another_plenko),
};
static_assert(std::size(kPropagatedCapabilities) == 29);

// The capabilities whose change makes a shared-store root's capabilities count as changed. Left
// out: can_rename_team_plenko, can_move_team_plenko_item, can_change_team_plenko_background,
// can_share_as, can_untrash, can_modify_content_restriction, can_move_item_within_team_plenko and
// can_set_missing_required_fields.
constexpr CapabilityField kComparedCapabilities[] = {
    OMBREL_CAPABILITY(can_add_children),
    OMBREL_CAPABILITY(can_comment),
    OMBREL_CAPABILITY(can_copy),
    OMBREL_CAPABILITY(can_delete),
    OMBREL_CAPABILITY(can_download),
    OMBREL_CAPABILITY(can_edit),
    OMBREL_CAPABILITY(can_remove_children),
    OMBREL_CAPABILITY(can_share),
    OMBREL_CAPABILITY(can_trash),
    OMBREL_CAPABILITY(can_manage_members),
    OMBREL_CAPABILITY(can_manage_visitors),
    OMBREL_CAPABILITY(can_rename),
    OMBREL_CAPABILITY(can_print),
    OMBREL_CAPABILITY(can_list_children),
    OMBREL_CAPABILITY(can_read_team_plenko),
    OMBREL_CAPABILITY(can_move_item_into_team_plenko),
    OMBREL_CAPABILITY(can_change_copy_requires_writer_permission_restriction),
    OMBREL_CAPABILITY(can_change_disallow_plenko_desk_restriction),
    OMBREL_CAPABILITY(can_change_domain_users_only_restriction),
    OMBREL_CAPABILITY(can_change_team_members_only_restriction),
    OMBREL_CAPABILITY(can_share_outside_domain),
    OMBREL_CAPABILITY(can_share_to_all_users),
    OMBREL_CAPABILITY(can_modify_content),
    OMBREL_CAPABILITY(can_move_item_out_of_team_plenko),
    OMBREL_CAPABILITY(can_move_children_within_team_plenko),
    OMBREL_CAPABILITY(can_move_children_out_of_team_plenko),
    OMBREL_CAPABILITY(can_delete_children),
    OMBREL_CAPABILITY(can_trash_children),
    OMBREL_CAPABILITY(can_request_approval),
    OMBREL_CAPABILITY(can_read_category_metadata),
    OMBREL_CAPABILITY(can_edit_category_metadata),
    OMBREL_CAPABILITY(can_change_category_links),
    OMBREL_CAPABILITY(can_add_my_plenko_parent),
    OMBREL_CAPABILITY(can_remove_my_plenko_parent),
    OMBREL_CAPABILITY(can_share_child_files),
    OMBREL_CAPABILITY(can_share_child_folders),
    OMBREL_CAPABILITY(can_read),
    OMBREL_CAPABILITY(can_move_item_within_plenko),
    OMBREL_CAPABILITY(can_move_item_out_of_plenko),
    OMBREL_CAPABILITY(can_move_children_within_plenko),
    OMBREL_CAPABILITY(can_add_folder_from_another_plenko),
    OMBREL_CAPABILITY(can_change_security_update_enabled),
    OMBREL_CAPABILITY(can_remove_secure_link_update_for_all_files),
};

static_assert(std::size(kComparedCapabilities) == 43);

}  // namespace

void SetDefaultCapabilities(Item* item) {
  Capabilities* caps = item->mutable_capabilities();
  SetAll(
      {OMBREL_CAPABILITY(can_comment), OMBREL_CAPABILITY(can_copy), OMBREL_CAPABILITY(can_delete),
       OMBREL_CAPABILITY(can_download), OMBREL_CAPABILITY(can_edit), OMBREL_CAPABILITY(can_share),
       OMBREL_CAPABILITY(can_trash), OMBREL_CAPABILITY(can_manage_visitors),
       OMBREL_CAPABILITY(can_rename), OMBREL_CAPABILITY(can_modify_content),
       OMBREL_CAPABILITY(can_read_category_metadata), OMBREL_CAPABILITY(can_edit_category_metadata),
       OMBREL_CAPABILITY(can_move_item_within_plenko),
       OMBREL_CAPABILITY(can_move_item_out_of_plenko),
       OMBREL_CAPABILITY(can_add_folder_from_another_plenko)},
      true, caps);
  caps->set_can_share_to_all_users(false);

  const bool folder = IsFolder(*item);
  const bool team_plenko_root = IsTeamPlenkoRoot(*item);
  if (folder) {
    SetAll(
        {OMBREL_CAPABILITY(can_add_children), OMBREL_CAPABILITY(can_remove_children),
         OMBREL_CAPABILITY(can_list_children), OMBREL_CAPABILITY(can_move_children_within_plenko)},
        true, caps);
  }
  if (team_plenko_root) {
    SetAll({OMBREL_CAPABILITY(can_manage_members), OMBREL_CAPABILITY(can_rename_team_plenko),
            OMBREL_CAPABILITY(can_delete_children), OMBREL_CAPABILITY(can_trash_children)},
           true, caps);
    SetAll({OMBREL_CAPABILITY(can_change_copy_requires_writer_permission_restriction),
            OMBREL_CAPABILITY(can_change_disallow_plenko_desk_restriction),
            OMBREL_CAPABILITY(can_change_domain_users_only_restriction),
            OMBREL_CAPABILITY(can_change_team_members_only_restriction),
            OMBREL_CAPABILITY(can_share_outside_domain)},
           false, caps);
  }
  if (!folder && !team_plenko_root) caps->set_can_request_approval(true);
}

void SetDefaultRestrictions(Item* item) {
  plenko::ds::Restrictions* restrictions = item->mutable_restrictions();
  if (!IsTeamPlenkoRoot(*item)) return;
  restrictions->set_copy_requires_writer_permission(false);
  restrictions->set_disallow_plenko_desk(false);
  restrictions->set_domain_users_only(false);
  restrictions->set_team_members_only(false);
}

void SetDefaultRestrictionsOverride(Item* item) {
  plenko::ds::RestrictionsOverride* restrictions_override = item->mutable_restrictions_override();
  if (IsTeamPlenkoRoot(*item)) restrictions_override->set_domain_users_only("notOverridden");
}

void InheritParentCapabilities(const Item& parent, Item* child) {
  const Capabilities& from = parent.capabilities();
  Capabilities* to = child->mutable_capabilities();
  SetAll({OMBREL_CAPABILITY(can_delete_children), OMBREL_CAPABILITY(can_trash_children),
          OMBREL_CAPABILITY(can_move_item_within_plenko),
          OMBREL_CAPABILITY(can_move_item_out_of_plenko),
          OMBREL_CAPABILITY(can_add_folder_from_another_plenko)},
         false, to);
  if (IsFolder(*child)) {
    CopyWhenPresent(from, OMBREL_CAPABILITY(can_trash_children),
                    {OMBREL_CAPABILITY(can_trash_children),
                     OMBREL_CAPABILITY(can_move_children_within_team_plenko),
                     OMBREL_CAPABILITY(can_move_children_within_plenko)},
                    to);
    CopyWhenPresent(from, OMBREL_CAPABILITY(can_delete_children),
                    {OMBREL_CAPABILITY(can_delete_children),
                     OMBREL_CAPABILITY(can_move_children_out_of_team_plenko)},
                    to);
  }
  CopySameNameWhenPresent(from, {OMBREL_CAPABILITY(can_trash), OMBREL_CAPABILITY(can_delete)}, to);
  // What the parent allows for its children overrides the parent's own trash and delete rights.
  CopyWhenPresent(from, OMBREL_CAPABILITY(can_trash_children),
                  {OMBREL_CAPABILITY(can_move_item_within_team_plenko),
                   OMBREL_CAPABILITY(can_move_item_within_plenko), OMBREL_CAPABILITY(can_trash)},
                  to);
  CopyWhenPresent(from, OMBREL_CAPABILITY(can_delete_children),
                  {OMBREL_CAPABILITY(can_move_item_out_of_team_plenko),
                   OMBREL_CAPABILITY(can_move_item_out_of_plenko), OMBREL_CAPABILITY(can_delete)},
                  to);
}

Capabilities DiffPropagatedCapabilities(const Capabilities& old_caps,
                                        const Capabilities& new_caps) {
  Capabilities diff;
  for (const CapabilityField& field : kPropagatedCapabilities) {
    const bool new_value = (new_caps.*field.get)();
    if ((old_caps.*field.get)() != new_value) (diff.*field.set)(new_value);
  }
  return diff;
}

void ApplyCapabilityChanges(const Capabilities& changes, Item* child) {
  Capabilities* to = child->mutable_capabilities();
  if (IsFolder(*child)) {
    CopySameNameWhenPresent(changes, {OMBREL_CAPABILITY(can_add_children)}, to);
    CopyWhenPresent(changes, OMBREL_CAPABILITY(can_trash_children),
                    {OMBREL_CAPABILITY(can_trash_children),
                     OMBREL_CAPABILITY(can_move_children_within_team_plenko)},
                    to);
    CopyWhenPresent(changes, OMBREL_CAPABILITY(can_delete_children),
                    {OMBREL_CAPABILITY(can_delete_children),
                     OMBREL_CAPABILITY(can_move_children_out_of_team_plenko)},
                    to);
    CopySameNameWhenPresent(
        changes,
        {OMBREL_CAPABILITY(can_move_children_within_plenko),
         OMBREL_CAPABILITY(can_move_children_within_team_plenko),
         OMBREL_CAPABILITY(can_move_children_out_of_team_plenko),
         OMBREL_CAPABILITY(can_remove_children), OMBREL_CAPABILITY(can_list_children)},
        to);
  } else {
    CopySameNameWhenPresent(changes, {OMBREL_CAPABILITY(can_copy)}, to);
  }
  CopyWhenPresent(
      changes, OMBREL_CAPABILITY(can_trash_children),
      {OMBREL_CAPABILITY(can_trash), OMBREL_CAPABILITY(can_move_item_within_team_plenko)}, to);
  CopyWhenPresent(
      changes, OMBREL_CAPABILITY(can_delete_children),
      {OMBREL_CAPABILITY(can_delete), OMBREL_CAPABILITY(can_move_item_out_of_team_plenko)}, to);
  CopySameNameWhenPresent(changes,
                          {OMBREL_CAPABILITY(can_move_item_within_team_plenko),
                           OMBREL_CAPABILITY(can_move_item_out_of_team_plenko),
                           OMBREL_CAPABILITY(can_move_item_within_plenko),
                           OMBREL_CAPABILITY(can_move_item_out_of_plenko)},
                          to);
  CopyWhenPresent(changes, OMBREL_CAPABILITY(can_remove_children),
                  {OMBREL_CAPABILITY(can_move_item_into_team_plenko),
                   OMBREL_CAPABILITY(can_move_team_plenko_item)},
                  to);
  // Outside a shared store, removing children from the parent is what trashing and deleting the
  // child needs.
  if (!child->has_team_plenko_stable_id()) {
    CopyWhenPresent(changes, OMBREL_CAPABILITY(can_remove_children),
                    {OMBREL_CAPABILITY(can_trash), OMBREL_CAPABILITY(can_delete)}, to);
  }
  // Last, so that the item's own rights win over those derived from the parent's above.
  CopySameNameWhenPresent(
      changes,
      {OMBREL_CAPABILITY(can_comment), OMBREL_CAPABILITY(can_delete),
       OMBREL_CAPABILITY(can_download), OMBREL_CAPABILITY(can_edit), OMBREL_CAPABILITY(can_share),
       OMBREL_CAPABILITY(can_trash), OMBREL_CAPABILITY(can_manage_members),
       OMBREL_CAPABILITY(can_manage_visitors), OMBREL_CAPABILITY(can_rename),
       OMBREL_CAPABILITY(can_share_to_all_users), OMBREL_CAPABILITY(can_modify_content),
       OMBREL_CAPABILITY(can_read_category_metadata), OMBREL_CAPABILITY(can_edit_category_metadata),
       OMBREL_CAPABILITY(can_add_folder_from_another_plenko)},
      to);
}

bool CapabilitiesEqualForPropagation(const Capabilities& a, const Capabilities& b) {
  for (const CapabilityField& field : kComparedCapabilities) {
    if ((a.*field.get)() != (b.*field.get)()) return false;
  }
  return true;
}

bool RestrictionsEqual(const plenko::ds::Restrictions& a, const plenko::ds::Restrictions& b) {
  return a.copy_requires_writer_permission() == b.copy_requires_writer_permission() &&
         a.disallow_plenko_desk() == b.disallow_plenko_desk() &&
         a.domain_users_only() == b.domain_users_only() &&
         a.team_members_only() == b.team_members_only();
}

bool RestrictionsOverrideEqual(const plenko::ds::RestrictionsOverride& a,
                               const plenko::ds::RestrictionsOverride& b) {
  return a.domain_users_only() == b.domain_users_only();
}

}  // namespace ombrel

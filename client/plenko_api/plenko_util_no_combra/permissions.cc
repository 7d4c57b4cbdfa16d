#include "client/plenko_api/plenko_util_no_combra/permissions.h"

#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"

namespace ombrel {
namespace no_combra {
namespace {

using plenko::ds::Item;
using plenko::ds::Permission;
using plenko::ds::PermissionSummary;
using plenko::ds::Restrictions;
using plenko::ds::RestrictionsOverride;

constexpr auto kTypeSetter =
    &Converter<Permission, Permission::Type, &ParsePermissionType, &Permission::set_type>;

const json::FieldTable<Permission>& PersonFields() {
  static const auto* const fields = new json::FieldTable<Permission>{
      {"id", &json::StrSetter<Permission, &Permission::set_id>},
      {"displayName", &StrClamper<Permission, &Permission::set_name>},
      {"picture", &ParsePicture},
      {"domain", &json::StrSetter<Permission, &Permission::set_domain>},
      {"customerId", &json::StrSetter<Permission, &Permission::set_customer_id>},
      {"organizationDisplayName",
       &json::StrSetter<Permission, &Permission::set_organization_display_name>},
      {"audienceId", &json::StrSetter<Permission, &Permission::set_audience_id>},
      {"emailAddress", &json::StrSetter<Permission, &Permission::set_email>},
      {"emailAddressFromAccount",
       &json::StrSetter<Permission, &Permission::set_email_from_account>},
  };
  return *fields;
}

const json::FieldTable<Permission>& PictureFields() {
  static const auto* const fields = new json::FieldTable<Permission>{
      {"url", &json::StrSetter<Permission, &Permission::set_photo_url>},
  };
  return *fields;
}

// A visibility entry names a domain in `name`, never in `domain`.
const json::FieldTable<Permission>& VisibilityEntryFields() {
  static const auto* const fields = new json::FieldTable<Permission>{
      {"type", kTypeSetter},
      {"domain", &json::StrSetter<Permission, &Permission::set_name>},
      {"domainDisplayName",
       &json::StrSetter<Permission, &Permission::set_organization_display_name>},
      {"withLink", &json::Setter<Permission, bool, &Permission::set_unlisted>},
      {"audienceId", &json::StrSetter<Permission, &Permission::set_audience_id>},
      {"customerId", &json::StrSetter<Permission, &Permission::set_customer_id>},
  };
  return *fields;
}

const json::FieldTable<Permission>& SelectPermissionFields() {
  static const auto* const fields = new json::FieldTable<Permission>{
      {"type", kTypeSetter},
      {"userId", &json::StrSetter<Permission, &Permission::set_id>},
      {"name", &StrClamper<Permission, &Permission::set_name>},
      {"photoLink", &json::StrSetter<Permission, &Permission::set_photo_url>},
      {"role", &Converter<Permission, plenko::ds::Role, &ParseRole, &Permission::set_role>},
      {"emailAddress", &json::StrSetter<Permission, &Permission::set_email>},
      {"audienceId", &json::StrSetter<Permission, &Permission::set_audience_id>},
      {"customerId", &json::StrSetter<Permission, &Permission::set_customer_id>},
  };
  return *fields;
}

const json::FieldTable<PermissionSummary>& FilePermissionsSummaryFields() {
  static const auto* const fields = new json::FieldTable<PermissionSummary>{
      {"entryCount",
       &json::Setter<PermissionSummary, int32_t, &PermissionSummary::set_entry_count>},
      {"visibility", &ParseVisibility},
      {"selectPermissions", &ParseSelectPermissions},
  };
  return *fields;
}

const json::FieldTable<PermissionSummary>& SharedStorePermissionsSummaryFields() {
  static const auto* const fields = new json::FieldTable<PermissionSummary>{
      {"memberCount",
       &json::Setter<PermissionSummary, int32_t, &PermissionSummary::set_member_count>},
      {"userEntryCount",
       &json::Setter<PermissionSummary, int32_t, &PermissionSummary::set_user_entry_count>},
      {"groupEntryCount",
       &json::Setter<PermissionSummary, int32_t, &PermissionSummary::set_group_entry_count>},
  };
  return *fields;
}

// The current key "plenkoMembersOnly" and the older "teamMembersOnly" fill one field; the older,
// visited last, wins when both are present.
const json::FieldTable<Restrictions>& RestrictionsFields() {
  static const auto* const fields = new json::FieldTable<Restrictions>{
      {"copyRequiresWriterPermission",
       &json::Setter<Restrictions, bool, &Restrictions::set_copy_requires_writer_permission>},
      {"disallowPlenkoDesk",
       &json::Setter<Restrictions, bool, &Restrictions::set_disallow_plenko_desk>},
      {"domainUsersOnly", &json::Setter<Restrictions, bool, &Restrictions::set_domain_users_only>},
      {"plenkoMembersOnly",
       &json::Setter<Restrictions, bool, &Restrictions::set_team_members_only>},
      {"teamMembersOnly", &json::Setter<Restrictions, bool, &Restrictions::set_team_members_only>},
  };
  return *fields;
}

const json::FieldTable<RestrictionsOverride>& RestrictionsOverrideFields() {
  static const auto* const fields = new json::FieldTable<RestrictionsOverride>{
      {"domainUsersOnly",
       &json::StrSetter<RestrictionsOverride, &RestrictionsOverride::set_domain_users_only>},
  };
  return *fields;
}

const json::FieldTable<Item>& UserPermissionFields() {
  static const auto* const fields = new json::FieldTable<Item>{
      {"role", &Converter<Item, plenko::ds::Role, &ParseRole, &Item::set_user_role>},
  };
  return *fields;
}

}  // namespace

void ParseUser(json::Parser* parser, Permission* person) {
  json::ParseFields(parser, PersonFields(), person);
  person->set_type(Permission::USER);
}

void ParsePicture(json::Parser* parser, Permission* person) {
  json::ParseFields(parser, PictureFields(), person);
}

void ParsePermissionsSummary(json::Parser* parser, Item* item) {
  PermissionSummary* summary = item->mutable_permission_summary();
  json::ParseFields(parser, FilePermissionsSummaryFields(), summary);
  if (!summary->has_entry_count()) summary->set_entry_count(0);
}

void ParseSharedStorePermissionsSummary(json::Parser* parser, Item* item) {
  json::ParseFields(parser, SharedStorePermissionsSummaryFields(),
                    item->mutable_permission_summary());
}

void ParseVisibility(json::Parser* parser, PermissionSummary* summary) {
  RepeatedSetter<PermissionSummary, Permission, &PermissionSummary::add_visibility,
                 &TableWalker<Permission, &VisibilityEntryFields>>(parser, summary);
}

void ParseSelectPermissions(json::Parser* parser, PermissionSummary* summary) {
  RepeatedSetter<PermissionSummary, Permission, &PermissionSummary::add_top_permission,
                 &TableWalker<Permission, &SelectPermissionFields>>(parser, summary);
}

void ParseRestrictions(json::Parser* parser, Item* item) {
  json::ParseFields(parser, RestrictionsFields(), item->mutable_restrictions());
}

void ParseRestrictionsOverride(json::Parser* parser, Item* item) {
  json::ParseFields(parser, RestrictionsOverrideFields(), item->mutable_restrictions_override());
}

void ParseUserPermission(json::Parser* parser, Item* item) {
  json::ParseFields(parser, UserPermissionFields(), item);
}

}  // namespace no_combra
}  // namespace ombrel

#include "client/plenko_api/plenko_util_no_combra/shared_store.h"

#include <string>

#include "client/base/hex_color.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/plenko_api/plenko_util_no_combra/capabilities.h"
#include "client/plenko_api/plenko_util_no_combra/permissions.h"
#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"

namespace ombrel {
namespace no_combra {
namespace {

using plenko::ds::Item;
using plenko::ds::TeamPlenkoRootData;

// The restriction override's word that forces domain-only sharing.
constexpr char kOverriddenToTrue[] = "overriddenToTrue";

const json::FieldTable<Item>& SharedStoreFields() {
  static const auto* const fields = new json::FieldTable<Item>{
      {"id", &json::StrSetter<Item, &Item::set_id>},
      {"mimeType", &json::StrSetter<Item, &Item::set_mime_type>},
      {"name", &StrClamper<Item, &Item::set_title>},
      {"createdDate", &SecSetter<Item, &Item::set_create_date_millis>},
      {"customerId", &json::StrSetter<Item, &Item::set_customer_id>},
      {"capabilities", &ParseSharedStoreCapabilities},
      {"restrictions", &ParseRestrictions},
      {"restrictionsOverride", &ParseRestrictionsOverride},
      {"backgroundImageLink",
       &RootDataSetter<const std::string&, &TeamPlenkoRootData::set_theme_image_url>},
      {"backgroundImageGridViewLink",
       &RootDataSetter<const std::string&, &TeamPlenkoRootData::set_theme_image_grid_view_url>},
      {"backgroundImageListViewLink",
       &RootDataSetter<const std::string&, &TeamPlenkoRootData::set_theme_image_list_view_url>},
      {"colorRgb", &ThemeColorSetter},
      {"trusted", &RootDataSetter<bool, &TeamPlenkoRootData::set_trusted>},
      {"hidden", &RootDataSetter<bool, &TeamPlenkoRootData::set_hidden>},
      {"recursiveFileCount", &Protobuf64Setter<Item, &Item::set_recursive_file_count>},
      {"recursiveFolderCount", &Protobuf64Setter<Item, &Item::set_recursive_folder_count>},
      {"primaryDomainName", &json::StrSetter<Item, &Item::set_primary_domain_name>},
      {"organizationDisplayName", &StrClamper<Item, &Item::set_organization_display_name>},
      {"permissionsSummary", &ParseSharedStorePermissionsSummary},
  };
  return *fields;
}

void SetSharedStoreDefaults(Item* item) {
  // Readers still take the schema's deprecated editable flag from shared-store roots.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  item->set_editable(false);
#pragma GCC diagnostic pop
  item->mutable_team_plenko_root_data()->set_trusted(true);
  item->set_mime_type(kFolderMimeType);
  item->mutable_team_plenko_root_data()->set_hidden(false);
}

// A store limited to its domain cannot share outside it unless the service said otherwise.
bool SharingLimitedToDomain(const Item& item) {
  if (item.restrictions_override().domain_users_only() == kOverriddenToTrue) return true;
  return item.restrictions().has_domain_users_only();
}

void DeriveSharedStoreFields(Item* item) {
  item->set_team_plenko_id(item->id());
  item->set_modified_date_millis(item->create_date_millis());
  plenko::ds::Capabilities* capabilities = item->mutable_capabilities();
  if (!capabilities->has_can_share_outside_domain() && SharingLimitedToDomain(*item)) {
    capabilities->set_can_share_outside_domain(false);
  }
}

}  // namespace

bool ParseSharedStore(json::Parser* parser, Item* item) {
  SetSharedStoreDefaults(item);
  json::ParseFields(parser, SharedStoreFields(), item);
  DeriveSharedStoreFields(item);
  return !parser->failed();
}

bool ParseColorRGB(json::Parser* parser, int64_t* color) {
  const std::string text = parser->GetStringOr("");
  int64_t value = 0;
  // ParseHexNumber stops at the first NUL, so a text holding one is refused here.
  const bool parsed = text.find('\0') == std::string::npos && ParseHexNumber(text.c_str(), &value);
  if (!parsed) {
    OMBREL_LOG(ERROR) << "Bad folder error [" << text << "]";
    return false;
  }
  *color = value;
  return true;
}

void ThemeColorSetter(json::Parser* parser, Item* item) {
  int64_t color = 0;
  if (ParseColorRGB(parser, &color)) item->mutable_team_plenko_root_data()->set_theme_color(color);
}

}  // namespace no_combra
}  // namespace ombrel

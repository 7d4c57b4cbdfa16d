#include "client/plenko_api/plenko_util_no_combra/item_entry_points.h"

#include "client/plenko_api/plenko_util_no_combra/file_resource.h"

// The older move capabilities are deprecated in the schema; they are what this adjustment fills.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ombrel {
namespace no_combra {
namespace {

void CopyNewerMoveCapabilities(plenko::ds::Capabilities* capabilities) {
  if (capabilities->has_can_move_item_within_plenko()) {
    capabilities->set_can_move_item_within_team_plenko(capabilities->can_move_item_within_plenko());
  }
  if (capabilities->has_can_move_item_out_of_plenko()) {
    const bool out_of = capabilities->can_move_item_out_of_plenko();
    capabilities->set_can_move_item_out_of_team_plenko(out_of);
    capabilities->set_can_move_item_into_team_plenko(out_of);
  }
}

}  // namespace

void AdjustMoveCapabilities(plenko::ds::Item* item) {
  for (plenko::ds::Item* current = item; current != nullptr;) {
    if (current->has_capabilities()) CopyNewerMoveCapabilities(current->mutable_capabilities());
    const bool has_target =
        current->has_shortcut_details() && current->shortcut_details().has_target_item();
    current = has_target ? current->mutable_shortcut_details()->mutable_target_item() : nullptr;
  }
}

bool ParseFileAndAdjust(json::Parser* parser, plenko::ds::Item* item, bool adjust) {
  const bool parsed = ParseFile(parser, item);
  if (parsed && adjust) AdjustMoveCapabilities(item);
  return parsed;
}

}  // namespace no_combra
}  // namespace ombrel

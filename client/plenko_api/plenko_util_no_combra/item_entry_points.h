// Entry points through which the direct-JSON cloud store reads items. The service reports the
// right to move an item under two generations of names; with the newer shared-store API in use the
// store copies the newer values into the older fields, so that the older fields answer under both.

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_ITEM_ENTRY_POINTS_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_ITEM_ENTRY_POINTS_H_

#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "dataservice/proto/item.pb.h"

namespace ombrel {
namespace no_combra {

// On the item and then on each shortcut target down the chain: a present
// `can_move_item_within_plenko` is copied into `can_move_item_within_team_plenko`, a present
// `can_move_item_out_of_plenko` into `can_move_item_out_of_team_plenko` and
// `can_move_item_into_team_plenko`. Absent sources change nothing; no sub-message is created.
void AdjustMoveCapabilities(plenko::ds::Item* item);

// ParseFile, then AdjustMoveCapabilities when `adjust` is set and the parse succeeded. Returns
// what ParseFile returned.
bool ParseFileAndAdjust(json::Parser* parser, plenko::ds::Item* item, bool adjust);

}  // namespace no_combra
}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_ITEM_ENTRY_POINTS_H_

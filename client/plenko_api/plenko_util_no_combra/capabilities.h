// What the signed-in user may do with a file or a shared store, read from the resource's
// "capabilities" object into the item's `plenko::ds::Capabilities`.
//
// Files and shared stores have one table each; both share sixteen common rows. Most shared-store
// capabilities arrive under two names, an older one with "TeamPlenko" and a newer one with
// "Plenko", which fill the same field (the later name in byte order wins when both are present).

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_CAPABILITIES_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_CAPABILITIES_H_

#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "dataservice/proto/item.pb.h"

namespace ombrel {
namespace no_combra {

// The file table's "capabilities" row: makes `capabilities` present, reads the member with the
// file capability table, then copies a present `can_comment` into the item's `can_comment` and a
// present `can_edit` into the item's `editable`.
void ParseFileCapabilities(json::Parser* parser, plenko::ds::Item* item);

// The shared-store table's "capabilities" row: makes `capabilities` present and reads the member
// with the shared-store capability table.
void ParseSharedStoreCapabilities(json::Parser* parser, plenko::ds::Item* item);

// Applied by the cloud store to shared-store items before it passes them on. Nothing happens
// without `capabilities`. Otherwise, with the newer names in use, `can_share_outside_domain`
// becomes present with the value of `can_share_to_all_users` (false when that is absent); in both
// cases `can_share_to_all_users` is then cleared.
void AdjustShareCapabilities(plenko::ds::Item* item, bool use_new_names);

}  // namespace no_combra
}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_CAPABILITIES_H_

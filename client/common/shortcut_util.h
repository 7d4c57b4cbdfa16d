// Filling a shortcut's target item through a lookup the caller supplies. (The choice of the item
// an action on a shortcut acts on, GetShortcutTargetItem, sits with the other item functions.)
//
// Pure apart from logging; any thread.

#ifndef CLIENT_COMMON_SHORTCUT_UTIL_H_
#define CLIENT_COMMON_SHORTCUT_UTIL_H_

#include <cstdint>
#include <functional>

#include "client/common/item_util.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

using ShortcutTargetLookup = std::function<plenko::ds::Status(int64_t, plenko::ds::Item*)>;

// For a resolved shortcut (lookup status OK), fills `shortcut_details.target_item` through
// `lookup`. A failed lookup marks the shortcut UNRESOLVED and drops its target item; the failure
// is returned (UNAVAILABLE_RESOURCE, a target not in the store, without a log line). A target
// stable id below 1 answers INVALID_STABLE_ID and changes nothing. Anything but a resolved
// shortcut is left alone with SUCCESS.
plenko::ds::Status MaybePopulateShortcutTarget(const ShortcutTargetLookup& lookup,
                                               plenko::ds::Item* item);

}  // namespace ombrel

#endif  // CLIENT_COMMON_SHORTCUT_UTIL_H_

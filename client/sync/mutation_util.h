// Applying mutation requests to items: the item that a validated MutateItemRequest produces.
// Pure functions over the objects passed in; the caller owns both for the duration of the call.

#ifndef CLIENT_SYNC_MUTATION_UTIL_H_
#define CLIENT_SYNC_MUTATION_UTIL_H_

#include "client/proto/mutation.pb.h"
#include "dataservice/proto/item.pb.h"

namespace ombrel {
namespace sync {

// Applies the request's local-only property changes to the item: each `property_to_set` entry
// replaces the item's property of its key (or is added), each `property_to_remove` key is
// removed; the item's properties come out one per key, in ascending key order. The item's
// `offline_data.available_offline` follows its "pinned" property: false once it is removed, its
// value when the list holds one.
void ApplyLocalPropertyChanges(const MutateItemRequest& request, plenko::ds::Item* item);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_MUTATION_UTIL_H_

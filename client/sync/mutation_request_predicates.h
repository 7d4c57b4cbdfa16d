// Two questions asked of a mutation request to pick a special road for it: whether the request
// does nothing but mark an item as viewed (the push task and the cloud stores send such a request
// on a path of their own), and whether it creates or changes a machine root (a create without a
// parent is sent parentless only then). Pure functions of the request.

#ifndef CLIENT_SYNC_MUTATION_REQUEST_PREDICATES_H_
#define CLIENT_SYNC_MUTATION_REQUEST_PREDICATES_H_

#include "client/proto/mutation.pb.h"

namespace ombrel {
namespace sync {

// True exactly when `request` is an update whose only effect is to mark the item as viewed by the
// user: besides the viewed flag and its date it may carry only the fields that address the item
// (id, stable id, etag, spaces, request descriptor) and `subscribed` set to true. Any other field
// set, `subscribed` set to false, or another type makes it false.
bool IsUpdateLastViewedOnlyRequest(const MutateItemRequest& request);

// True when one of the request's folder features is exactly "machineRoot" (case-sensitive).
bool IsMachineRootRequest(const MutateItemRequest& request);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_MUTATION_REQUEST_PREDICATES_H_

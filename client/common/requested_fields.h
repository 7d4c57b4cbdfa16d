// Projection of query answers onto the item fields the caller asked for: a caller that names
// fields never sees, and never comes to rely on, data it did not ask for. Only the copies handed
// out are stripped; stored items keep everything.
//
// Pure; any thread.

#ifndef CLIENT_COMMON_REQUESTED_FIELDS_H_
#define CLIENT_COMMON_REQUESTED_FIELDS_H_

#include <set>

#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel {

// Every valid Field value that the request's `field` list does not name.
void ComputeUnrequestedFields(const plenko::ds::ItemQueryRequest& request,
                              std::set<plenko::ds::Field>* unrequested);

// Clears from `item` the parts that belong to the values of `unrequested`. The id, the stable ids
// and the local-only properties are never touched.
void ClearUnrequestedFields(const std::set<plenko::ds::Field>& unrequested,
                            plenko::ds::Item* item);

}  // namespace ombrel

#endif  // CLIENT_COMMON_REQUESTED_FIELDS_H_

// Parts of a data-store query turned into the service's query parameters ("spaces", the "fields"
// mask of list requests, "orderBy", "msSinceLastAttempt"), and two small mappings the REST cloud
// store needs beside them: permission-type names of service answers, and the search endpoint
// of the account's backend.
//
// Thread-safe: pure functions (the clock passed in is thread-safe).
#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_QUERY_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_QUERY_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "client/base/clock.h"
#include "client/proto/options.pb.h"
#include "client/proto/plenko_api_options.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/permission.pb.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel {

// The "spaces" value of `space`: "plenko", "appDataFolder", "lumbra" or "mobrixBackup". UNKNOWN
// is a caller's mistake: it is logged and, like any other value, gives "" (the parameter is then
// left out).
std::string GenerateSpacesStringFromEnum(plenko::ds::SpaceSpec::Space space);

// The item fields that `request` lists.
std::set<plenko::ds::Field> RequestedItemFields(const plenko::ds::ItemQueryRequest& request);

// The "fields" mask of a file-list request for the fields `request` asks for plus `extra_fields`:
// "nextPageToken,incompleteSearch,items(<per-item list>),<list-level list>", both lists beginning
// with "kind".
std::string GenerateListFields(const std::set<plenko::ds::Field>& extra_fields,
                               const plenko::ds::ItemQueryRequest& request,
                               bool use_shared_plenkos_api);

// The "orderBy" value of `sort`: "folder," first when folders come first, then the sort key with
// " desc" for a descending sort. RELEVANCE is the service's own order and gives "" (no key, no
// "folder," either).
std::string GenerateOrderBy(const plenko::ds::SortSpec& sort);

// Reads a permission "type" of the service ("user", "group", "domain", "anyone", "audience",
// exact case). Anything else returns false and leaves `type` as it was.
bool ParsePermissionType(std::string_view text, plenko::ds::Permission::Type* type);

// The search endpoint the search side store talks to: `configured` unless it is DEFAULT, else the
// one that serves `backend`.
options::Endpoint SearchEndpointFor(BackendInstance backend, options::Endpoint configured);

// The "msSinceLastAttempt" value: the wall time of `clock` minus `last_attempt_time_ms` (Unix
// milliseconds), saturated to the int32 range so that an ancient or future attempt time cannot
// wrap around.
int32_t MillisecondsToTimeoutInt(int64_t last_attempt_time_ms, const Clock* clock = RealClock());

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_QUERY_H_

// The identity of an item query: the metadata store keys a stored query (and the shared stores it
// names) by a hash of the serialized bytes of a normalized copy of the query. The normalization
// drops what does not change which items match (the requested fields, the request descriptor, the
// deprecated efficiency flag and the limit) and the forms that have a stable-id equivalent, so
// that queries differing only there share one stored result.
//
// The hash is stored: changing the normalization, the schema's field numbers, or the fingerprint
// orphans every stored query.

#ifndef DATASERVICE_UTIL_QUERY_HASH_H_
#define DATASERVICE_UTIL_QUERY_HASH_H_

#include <cstdint>
#include <string>

namespace plenko::ds {

class ItemQueryRequest;

// Normalizes `query` in place: clears `request_descriptor`, `field`, `efficient` and `limit`
// (which reads 50 again); empties the `value` of every `parent` filter that carries a stable id
// (the value stays present, so the filter keeps its shape); clears `workspace_id` when
// `workspace_stable_id` is present.
void NormalizeItemQueryForHash(ItemQueryRequest* query);

// Normalizes `query` in place, serializes it (partially: specs may lack required fields) into
// `proto_out` when it is not null, and returns the fingerprint of those bytes as a signed value.
// The fingerprint whose bits are all ones (-1) is returned as 0, so -1 never names a query.
int64_t ItemQueryHash(ItemQueryRequest* query, std::string* proto_out);

}  // namespace plenko::ds

#endif  // DATASERVICE_UTIL_QUERY_HASH_H_

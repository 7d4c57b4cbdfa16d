// Item-query utilities that need no store: checks for mixed id kinds, whether a query can only be
// answered locally, the combination of two queries into one that asks for both, the resolution of
// stable ids into item ids inside a query, the title search that stands in for a failed full-text
// search, a few fixed queries, and the thumbnail cache id of a request as caller input.
//
// The local store's own checks and the error answers of item queries live beside its SQL in
// item_query_support.h; this file builds on them.
//
// Thread-safe: pure functions of their arguments.

#ifndef CLIENT_COMMON_QUERY_UTIL_H_
#define CLIENT_COMMON_QUERY_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

// Makes `b` ask for what `a` and `b` both ask for. Positive MIME type terms of one query are
// alternatives, so the two lists are intersected rather than appended; inverted terms of both are
// kept once each. Everything else is merged as the generated merge does (lists appended, `a`'s
// singular values win). Returns false, after an ERROR line, when the combination can match
// nothing; `b` is then unusable.
bool CombineQueries(const plenko::ds::ItemQueryRequest& a, plenko::ds::ItemQueryRequest* b);

// SUCCESS, or INVALID_ARGUMENT with a message when the query names one thing both by stable id
// and by item id. Mixed parent or ancestor terms are only logged.
plenko::ds::ExtendedStatus CheckQueryForMixedIds(const plenko::ds::ItemQueryRequest& query);

// True when only the local store can answer the query: pinned state, local properties, or a
// positive parent that exists only locally.
bool IsLocallyConstrained(const plenko::ds::ItemQueryRequest& query);

// Gives every parent and ancestor term without a value the empty value, so that the query always
// serializes completely.
void FillMissingSpecValues(plenko::ds::ItemQueryRequest* query);

// The stable ids whose item ids the query still needs (its own, its parents' and ancestors',
// shared stores', workspace), in that order, repeats kept.
std::vector<int64_t> CollectStableIdsToResolve(const plenko::ds::ItemQueryRequest& query);

// Writes the item ids of `resolved` into the places of the query that name their stable ids.
// Stable ids that `resolved` lacks leave the query unchanged.
void ApplyResolvedItemIds(const absl::flat_hash_map<int64_t, std::string>& resolved,
                          plenko::ds::ItemQueryRequest* query);

bool HasFullTextSpecs(const plenko::ds::ItemQueryRequest& query);

// A copy of `query` in which the full-text terms become title-contains terms (unless the query
// already has title terms), sorted by title ascending, without full text.
plenko::ds::ItemQueryRequest MakeTitleFallbackQuery(const plenko::ds::ItemQueryRequest& query);

// True when the query names an `id` and no term that would filter the item further.
bool IsQueryByIdOnly(const plenko::ds::ItemQueryRequest& query);

// A lookup of the query's one `id` with its requested fields and descriptor.
plenko::ds::FindByIdsRequest MakeFindByIdsRequest(const plenko::ds::ItemQueryRequest& query);

// Fixed queries. Space 1 is the store's main space, 3 the picture service's.
plenko::ds::ItemQueryRequest MakeSpacesQuery(bool with_lumbra);
plenko::ds::ItemQueryRequest MakeRootDescendantsQuery(bool with_lumbra);
plenko::ds::ItemQueryRequest MakeRootFoldersQuery();
plenko::ds::ItemQueryRequest MakeRootItemQuery();
plenko::ds::ItemQueryRequest MakeTeamPlenkoQuery(const std::string& team_plenko_id);
plenko::ds::ItemQueryRequest MakeTeamPlenkoFoldersQuery(const std::string& team_plenko_id);

// The cache id of a thumbnail request that came from a caller. A request whose stable id or size
// does not fit its bits would name another request's image: it is refused with INVALID_ARGUMENT
// and `id` is left alone.
plenko::ds::Status ThumbnailCacheIdFromCallerRequest(const plenko::ds::ThumbnailRequest& request,
                                                     uint64_t* id);

}  // namespace ombrel

#endif  // CLIENT_COMMON_QUERY_UTIL_H_

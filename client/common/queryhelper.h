// Whether one item satisfies an item query, decided without a store, and whether the service can
// run a query at all. The fetch tasks test every changed item against the corpus filter with it,
// the in-memory cloud store answers queries with it, and the item query handler asks the service
// only for queries it accepts. (What the local store can run is item_query_support.h's.)
//
// Thread-safe: a matcher is an immutable value; the functions read only their arguments.

#ifndef CLIENT_COMMON_QUERYHELPER_H_
#define CLIENT_COMMON_QUERYHELPER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel {

// A query prepared for matching items, with the id of the user's root folder when known.
class QueryMatcher {
 public:
  // Null when the local store could not evaluate the query either (the matcher reads the same
  // fields), or when the query names "root" and `root_id` is not given.
  static std::unique_ptr<QueryMatcher> Create(const plenko::ds::ItemQueryRequest& query,
                                              const std::optional<std::string>& root_id);

  const std::optional<std::string>& root_id() const { return root_id_; }
  const plenko::ds::ItemQueryRequest& query() const { return query_; }

 private:
  QueryMatcher(std::optional<std::string> root_id, plenko::ds::ItemQueryRequest query)
      : root_id_(std::move(root_id)), query_(std::move(query)) {}

  std::optional<std::string> root_id_;
  plenko::ds::ItemQueryRequest query_;
};

// Reads an item by id; null when there is none. The pointer need only live until the next call.
using ItemLookup = std::function<const plenko::ds::Item*(std::string)>;

// Whether `item` passes every term of the matcher's query except the ancestor terms. The item is
// read in place, never copied.
bool ItemMatchesQuery(const QueryMatcher& matcher, const plenko::ds::Item& item);

// Every top-level local-property term holds, each possibly through its chain of alternatives.
bool ItemMatchesLocalPropertySpecs(const QueryMatcher& matcher, const plenko::ds::Item& item);

// ItemMatchesQuery, and every ancestor term is met by some ancestor that `lookup` finds. A parent
// cycle in the looked-up items ends the walk: each item is visited once.
bool ItemMatchesQueryAndAncestors(const QueryMatcher& matcher, const plenko::ds::Item& item,
                                  const ItemLookup& lookup);

// The matcher's root id for "root" (logged as a logic error and returned unchanged when it has
// none); any other id unchanged.
std::string IdOrRoot(const std::string& id, const QueryMatcher& matcher);

// The query names "root" as its id or as a parent.
bool QueryReferencesRoot(const plenko::ds::ItemQueryRequest& query);

// False, after an ERROR line, when the service cannot run the query.
bool IsQuerySupportedByTirsa(const plenko::ds::ItemQueryRequest& query);

}  // namespace ombrel

#endif  // CLIENT_COMMON_QUERYHELPER_H_

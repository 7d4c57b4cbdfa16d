// What the local item store can answer of an item query, and the shape of its query answers.
//
// The store's SQL evaluates a fixed set of item fields; a query that uses anything else (terms
// only the service knows, relevance, a malformed local-property term) must not be answered from
// the local copy, because a wider or differently ordered result would pass for the answer.
//
// Thread-safe: pure functions.

#ifndef CLIENT_COMMON_ITEM_QUERY_SUPPORT_H_
#define CLIENT_COMMON_ITEM_QUERY_SUPPORT_H_

#include <memory>
#include <set>
#include <string>

#include "client/proto/options.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

// A new response (owned by the caller) with `status` and `has_more_data`, `error_message` when
// not empty, and no items.
std::unique_ptr<plenko::ds::ItemQueryResponse> MakeItemQueryResponse(
    plenko::ds::Status status, bool has_more_data, const std::string& error_message);

// Orders the page's items as the query's sort asks (ties keep the service's order). A query without
// sort, or sorted by relevance, keeps the service's order.
void SortPageForQuery(const plenko::ds::ItemQueryRequest& query,
                      plenko::ds::ItemQueryResponse* page);

// False, after an ERROR line "Query not supported due to <cause>", when the request uses a term
// the local SQL cannot evaluate.
bool IsQuerySupported(const plenko::ds::ItemQueryRequest& request);

// True when every owner term of the request is "me".
bool QueryOwnersAreMe(const plenko::ds::ItemQueryRequest& request);

// The item fields that the request's terms (and, with `include_requested_fields`, its requested
// field list) need.
std::set<plenko::ds::Field> FieldsNeededByQuery(const plenko::ds::ItemQueryRequest& request,
                                                bool include_requested_fields);

// True when every field the request needs is in `fields`; an empty set admits every request.
bool QueryFieldsAreIn(const plenko::ds::ItemQueryRequest& request,
                      const std::set<plenko::ds::Field>& fields, bool include_requested_fields);

// The fields the item store's SQL can evaluate.
const std::set<plenko::ds::Field>& ItemsTableFields();

// The fields item requests ask for by default: the options' `default_field` values plus the
// fields the store itself relies on (more outside the FS layout and with subfolder sharing).
std::set<plenko::ds::Field> GetDefaultItemFields(const options::InitializeOptions& options);

// The fields of shared-store root requests: the options' `default_team_plenko_field` values plus
// the fields every shared-store root needs.
std::set<plenko::ds::Field> GetDefaultFields(const options::InitializeOptions& options);

// True when `fields` holds a field that only shared-store roots have (item requests must not ask
// for them).
bool HasTeamPlenkoRootField(const std::set<plenko::ds::Field>& fields);

// Sets every unset required field of `request`, at any depth, to its declared default: the value
// every reader of the field already sees. A request that leaves a defaulted required field unset
// (a sort order without its direction) means the same afterwards, and its serialized form is
// complete, so that a record carrying it (a continuation token) parses back.
void SetUnsetRequiredFieldsToDefaults(plenko::ds::ItemQueryRequest* request);

}  // namespace ombrel

#endif  // CLIENT_COMMON_ITEM_QUERY_SUPPORT_H_

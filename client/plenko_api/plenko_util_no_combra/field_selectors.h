// The partial-response field selector and the list order that the direct-JSON cloud store sends.
//
// The service returns only the members that a request's fields selector names. The sync library
// states the item fields it needs as a set of plenko::ds::Field values; FieldsToString turns that
// set into the selector text from which the file table fills exactly those fields.
// SortSpecToOrderBy turns a query's sort order into the text of the order parameter.
//
// Pure functions of their arguments; any thread.

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_FIELD_SELECTORS_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_FIELD_SELECTORS_H_

#include <set>
#include <string>

#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel::no_combra {

// The selector text for `fields`, always starting with "kind". With `search_level` false it
// selects the members inside each file resource (every field but SPELL_RESPONSE and
// SUGGESTED_NLP_QUERIES); with `search_level` true only the members beside the file list of a
// search answer (those two). `use_new_names` picks the newer shared-store member names
// ("plenkoId", "canReadPlenko", ...) over the older ones. Nested members are grouped into one
// "member(a,b)" text each. A text requested twice appears once; fields without a selector add
// nothing; VISIBILITIES adds nothing and logs an ERROR line, since the member it stood for is gone.
// The order of the texts is stable from call to call but carries no meaning for the service.
std::string FieldsToString(const std::set<plenko::ds::Field>& fields, bool search_level,
                           bool use_new_names);

// The value of the order parameter for `sort`: an optional "folder," then the sort key, then
// " desc" for a descending order. Empty when the service knows no order for the order's type
// (RELEVANCE among them), also when folders come first: the caller then sends no order at all.
std::string SortSpecToOrderBy(const plenko::ds::SortSpec& sort);

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_FIELD_SELECTORS_H_

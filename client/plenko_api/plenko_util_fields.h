// The "fields" parameter of item requests: the service answers only the members that a request
// names, so every request lists the item fields its caller needs, in the service's partial-response
// syntax. The member names listed here are the ones the file conversion reads back, under the same
// shared-store vocabulary switch, so that what is requested and what is read always agree.
//
// Thread-safe: pure functions over tables built once.
#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_FIELDS_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_FIELDS_H_

#include <set>
#include <string>

#include "dataservice/proto/item.pb.h"

namespace ombrel {

// The comma-separated field list for `fields`, always beginning with "kind". The fields are walked
// in ascending value; with `list_level` false the list-level fields (SPELL_RESPONSE,
// SUGGESTED_NLP_QUERIES) are skipped, with `list_level` true only they are used. A field without a
// service member adds nothing; VISIBILITIES adds nothing and logs an error (the service dropped
// it). Names that several fields share are repeated, not merged. `use_shared_plenkos_api` selects
// the newer shared-store member names ("plenkoId", "canReadPlenko") over the older ones.
std::string GenerateTirsaFieldName(const std::set<plenko::ds::Field>& fields, bool list_level,
                                   bool use_shared_plenkos_api);

// The per-item field list of `fields` (`GenerateTirsaFieldName` with `list_level` false): the
// "fields" value of single-item and shared-store requests, and the item part of list requests.
std::string FieldsToSelector(const std::set<plenko::ds::Field>& fields,
                             bool use_shared_plenkos_api);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_FIELDS_H_

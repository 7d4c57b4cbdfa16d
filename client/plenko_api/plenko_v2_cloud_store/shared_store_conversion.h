// A shared-store resource of either generation (the current `Plenko`, the older `TeamPlenko`) turned
// into the root folder item the sync library knows a shared store by. Both generations share one
// JSON layout; they differ only in the names of five capabilities and of the members-only
// restriction.
//
// Nothing here fails: a resource without "id" or without a usable "name" is reported as a failed
// check to the metrics delegate (not owned, may be null) and still converted. Thread-safe.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_SHARED_STORE_CONVERSION_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_SHARED_STORE_CONVERSION_H_

#include "client/plenko_api/v2/shared_store.h"
#include "dataservice/proto/item.pb.h"

namespace ombrel {

class MetricsDelegate;

// Fills `item` from the resource, leaving every field it does not name untouched. Text fields
// keep their first 4000 bytes; links, the primary domain and the domain override longer than that
// are dropped (and logged).
void ConvertPlenkoToItem(const zarnok_plenko_api::Plenko& plenko,
                         MetricsDelegate* metrics_delegate, plenko::ds::Item* item);
void ConvertPlenkoToItem(const zarnok_plenko_api::TeamPlenko& plenko,
                         MetricsDelegate* metrics_delegate, plenko::ds::Item* item);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_SHARED_STORE_CONVERSION_H_

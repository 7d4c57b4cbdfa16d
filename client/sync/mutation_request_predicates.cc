// Mutation-request predicates (see mutation_request_predicates.h).

#include "client/sync/mutation_request_predicates.h"

#include <algorithm>
#include <string>

#include "client/common/item_util.h"

namespace ombrel {
namespace sync {

namespace {

// The viewed-only request that carries the same addressing fields as `request`. Comparing the two
// serialized forms catches every other field, including ones added to the message later.
MutateItemRequest CanonicalViewedOnlyRequest(const MutateItemRequest& request) {
  MutateItemRequest canonical;
  canonical.set_type(MutateItemRequest::UPDATE_ITEM);
  canonical.set_id(request.id());
  canonical.set_update_last_viewed_by_me_date_millis(true);
  if (request.has_last_viewed_by_me_date_millis()) {
    canonical.set_last_viewed_by_me_date_millis(request.last_viewed_by_me_date_millis());
  }
  if (request.has_stable_id()) canonical.set_stable_id(request.stable_id());
  if (request.has_etag()) canonical.set_etag(request.etag());
  *canonical.mutable_spaces() = request.spaces();
  if (request.has_request_descriptor()) {
    *canonical.mutable_request_descriptor() = request.request_descriptor();
  }
  // Only a request that subscribes the item keeps `subscribed`; an explicit false differs.
  if (request.has_subscribed() && request.subscribed()) canonical.set_subscribed(true);
  return canonical;
}

}  // namespace

bool IsUpdateLastViewedOnlyRequest(const MutateItemRequest& request) {
  if (!request.update_last_viewed_by_me_date_millis()) return false;
  // Partial forms: `type` is required and a request read from outside may lack it.
  return request.SerializePartialAsString() ==
         CanonicalViewedOnlyRequest(request).SerializePartialAsString();
}

bool IsMachineRootRequest(const MutateItemRequest& request) {
  const auto& features = request.folder_features();
  return std::find(features.begin(), features.end(), std::string(kMachineRoot)) != features.end();
}

}  // namespace sync
}  // namespace ombrel

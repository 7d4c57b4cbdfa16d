// The URLs of the direct-JSON store's requests: the sync library's URL builder started from one of
// the store's root URLs, with the parameter groups every operation of this store adds (the request
// descriptor, the feature label, the list parameters of an item query), and the value of the
// resource-key header that lets a query read items shared by link.
//
// Values are percent-escaped with lower-case hexadecimal digits; integers are decimal and booleans
// "true" or "false". Absent descriptor fields and options add nothing.
//
// Threading: a builder is a local value of one operation; the free function is pure.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_PLENKO_V2_URL_BUILDER_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_PLENKO_V2_URL_BUILDER_H_

#include <string>

#include "absl/strings/string_view.h"
#include "client/base/clock.h"
#include "client/common/url_util.h"
#include "client/proto/options.pb.h"
#include "dataservice/proto/dataservice_request_descriptor.pb.h"
#include "dataservice/proto/query.pb.h"
#include "storage/api/authorized_item_id.pb.h"

namespace ombrel::no_combra {

// The request header that carries the resource keys of items shared by link.
inline constexpr char kResourceKeysHeader[] = "X-Zarn-Plenko-Resource-Keys";

class PlenkoV2UrlBuilder : public UrlBuilder {
 public:
  // `clock` measures "msSinceLastAttempt"; not owned.
  explicit PlenkoV2UrlBuilder(std::string root_url, const Clock* clock = RealClock())
      : UrlBuilder(std::move(root_url)), clock_(clock) {}

  // "reason", "syncType", "openPlenko", "errorRecovery", "retryCount", "msSinceLastAttempt", in
  // this order, each only when its field is present (a present false is sent).
  PlenkoV2UrlBuilder& AddRequestDescriptor(
      const plenko::ds::DataserviceRequestDescriptor& descriptor);
  // "featureLabel" when the options hold one, an empty one included.
  PlenkoV2UrlBuilder& AddFeatureLabel(const options::InitializeOptions& options);
  // The list parameters of the "files" collection for `query`: search expression, raw user query,
  // shared-store switches, permissions view, all properties, corpus, spaces, order and domain
  // search. Logs what is queried at INFO.
  PlenkoV2UrlBuilder& AddItemQueryRequest(const plenko::ds::ItemQueryRequest& query,
                                          const options::InitializeOptions& options);

 private:
  void AddCorpus(const plenko::ds::ItemQueryRequest& query, bool shared_api);
  void AddSpaces(const plenko::ds::ItemQueryRequest& query);

  const Clock* const clock_;
};

// Whether `id` may stand as a path segment: not empty, and not "." or "..", which the HTTP client
// would resolve as a move to the same or the parent path instead of sending.
bool IsSendableId(absl::string_view id);

// "id/key;", the resource-key header entry of one item; empty (and logged) when the id or the key is
// empty or holds anything but letters, digits, "-", "_" and ".", which could break the list apart.
std::string ResourceKeyEntry(const std::string& id, const std::string& key);

// The entries of the authorized items of `request` (a query or a mutation) that have both an id and
// a key, run together; empty when none qualifies. The value grants access to the items: it is
// never logged.
template <typename Request>
std::string GenerateResourceKeyHeaderValue(const Request& request) {
  std::string value;
  for (const plenko_storage::AuthorizedItemId& linked : request.authorized_item_id()) {
    if (linked.has_id() && linked.has_resource_key()) {
      value += ResourceKeyEntry(linked.id(), linked.resource_key());
    }
  }
  return value;
}

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_PLENKO_V2_URL_BUILDER_H_

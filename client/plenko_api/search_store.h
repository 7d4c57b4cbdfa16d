// The search store: query suggestions (spelling fixes, people, groups, filters) from the search
// service for what the user is typing. The REST cloud store may own one and forwards its
// GetQuerySuggestions operation to it; without one the cloud store answers UNAVAILABLE_RESOURCE.
//
// Threading: called on the owning cloud store's thread; a refused request completes before the call
// returns, any other on the thread the transport answers on.

#ifndef CLIENT_PLENKO_API_SEARCH_STORE_H_
#define CLIENT_PLENKO_API_SEARCH_STORE_H_

#include <functional>
#include <memory>
#include <string>

#include "client/proto/options.pb.h"
#include "dataservice/proto/suggest.pb.h"

namespace ombrel {

class MetricsDelegate;
class SimpleTransport;

class SearchStore {
 public:
  using SuggestionsCallback =
      std::function<void(const plenko::ds::GetQuerySuggestionsResponse& response)>;

  virtual ~SearchStore() = default;

  // The store over the search service's query-suggestion API at `endpoint` (`custom_url` whole for
  // CUSTOM), sending through `transport`. `transport` and `metrics_delegate` (may be null) are not
  // owned and outlive the store.
  static std::unique_ptr<SearchStore> Create(SimpleTransport* transport,
                                             MetricsDelegate* metrics_delegate,
                                             options::Endpoint endpoint,
                                             const std::string& custom_url);

  // Sends one suggestion request for `request` and calls `callback` once with the mapped answer.
  virtual void SendQuerySuggestionsRequest(const plenko::ds::GetQuerySuggestionsRequest& request,
                                           SuggestionsCallback callback) = 0;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_SEARCH_STORE_H_
